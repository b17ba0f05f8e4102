#!/usr/bin/env bash
# Builds the Debian package and the RPM and tries them as users would get them: a second build of
# the same commit elsewhere gives the same packages byte for byte; lintian, rpmlint and appstreamcli
# find nothing to say; the RPM installs into a scratch root and runs from there; apt installs the
# Debian package, the installed programs, manual page, completion and file type work, and a purge
# leaves no file of ours behind.
#   scripts/package-test.sh [BUILD_DIR]      (default build/; needs root: it installs the package)
# The package is purged again however the script ends, so the machine is left as it was.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
package=q5updater

if [[ $(id -u) -ne 0 ]]; then
    echo "package-test: must run as root (it installs and purges the package)" >&2
    exit 1
fi
if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'ok installed'; then
    echo "package-test: $package is installed already; purge it first" >&2
    exit 1
fi
Q5_WITH_PACKAGE=1 "$root/scripts/install-deps.sh"

step() { echo "package-test: $*"; }
fail() {
    echo "package-test: FAILED: $*" >&2
    exit 1
}

tmp=$(mktemp -d /tmp/q5-package-XXXXXX)
installed=0
cleanup() {
    local status=$?
    if ((installed)); then
        apt-get purge -y -qq "$package" >/dev/null 2>&1 ||
            dpkg --purge "$package" >/dev/null 2>&1 ||
            echo "package-test: could not purge $package" >&2
    fi
    rm -rf "$tmp"
    exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# The programs run as a user with an empty home, so that nothing lands in root's own folders.
home=$tmp/home
mkdir -p "$home/run" && chmod 700 "$home/run"
as_user() {
    env -i PATH=/usr/bin:/bin HOME="$home" XDG_RUNTIME_DIR="$home/run" LANG=C.UTF-8 "$@"
}

# ---- Build -----------------------------------------------------------------------------------
# make_packages SOURCE BUILD OUT: configures and builds SOURCE in BUILD and puts both packages in OUT.
make_packages() {
    local source=$1 build=$2 out=$3
    shift 3
    cmake -S "$source" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQ5_WERROR=ON "$@" >/dev/null
    cmake --build "$build" --target q5updater q5cli q5sim -j"$(nproc)"
    # The members of a .deb (an ar archive) take their modes from the umask, as dpkg-buildpackage
    # and rpmbuild know: they make packages with 022, and so do we.
    (umask 022 && cd "$build" && cpack -G 'DEB;RPM' -B "$out" >"$out.log" 2>&1) ||
        fail "cpack in $build: $(cat "$out.log")"
}

step "building the packages from $build"
# The options of scripts/test.sh, so that CI's build is reused as it is.
make_packages "$root" "$build" "$tmp/out"
debs=("$tmp"/out/"$package"_*.deb)
deb=${debs[0]}
rpms=("$tmp"/out/"$package"-*.rpm)
rpm=${rpms[0]}
[[ -f $deb ]] || fail "cpack made no Debian package"
[[ -f $rpm ]] || fail "cpack made no RPM"
step "$(basename "$deb"): Depends: $(dpkg-deb -f "$deb" Depends)"
dpkg-deb -c "$deb" | awk '{ print "  " $1 " " $6 }'

# ---- Reproducible ----------------------------------------------------------------------------
# The same commit, cloned to another path and built in another folder at another time, compiled
# with another umask and without SOURCE_DATE_EPOCH: the packages must not differ by a byte. A work tree
# with changes is not that commit, so then the first build is made from a clone as well.
step "a second build of the same commit"
if [[ -n $(git -C "$root" status --porcelain --untracked-files=no) ]]; then
    step "the work tree has changes: building both from clones of HEAD"
    git clone -q "$root" "$tmp/first/q5updater"
    make_packages "$tmp/first/q5updater" "$tmp/first/build" "$tmp/first/out" \
        -DQ5_BUILD_TESTS=OFF -DQ5_BUILD_BENCH=OFF
    first=$tmp/first/out
else
    first=$tmp/out
fi
git clone -q "$root" "$tmp/again/source-elsewhere"
(
    umask 0027
    unset SOURCE_DATE_EPOCH
    make_packages "$tmp/again/source-elsewhere" "$tmp/again/build-elsewhere" "$tmp/again/out" \
        -DQ5_BUILD_TESTS=OFF -DQ5_BUILD_BENCH=OFF
)
for made in "$first"/"$package"[_-]*.{deb,rpm}; do
    again=$tmp/again/out/$(basename "$made")
    cmp "$made" "$again" || fail "two builds of one commit differ: $(basename "$made")"
    step "$(basename "$made") is the same in both builds ($(sha256sum <"$made" | cut -c1-16))"
done

# ---- Static checks ---------------------------------------------------------------------------
step "lintian"
# Lintian warns when it runs as root; the package is judged the same either way.
lintian --fail-on error,warning --display-info "$deb" 2> >(grep -v 'root privileges' >&2) ||
    fail "lintian"

step "rpmlint"
# Errors fail, and so does any warning that docs/packaging.md does not explain.
explained='no-manual-page-for-binary|dangerous-command-in-%postun'
out=$(rpmlint -c "$root/packaging/rpm/rpmlint.toml" "$rpm" 2>&1) || true
echo "$out" | grep -E '^[^ ]+: [EW]: ' || true
grep -q ' 0 errors, ' <<<"$out" || fail "rpmlint reports errors: $out"
unexplained=$(grep -E '^[^ ]+: W: ' <<<"$out" | grep -Ev ": W: ($explained) " || true)
[[ -z $unexplained ]] || fail "rpmlint warnings not explained in docs/packaging.md: $unexplained"

metainfo=$(dpkg-deb -c "$deb" | awk '{ print $6 }' | grep '^\./usr/share/metainfo/.*\.xml$')
dpkg-deb -x "$deb" "$tmp/unpacked"
step "appstreamcli validate --no-net $metainfo"
out=$(appstreamcli validate --no-net --pedantic "$tmp/unpacked/$metainfo" 2>&1) ||
    fail "appstreamcli: $out"
echo "$out"
grep -q '^[EWIP]: ' <<<"$out" && fail "appstreamcli has remarks"

# ---- The RPM in a scratch root ----------------------------------------------------------------
# rpm runs the scriptlets inside the root: a static shell there lets them run (and find no udev).
step "rpm -i --nodeps into a scratch root"
rpmroot=$tmp/rpmroot
mkdir -p "$rpmroot/bin"
cp /bin/busybox "$rpmroot/bin/sh"
rpm --root "$rpmroot" --dbpath /var/lib/rpm --initdb
rpm -i --nodeps --root "$rpmroot" --dbpath /var/lib/rpm "$rpm" >"$tmp/rpm.log" 2>&1 ||
    fail "rpm -i: $(cat "$tmp/rpm.log")"
! grep -i 'scriptlet failed\|error' "$tmp/rpm.log" || fail "rpm -i: $(cat "$tmp/rpm.log")"
out=$(as_user "$rpmroot/usr/bin/q5cli" --simulate list) || fail "q5cli from the RPM: $out"
grep -q 'Settings' <<<"$out" || fail "q5cli from the RPM lists no Settings region: $out"
step "rpm -e"
rpm -e --root "$rpmroot" --dbpath /var/lib/rpm "$package" >"$tmp/rpm.log" 2>&1 ||
    fail "rpm -e: $(cat "$tmp/rpm.log")"
left=$(find "$rpmroot" -mindepth 1 -not -path "$rpmroot/var/lib/rpm*" -not -path "$rpmroot/bin*" \
    -not -path "$rpmroot/var" -not -path "$rpmroot/var/lib" -not -type d)
[[ -z $left ]] || fail "left after rpm -e: $left"

# ---- Install ---------------------------------------------------------------------------------
# What matches our names before the install, to compare with after the purge.
ours() {
    find /usr /etc /var -xdev \( -name '*q5updater*' -o -name 'q5cli*' -o -name 'q5sim*' \
        -o -name 'x-q5-settings*' \) -not -path '/var/log/*' 2>/dev/null | sort
}
ours >"$tmp/before"

step "apt install"
installed=1
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$deb" >"$tmp/apt.log" 2>&1 ||
    fail "apt install: $(cat "$tmp/apt.log")"
dpkg -L "$package" >"$tmp/files"

step "q5cli --simulate list"
out=$(as_user /usr/bin/q5cli --simulate list) || fail "q5cli: $out"
grep -q 'Settings' <<<"$out" || fail "q5cli lists no Settings region: $out"
# The catalogues travel inside the programs: the installed q5cli speaks German under a German locale.
out=$(as_user env LANG=de_DE.UTF-8 /usr/bin/q5cli --simulate list) || fail "q5cli in German: $out"
grep -q '^Gerät *Bereich ' <<<"$out" || fail "q5cli under LANG=de_DE.UTF-8 is not German: $out"

step "q5updater --simulate under Xvfb"
shot=$tmp/q5updater.png
# The inner script takes its values as arguments, so it is single-quoted on purpose.
# shellcheck disable=SC2016
as_user xvfb-run -a -s "-screen 0 1024x768x24" bash -c '
    /usr/bin/q5updater --simulate &
    pid=$!
    # The window is up once the screen holds more than a few colours; 30 s at most.
    for _ in $(seq 30); do
        sleep 1
        import -window root "$1" 2>/dev/null || continue
        [ "$(identify -format %k "$1")" -gt 64 ] && break
    done
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    true
' shot "$shot"
[[ -s $shot ]] || fail "no screenshot"
colours=$(identify -format %k "$shot")
((colours > 64)) || fail "the screenshot shows no window ($colours colours)"
step "screenshot: $colours colours"

step "man -w"
for page in q5updater q5cli q5sim; do
    where=$(man -w "$page") || fail "man -w $page"
    [[ $where == /usr/share/man/man1/$page.1.gz ]] || fail "man -w $page: $where"
done

step "bash completion"
# The completion as bash-completion loads it from where it is installed.
complete_words() {
    as_user bash -i "$root/tests/Morvel/Shell/complete_words.sh" "$@" </dev/null 2>/dev/null
}
out=$(complete_words q5cli v)
[[ $out == verify ]] || fail "q5cli v<TAB> offers: $out"
out=$(complete_words q5cli --simulate backup '' | LC_ALL=C sort | tr '\n' ' ')
[[ $out == 'Config Log Scenes Settings ' ]] || fail "q5cli --simulate backup <TAB> offers: $out"

step "MIME type of a .kst file"
mkdir -p "$tmp/files-home"
printf 'not a real settings file' >"$tmp/files-home/backup.kst"
# A fresh home: the type must come from the installed package, not from the updater's own
# registration in the home it ran in above.
type=$(env -i PATH=/usr/bin:/bin HOME="$tmp/files-home" gio info -a standard::content-type \
    "$tmp/files-home/backup.kst" | sed -n 's/^ *standard::content-type: //p')
[[ $type == application/x-q5-settings ]] || fail "gio sees a .kst file as '$type'"

# ---- Purge -----------------------------------------------------------------------------------
step "apt purge"
DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq "$package" >"$tmp/apt.log" 2>&1 ||
    fail "apt purge: $(cat "$tmp/apt.log")"
installed=0
left=()
while IFS= read -r path; do
    # Folders such as /usr/bin are shared; a file, or a folder of our own, must be gone.
    if [[ -e $path && (! -d $path || $path == *q5updater*) ]]; then
        left+=("$path")
    fi
done <"$tmp/files"
ours >"$tmp/after"
mapfile -t -O "${#left[@]}" left < <(comm -13 "$tmp/before" "$tmp/after")
((${#left[@]} == 0)) || fail "left after the purge: ${left[*]}"
step "passed"
