#!/bin/sh
# A file handed over to a window that was killed before it read it is not written by the next
# plain start: the first window is stopped (SIGSTOP) so that it cannot take the line, a later start
# with a newer Settings file hands it over, the first window is killed (SIGKILL), and a plain start
# follows. The region must still hold what it held, and the trace must name the dropped line.
#   stale_handover_test.sh Q5UPDATER Q5SIM Q5CLI
set -eu
updater=$1
sim=$2
cli=$3
root=$(mktemp -d /tmp/q5stale-XXXXXX)
mkdir -m 700 "$root/run"
export XDG_RUNTIME_DIR="$root/run" QT_QPA_PLATFORM=offscreen Q5_TRACE=1
simulate="--simulate=unix:$root/sock"
pids=
cleanup() {
    for pid in $pids; do
        kill -9 "$pid" 2>/dev/null || true
    done
    rm -rf "$root"
}
trap cleanup EXIT
# A stage ended by a signal (a reader gone, ctest's time-out) still stops what it started.
trap 'exit 1' HUP INT TERM PIPE
fail() {
    echo "stale_handover_test: $*" >&2
    for f in "$root"/*.err; do
        echo "--- $f" >&2
        tail -n 20 "$f" >&2
    done
    exit 1
}
# until_seen SECONDS FILE TEXT: waits until FILE holds TEXT.
until_seen() {
    i=0
    while ! grep -qF -- "$3" "$2" 2>/dev/null; do
        i=$((i + 1))
        [ "$i" -le $(($1 * 10)) ] || return 1
        sleep 0.1
    done
}

"$sim" --latency 0 --reset-ms 100 "$root/sock" >"$root/sim.out" 2>"$root/sim.err" &
pids="$pids $!"
until_seen 10 "$root/sim.out" "serving" || fail "q5sim did not start"

# Settings, newer than the product's 1.02, all 0xA5: a window that took it would write it without
# a question.
python3 - "$root/new.kst" <<'PY'
import struct, sys, zlib
data = b"\xa5" * 2048
header = struct.pack(">III", 0x64A9CF52, 0x0101, 48 + len(data)) + b"9.99".ljust(32, b"\0")
crc = zlib.crc32(header + b"\0\0\0\0" + data) & 0xFFFFFFFF
open(sys.argv[1], "wb").write(header + struct.pack(">I", crc) + data)
PY

"$updater" "$simulate" 2>"$root/first.err" &
first=$!
pids="$pids $first"
until_seen 10 "$root/first.err" "MorvelApi::QueryNVMemMapVersion" || fail "the first window showed no strips"
kill -STOP "$first"
"$updater" "$simulate" "$root/new.kst" 2>"$root/second.err" || fail "the later start failed"
grep -qF "$root/new.kst" "$root/run/q5updater/\$\$list\$\$.\$\$\$" || fail "nothing was handed over"
kill -9 "$first"
wait "$first" 2>/dev/null || true

"$updater" "$simulate" 2>"$root/third.err" &
third=$!
pids="$pids $third"
until_seen 10 "$root/third.err" "dropped stale hand-over '$root/new.kst'" ||
    fail "the plain start did not drop the stale line"
until_seen 10 "$root/third.err" "MorvelApi::QueryNVMemMapVersion" || fail "the plain start showed no strips"
# Ticks enough for a pending file to be fired, and its transfer to start.
sleep 1
kill -9 "$third"
wait "$third" 2>/dev/null || true
if grep -q "NVMemWrite\|NVMemBackup" "$root/third.err"; then
    fail "the plain start wrote into the device"
fi
# The region still holds the product's own content, not the file's.
if "$cli" "$simulate" verify "$root/new.kst" --region Settings >"$root/verify.out" 2>"$root/verify.err"; then
    fail "the region holds the stale file's data"
fi
grep -q "differs" "$root/verify.err" || fail "verify did not compare: $(cat "$root/verify.err")"
echo "stale_handover_test: passed"
