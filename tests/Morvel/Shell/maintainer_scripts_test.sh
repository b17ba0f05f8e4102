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
# A stand-in ischroot too, so the cases do not depend on where the test itself runs (a chroot, a
# build container): IN_CHROOT=yes makes the scripts take the process for a chroot.
cat >"$tmp/bin/ischroot" <<'STUB'
#!/bin/sh
[ "${IN_CHROOT:-no}" = yes ]
STUB
chmod +x "$tmp/bin/ischroot"

# run NAME SCRIPT ARGUMENT UDEV DPKG_ROOT EXPECTED_STATUS EXPECTED_CALLS ("|" between calls)
run() {
    : >"$tmp/log"
    status=0
    env PATH="$tmp/bin:$PATH" UDEV_LOG="$tmp/log" UDEV="$4" DPKG_ROOT="$5" IN_CHROOT="${IN_CHROOT:-no}" \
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
IN_CHROOT=yes run "chroot" postinst configure running "" 0 ""
# No Q5 is plugged in here, so there is no node to trigger.
run "udev running" postinst configure running "" 0 "control --ping|control --reload-rules"
run "udev failing" postinst configure failing "" 0 "control --ping|control --reload-rules"
run "removal" postrm remove running "" 0 "control --ping|control --reload-rules"

# The trigger reaches the Q5's hidraw nodes, on any bus, and no other node. The nodes are a stand-in
# /sys in a mount namespace of its own (private: the machine's /sys is not touched).
if ischroot 2>/dev/null || ! unshare --mount true 2>/dev/null; then
    echo "maintainer_scripts_test: no mount namespace here, the trigger of the nodes is skipped" >&2
else
    : >"$tmp/log"
    # In a mount namespace of its own, ischroot takes the process for a chroot: say it is not.
    mkdir "$tmp/namespace"
    printf '#!/bin/sh\nexit 1\n' >"$tmp/namespace/ischroot"
    chmod +x "$tmp/namespace/ischroot"
    # shellcheck disable=SC2016
    env PATH="$tmp/namespace:$tmp/bin:$PATH" UDEV_LOG="$tmp/log" UDEV=running unshare --mount sh -c '
        set -e
        mount -t tmpfs q5-test-sysfs /sys
        mkdir /sys/class /sys/class/hidraw
        for device in usb1/0003:046D:C077.0001/hidraw/hidraw0 usb1/0003:2B94:5105.0007/hidraw/hidraw3 \
            bt/0005:2B94:5105.0002/hidraw/hidraw4 usb2/0003:2B94:5106.0003/hidraw/hidraw5; do
            mkdir -p "/sys/devices/$device"
            ln -s ../.. "/sys/devices/$device/device"
            ln -s "../../devices/$device" "/sys/class/hidraw/${device##*/}"
        done
        sh "$1" configure
    ' sh "$debian/postinst" >/dev/null 2>&1 || fail "postinst configure failed with stand-in nodes"
    calls=$(paste -sd'|' "$tmp/log")
    want="control --ping|control --reload-rules|trigger --action=change"
    want="$want /sys/class/hidraw/hidraw3 /sys/class/hidraw/hidraw4"
    [ "$calls" = "$want" ] || fail "with stand-in nodes udevadm was called as '$calls', not '$want'"
fi

# A purge removes the machine-wide registry rows, and only them.
mkdir -p "$tmp/root/var/lib/q5updater/registry/HKEY_LOCAL_MACHINE" "$tmp/root/var/lib/other"
run "purge" postrm purge running "$tmp/root" 0 ""
[ ! -e "$tmp/root/var/lib/q5updater" ] || fail "purge left /var/lib/q5updater"
[ -d "$tmp/root/var/lib/other" ] || fail "purge removed another package's folder"

echo "maintainer_scripts_test: passed"
