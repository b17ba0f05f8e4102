#!/bin/sh
# The updater window and the signals of a logout, a shutdown or kill, on a product served by q5sim
# (offscreen, no display needed):
# - SIGTERM during an update, twice: the transfer runs to its end, then the program ends with
#   status 0, and the region holds the file;
# - SIGTERM, SIGHUP and SIGINT while idle, and SIGTERM under a message box, end it at once with
#   status 0, the lock released.
#   signal_test.sh Q5UPDATER Q5CLI Q5SIM
# Not -e, on purpose: every step is checked and reported (ok or FAIL) and the stage goes on to
# the next, so that one run shows every step that fails, not only the first.
set -u
. "$(dirname "$0")/steps.sh"
absolute() { echo "$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"; }
updater=$(absolute "$1")
cli=$(absolute "$2")
sim=$(absolute "$3")
root=$(mktemp -d /tmp/q5sig-XXXXXX)
mkdir -m 700 "$root/run"
mkdir "$root/data" "$root/files"
export XDG_RUNTIME_DIR="$root/run" XDG_DATA_HOME="$root/data" Q5_TRACE=1 QT_QPA_PLATFORM=offscreen
socket=$root/q5.sock
log=$root/updater.err
app=
server=
failures=0

stage=signal_test
cleanup() {
    [ -n "$app" ] && kill -KILL "$app" 2>/dev/null
    [ -n "$server" ] && kill "$server" 2>/dev/null
}
ended() { ! kill -0 "$app" 2>/dev/null; }
# ends_at_once WHAT: the program ends within 2 s of WHAT, with status 0.
ends_at_once() {
    if until_ok 2 ended; then
        wait "$app"
        status=$?
        app=
        [ "$status" -eq 0 ] && ok "$1 ends the program" || fail "$1: status $status"
    else
        fail "$1: still running after 2 s"
        finish
    fi
}

cd "$root/files" || finish
slow_product product.json 500
"$sim" --product product.json "$socket" >/dev/null 2>"$root/q5sim.err" &
server=$!
until_ok 10 test -S "$socket" || { fail "q5sim did not start"; finish; }
"$cli" --simulate="unix:$socket" backup Settings x.kst >/dev/null 2>&1 || { fail "q5cli backup"; finish; }
newer_settings_file x.kst

# An update from the command line, and SIGTERM twice while it writes.
"$updater" --simulate="unix:$socket" x.kst 2>"$log" &
app=$!
until_ok 60 has_count "starting write" 1 || { fail "the update did not start writing"; finish; }
kill -TERM "$app"
sleep 0.3
kill -TERM "$app"
if [ "$(count "done!")" -eq 0 ]; then ok "the signals came while the transfer ran"
else fail "the transfer ended before the signals"; fi
until_ok 90 ended || { fail "the program did not end after the transfer"; finish; }
wait "$app"
status=$?
app=
[ "$status" -eq 0 ] && ok "ended with status 0" || fail "ended with status $status"
if has_count "Update done" 1; then ok "the program ended after \"Update done\""
else fail "no \"Update done\" before the end"; fi
if "$cli" --simulate="unix:$socket" verify x.kst >"$root/verify.out" 2>&1; then
    ok "the region holds the file"
else
    fail "verify: $(cat "$root/verify.out")"
fi

# Idle: each signal ends the window at once, and q5cli may use the device right after.
for signal in TERM HUP INT; do
    : >"$log"
    "$updater" --simulate="unix:$socket" 2>"$log" &
    app=$!
    until_ok 30 has_count "name='Settings'" 1 || { fail "SIG$signal: no strips"; finish; }
    kill "-$signal" "$app"
    ends_at_once "SIG$signal while idle"
    if "$cli" --simulate="unix:$socket" list >/dev/null 2>"$root/list.err"; then
        ok "SIG$signal: the lock is released"
    else
        fail "SIG$signal: q5cli list: $(cat "$root/list.err")"
    fi
done
# Under the "No USB device" box (no product at that socket) SIGTERM ends the program too.
"$updater" --simulate="unix:$root/nothing.sock" 2>"$log" &
app=$!
sleep 2
kill -TERM "$app"
ends_at_once "SIGTERM under a message box"
leftover=$(ls -A "$root/run/q5updater" 2>/dev/null | grep -v '^KestPCAppMutex$')
[ -z "$leftover" ] && ok "nothing left in the runtime folder" || fail "left behind: $leftover"
finish
