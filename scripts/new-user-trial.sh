#!/bin/sh
# A new user's first session with the updater on the simulated product, on a private X server:
# a settings file for the "Settings" region is made with q5cli and given a newer version; the
# updater is started on it from another folder (a relative path); Enter answers the outcome box;
# the device resets and the strips come back; then a second start with another file must end at
# once and hand its file to the first, which writes it too. Checked through the trace lines.
#   scripts/new-user-trial.sh [BUILD_DIR]     (default: build; needs xvfb-run, xdotool, python3)
# Q5_TRIAL_KEEP=1 keeps the folder with the files and the trace of the first instance.
# Build first: cmake --build BUILD_DIR --target q5updater q5cli
# Not -e, on purpose: every step is checked and reported (ok or FAIL) and the stage goes on to
# the next, so that one run shows every step that fails, not only the first.
set -u

if [ -z "${Q5_TRIAL_IN_X:-}" ]; then
    for tool in xvfb-run xdotool python3; do
        command -v "$tool" >/dev/null 2>&1 || { echo "new-user-trial: $tool is missing" >&2; exit 2; }
    done
    Q5_TRIAL_IN_X=1 exec xvfb-run -a -s "-screen 0 1024x768x24" sh "$0" "$@"
fi

build=$(cd "${1:-$(dirname "$0")/../build}" && pwd)
updater=$build/src/Morvel/Shell/q5updater
cli=$build/src/Cli/q5cli
for program in "$updater" "$cli"; do
    [ -x "$program" ] || { echo "new-user-trial: $program is not built" >&2; exit 2; }
done

root=$(mktemp -d /tmp/q5trial-XXXXXX)
mkdir -m 700 "$root/run"
mkdir "$root/data" "$root/files" "$root/elsewhere"
export XDG_RUNTIME_DIR="$root/run" XDG_DATA_HOME="$root/data" Q5_TRACE=1
unset QT_QPA_PLATFORM
log=$root/first.err
first=
failures=0

# ok, fail and count: the steps of the shell stages, shared with them.
. "$(dirname "$0")/../tests/Morvel/Shell/steps.sh"
step() { printf '\n== %s\n' "$*"; }
finish() {
    [ -n "$first" ] && kill "$first" 2>/dev/null
    if [ "$failures" -eq 0 ]; then
        echo "new-user-trial: all steps passed"
        if [ -n "${Q5_TRIAL_KEEP:-}" ]; then
            echo "new-user-trial: kept $root"
        else
            rm -rf "$root"
        fi
        exit 0
    fi
    echo "new-user-trial: $failures step(s) failed; files and traces kept in $root"
    exit 1
}

# wait_count PATTERN N SECONDS: until at least N lines match.
wait_count() {
    i=0
    while [ "$(count "$1")" -lt "$2" ]; do
        i=$((i + 1))
        [ "$i" -gt $(($3 * 10)) ] && return 1
        sleep 0.1
    done
    return 0
}
# wait_window NAME SECONDS: prints the id of the visible window called NAME.
wait_window() {
    i=0
    while :; do
        id=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n 1)
        [ -n "$id" ] && { echo "$id"; return 0; }
        i=$((i + 1))
        [ "$i" -gt $(($2 * 10)) ] && return 1
        sleep 0.1
    done
}
# wait_gone NAME SECONDS
wait_gone() {
    i=0
    while xdotool search --onlyvisible --name "^$1\$" >/dev/null 2>&1; do
        i=$((i + 1))
        [ "$i" -gt $(($2 * 10)) ] && return 1
        sleep 0.1
    done
    return 0
}
# press KEY WINDOW: gives the window the keyboard focus (there is no window manager) and types.
press() {
    xdotool windowfocus "$2" 2>/dev/null
    sleep 0.2
    xdotool key "$1"
}
# answer_update_done: the outcome box of an update, answered with Enter.
answer_update_done() {
    if box=$(wait_window "Update done" 60); then
        ok "the \"Update done\" box shows"
        press Return "$box"
        if wait_gone "Update done" 10; then ok "Enter closed it"; else fail "Enter did not close it"; fi
    else
        fail "no \"Update done\" box within 60 s"
    fi
}

step "a settings file for \"Settings\" from q5cli, given newer versions (x.kst 1.03, y.kst 1.04)"
cd "$root/files" || finish
if "$cli" --simulate backup Settings x.kst >cli.out 2>cli.err; then
    ok "q5cli backup: $(cat cli.out)"
else
    fail "q5cli backup failed: $(cat cli.out cli.err)"
    finish
