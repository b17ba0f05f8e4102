#!/bin/sh
# Runs the package's maintainer scripts with a stand-in udevadm that logs its calls, to show what
# they ask of udev where it runs, where it does not, in another root, and when udev fails.
#   maintainer_scripts_test.sh PACKAGING_FOLDER
set -eu
debian=$1/debian

fail() {
    echo "maintainer_scripts_test: $*" >&2
    exit 1
}

tmp=$(mktemp -d /tmp/q5-maint-XXXXXX)
trap 'rm -rf "$tmp"' EXIT
mkdir "$tmp/bin"
# UDEV: "running" answers the ping, "failing" answers it but fails everything else, else no udev.
cat >"$tmp/bin/udevadm" <<'STUB'
#!/bin/sh
echo "$*" >>"$UDEV_LOG"
case "$UDEV:$*" in
    running:* | failing:"control --ping") exit 0 ;;
    *) exit 1 ;;
esac
STUB
chmod +x "$tmp/bin/udevadm"

# run NAME SCRIPT ARGUMENT UDEV DPKG_ROOT EXPECTED_STATUS EXPECTED_CALLS ("|" between calls)
run() {
    : >"$tmp/log"
    status=0
    env PATH="$tmp/bin:$PATH" UDEV_LOG="$tmp/log" UDEV="$4" DPKG_ROOT="$5" \
        sh "$debian/$2" "$3" >/dev/null 2>&1 || status=$?
    [ "$status" = "$6" ] || fail "$1: $2 $3 ended with $status, not $6"
    calls=$(paste -sd'|' "$tmp/log")
    [ "$calls" = "$7" ] || fail "$1: udevadm was called as '$calls', not '$7'"
}

run "no udev (container)" postinst configure none "" 0 "control --ping"
run "another root" postinst configure running "$tmp/root" 0 ""
run "unknown argument" postinst bogus running "" 1 ""
run "abort-upgrade" postinst abort-upgrade running "" 0 ""
run "removal without udev" postrm remove none "" 0 "control --ping"
run "upgrade" postrm upgrade running "" 0 ""
if ischroot 2>/dev/null; then
    echo "maintainer_scripts_test: in a chroot, the cases with a running udev are skipped" >&2
else
    # No Q5 is plugged in here, so there is no node to trigger.
    run "udev running" postinst configure running "" 0 "control --ping|control --reload-rules"
    run "udev failing" postinst configure failing "" 0 "control --ping|control --reload-rules"
    run "removal" postrm remove running "" 0 "control --ping|control --reload-rules"
fi

# A purge removes the machine-wide registry rows, and only them.
mkdir -p "$tmp/root/var/lib/q5updater/registry/HKEY_LOCAL_MACHINE" "$tmp/root/var/lib/other"
run "purge" postrm purge running "$tmp/root" 0 ""
[ ! -e "$tmp/root/var/lib/q5updater" ] || fail "purge left /var/lib/q5updater"
[ -d "$tmp/root/var/lib/other" ] || fail "purge removed another package's folder"

echo "maintainer_scripts_test: passed"
