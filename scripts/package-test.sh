#!/usr/bin/env bash
# Builds the Debian package and tries it as a user would get it: lintian and appstreamcli find
# nothing to say, apt installs it, the installed programs, manual page, completion and file type
# work, and a purge leaves no file of ours behind.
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

# ---- Build -----------------------------------------------------------------------------------
step "building the package from $build"
# The options of scripts/test.sh, so that CI's build is reused as it is.
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQ5_WERROR=ON >/dev/null
cmake --build "$build" --target q5updater q5cli q5sim -j"$(nproc)"
(cd "$build" && cpack -G DEB -B "$tmp/out" >"$tmp/cpack.log" 2>&1) ||
    fail "cpack: $(cat "$tmp/cpack.log")"
debs=("$tmp"/out/"$package"_*.deb)
deb=${debs[0]}
[[ -f $deb ]] || fail "cpack made no package"
step "$(basename "$deb"): Depends: $(dpkg-deb -f "$deb" Depends)"
dpkg-deb -c "$deb" | awk '{ print "  " $1 " " $6 }'

# ---- Static checks ---------------------------------------------------------------------------
step "lintian"
# Lintian warns when it runs as root; the package is judged the same either way.
lintian --fail-on error,warning --display-info "$deb" 2> >(grep -v 'root privileges' >&2) ||
    fail "lintian"

metainfo=$(dpkg-deb -c "$deb" | awk '{ print $6 }' | grep '^\./usr/share/metainfo/.*\.xml$')
dpkg-deb -x "$deb" "$tmp/unpacked"
step "appstreamcli validate --no-net $metainfo"
out=$(appstreamcli validate --no-net --pedantic "$tmp/unpacked/$metainfo" 2>&1) ||
    fail "appstreamcli: $out"
echo "$out"
grep -q '^[EWIP]: ' <<<"$out" && fail "appstreamcli has remarks"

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

# The programs run as a user with an empty home, so that nothing lands in root's own folders.
home=$tmp/home
mkdir -p "$home/run" && chmod 700 "$home/run"
as_user() {
    env -i PATH=/usr/bin:/bin HOME="$home" XDG_RUNTIME_DIR="$home/run" LANG=C.UTF-8 "$@"
}

step "q5cli --simulate list"
out=$(as_user /usr/bin/q5cli --simulate list) || fail "q5cli: $out"
grep -q 'Settings' <<<"$out" || fail "q5cli lists no Settings region: $out"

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
