#!/bin/sh
# q5updater's options without a display: --help and --version print and end with status 0, the
# version is the package's, as q5cli's and q5sim's are; an unknown option gives the usage line on
# standard error and status 2.
#   options_test.sh Q5UPDATER CPACKCONFIG Q5CLI Q5SIM
# Not -e, on purpose: every step is checked and reported (ok or FAIL) and the stage goes on to
# the next, so that one run shows every step that fails, not only the first.
set -u
updater=$1
package=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$2")
cli=$3
sim=$4
out=$(mktemp)
err=$(mktemp)
failures=0
fail() {
    printf 'FAIL %s\n' "$*"
    failures=$((failures + 1))
}
# run ARGS...: the program with no display of any kind; sets status.
run() {
    env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$updater" "$@" >"$out" 2>"$err"
    status=$?
}

[ -n "$package" ] || fail "no package version in $2"
run --version
[ "$status" -eq 0 ] || fail "--version: status $status"
[ "$(cat "$out")" = "q5updater $package" ] || fail "--version printed '$(cat "$out")', the package is $package"
[ -s "$err" ] && fail "--version wrote to standard error: $(cat "$err")"

for program in "$cli" "$sim"; do
    name=$(basename "$program")
    version=$("$program" --version)
    [ "$version" = "$name $package" ] || fail "$name --version printed '$version', the package is $package"
done

for option in --help -h; do
    run "$option"
    [ "$status" -eq 0 ] || fail "$option: status $status"
    for part in "usage: q5updater" "--simulate[=FILE|unix:PATH]" "--version" "exit status"; do
        grep -qF -- "$part" "$out" || fail "$option does not mention '$part'"
    done
done

for option in --frobnicate -x --simulate-x; do
    run "$option" some.kst
    [ "$status" -eq 2 ] || fail "$option: status $status"
    [ -s "$out" ] && fail "$option wrote to standard output"
    grep -qF "q5updater: unknown option '$option'" "$err" || fail "$option: $(cat "$err")"
    grep -q "^usage: q5updater" "$err" || fail "$option: no usage line"
done

# Output that cannot be written is a failure, not a silent success.
if [ -w /dev/full ]; then
    env -u DISPLAY -u WAYLAND_DISPLAY "$updater" --version >/dev/full 2>/dev/null
    status=$?
    [ "$status" -eq 1 ] || fail "--version into a full disk: status $status"
fi

rm -f "$out" "$err"
[ "$failures" -eq 0 ] && echo "options_test: all steps passed"
[ "$failures" -eq 0 ]