fi
python3 - <<'EOF'
import struct, zlib
original = open("x.kst", "rb").read()
for name, version in (("x.kst", b"1.03"), ("y.kst", b"1.04")):
    image = bytearray(original)
    image[12:44] = version.ljust(32, b"\0")
    image[44:48] = bytes(4)
    image[44:48] = struct.pack(">I", zlib.crc32(bytes(image)))
    if name == "y.kst":
        image[-4:] = b"\x5a\x5a\x5a\x5a"  # other content, so that the second write differs
        image[44:48] = bytes(4)
        image[44:48] = struct.pack(">I", zlib.crc32(bytes(image)))
    open(name, "wb").write(image)
EOF
wc -c x.kst y.kst | sed 's/^/     /'

step "q5updater --simulate ../files/x.kst, started in another folder"
cd "$root/elsewhere" || finish
"$updater" --simulate ../files/x.kst 2>"$log" &
first=$!
if wait_window "Q5 Updater" 20 >/dev/null; then ok "the main window shows"; else fail "no main window"; fi
if wait_count "CActionDialog::OnTimer: verify complete" 1 60 &&
    wait_count "CActionDialog::OnTimer: state 10: QueryStatus reported idle, done!" 1 10; then
    ok "x.kst written, read back and its backup erased:"
    grep -F -e "starting backup" -e "starting write page=0x10" -e "verify complete" \
        -e "done!" "$log" | head -n 4 | sed 's/^/     /'
else
    fail "the write of x.kst did not complete"
fi
sleep 0.5
if [ "$(count "MorvelApi::SetMode OK")" -eq 1 ]; then ok "no reset while the box is open"
else fail "SetMode sent before the box was answered"; fi
answer_update_done
if wait_count "MorvelApi::SetMode OK" 2 10; then ok "SetMode 2 sent after the box"; else fail "no SetMode 2"; fi
# other_window MAIN: a visible window of the program other than MAIN (the wait dialog has no
# title to search for).
other_window() {
    for id in $(xdotool search --onlyvisible --classname q5updater 2>/dev/null); do
        [ "$id" != "$1" ] && return 0
    done
    return 1
}
main=$(wait_window "Q5 Updater" 1)
i=0
while ! other_window "$main" && [ "$i" -lt 100 ]; do
    i=$((i + 1))
    sleep 0.1
done
if other_window "$main"; then
    ok "the device resets: the wait dialog shows"
    command -v import >/dev/null 2>&1 && import -window root "$root/wait.png" 2>/dev/null
else
    fail "no wait dialog"
fi
if wait_count "name='Settings'" 2 30; then ok "the device answers again and the strips are rebuilt"
else fail "the strips were not rebuilt"; fi
i=0
while other_window "$main" && [ "$i" -lt 100 ]; do
    i=$((i + 1))
    sleep 0.1
done
if other_window "$main"; then fail "the wait dialog stays"; else ok "the wait dialog has gone"; fi

step "a second start, q5updater --simulate ../files/y.kst, while the first runs"
started=$(date +%s%N)
"$updater" --simulate ../files/y.kst 2>"$root/second.err"
status=$?
elapsed=$((($(date +%s%N) - started) / 1000000))
if [ "$status" -eq 0 ] && [ "$elapsed" -lt 3000 ]; then
    ok "it ended at once (status $status, $elapsed ms)"
else
    fail "second start: status $status after $elapsed ms"
fi
if wait_count "CMorvelDlg::HandleCommandLineFromOtherInstances: Command line argument = '$root/elsewhere/../files/y.kst'" 1 10; then
    ok "the first instance took the file:"
    grep -F "HandleCommandLineFromOtherInstances" "$log" | sed 's/^/     /'
else
    fail "the first instance did not take y.kst"
    grep -F "HandleCommandLineFromOtherInstances" "$log" | sed 's/^/     /'
fi
if wait_count "CActionDialog::OnTimer: state 10: QueryStatus reported idle, done!" 2 60; then
    ok "y.kst written"
else
    fail "the write of y.kst did not complete"
fi
answer_update_done
if wait_count "name='Settings'" 3 30; then ok "strips rebuilt after the second reset"
else fail "the strips were not rebuilt after the second update"; fi

step "Escape ends the program"
# ends_within SECONDS: whether the first instance has ended by then.
ends_within() {
    i=0
    while kill -0 "$first" 2>/dev/null && [ "$i" -lt $(($1 * 10)) ]; do
        i=$((i + 1))
        sleep 0.1
    done
    ! kill -0 "$first" 2>/dev/null
}
if main=$(wait_window "Q5 Updater" 5); then
    press Escape "$main"
    if ends_within 2; then
        ok "Escape ended the program"
    else
        fail "Escape typed on the main window did not end the program"
        # The Exit button (688, 32 in the window) ends the run.
        eval "$(xdotool getwindowgeometry --shell "$main")"
        xdotool mousemove $((X + 688)) $((Y + 32)) click 1
    fi
fi
if ! ends_within 10; then
    fail "the updater still runs"
else
    wait "$first"
    ok "the updater ended (status $?)"
    first=
fi
finish
