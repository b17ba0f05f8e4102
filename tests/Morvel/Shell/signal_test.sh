#!/bin/sh
# The updater window and the signals of a logout, a shutdown or kill, on a product served by q5sim
# (offscreen, no display needed):
# - SIGTERM during an update, twice: the transfer runs to its end, then the program ends with
#   status 0, and the region holds the file;
# - SIGTERM, SIGHUP and SIGINT while idle, and SIGTERM under a message box, end it at once with
#   status 0, the lock released.
#   signal_test.sh Q5UPDATER Q5CLI Q5SIM
set -u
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

ok() { printf 'ok   %s\n' "$*"; }
fail() {
    printf 'FAIL %s\n' "$*"
    failures=$((failures + 1))
}
finish() {
    [ -n "$app" ] && kill -KILL "$app" 2>/dev/null
    [ -n "$server" ] && kill "$server" 2>/dev/null
    if [ "$failures" -eq 0 ]; then
        rm -rf "$root"
        echo "signal_test: all steps passed"
        exit 0
    fi
    echo "signal_test: $failures step(s) failed; files kept in $root"
    exit 1
}
until_ok() {
    limit=$(($1 * 10))
    shift
    i=0
    until "$@"; do
        i=$((i + 1))
        [ "$i" -gt "$limit" ] && return 1
        sleep 0.1
    done
}
count() {
    n=$(grep -cF -- "$1" "$log" 2>/dev/null)
    echo "${n:-0}"
}
has_count() { [ "$(count "$1")" -ge "$2" ]; }
ended() { ! kill -0 "$app" 2>/dev/null; }
# status_of: the ended program's exit status.
status_of() {
    wait "$app"
    status=$?
    app=
}

cd "$root/files" || finish
cat >product.json <<'JSON'
{ "latencyMs": 3, "resetMs": 500,
  "devices": [ { "name": "Q5", "maps": [
    { "name": "Settings", "version": "1.02", "flags": "0x0C", "fileType": "0x0101",
      "pageSize": 256, "maxSize": 16384 } ] } ] }
JSON
"$sim" --product product.json "$socket" >/dev/null 2>"$root/q5sim.err" &
server=$!
until_ok 10 test -S "$socket" || { fail "q5sim did not start"; finish; }
"$cli" --simulate="unix:$socket" backup Settings x.kst >/dev/null 2>&1 || { fail "q5cli backup"; finish; }
python3 - <<'PY'
import struct, zlib
image = bytearray(open("x.kst", "rb").read())
image[12:44] = b"1.03".ljust(32, b"\0")
image[44:48] = bytes(4)
image[44:48] = struct.pack(">I", zlib.crc32(bytes(image)))
open("x.kst", "wb").write(image)
PY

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
status_of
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
    if until_ok 2 ended; then
        status_of
        [ "$status" -eq 0 ] && ok "SIG$signal while idle ends the program" ||
            fail "SIG$signal while idle: status $status"
    else
        fail "SIG$signal while idle: still running after 2 s"
        finish
    fi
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
if until_ok 2 ended; then
    status_of
    [ "$status" -eq 0 ] && ok "SIGTERM under a message box ends the program" ||
        fail "SIGTERM under a message box: status $status"
else
    fail "SIGTERM under a message box: still running after 2 s"
fi
leftover=$(ls -A "$root/run/q5updater" 2>/dev/null | grep -v '^KestPCAppMutex$')
[ -z "$leftover" ] && ok "nothing left in the runtime folder" || fail "left behind: $leftover"
finish
