# The steps of the shell stages that drive q5updater, sourced by them: each step says "ok" or
# "FAIL" in a line; the caller sets `failures=0` and `log` (the program's trace).

ok() { printf 'ok   %s\n' "$*"; }
fail() {
    printf 'FAIL %s\n' "$*"
    failures=$((failures + 1))
}
# until_ok SECONDS COMMAND...: runs the command every 0.1 s until it succeeds.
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
# count TEXT: how many lines of the trace hold TEXT.
count() {
    n=$(grep -cF -- "$1" "$log" 2>/dev/null) || true
    echo "${n:-0}"
}
has_count() { [ "$(count "$1")" -ge "$2" ]; }
# newer_settings_file FILE: makes the settings file FILE (a backup) one version newer, 1.03, and
# seals it again with its CRC.
newer_settings_file() {
    python3 - "$1" <<'PY'
import struct, sys, zlib
image = bytearray(open(sys.argv[1], "rb").read())
image[12:44] = b"1.03".ljust(32, b"\0")
image[44:48] = bytes(4)
image[44:48] = struct.pack(">I", zlib.crc32(bytes(image)))
open(sys.argv[1], "wb").write(image)
PY
}
# finish: ends the stage after the caller's `cleanup` (its processes): its folder `root` goes
# when every step passed, and is kept for a look otherwise. `stage` names it.
finish() {
    cleanup
    if [ "$failures" -eq 0 ]; then
        rm -rf "$root"
        echo "$stage: all steps passed"
        exit 0
    fi
    echo "$stage: $failures step(s) failed; files kept in $root"
    exit 1
}
# slow_product FILE RESET_MS: a description of a product whose "Settings" region (16 KiB, 3 ms per
# report) takes seconds to write, long enough for what a stage does meanwhile.
slow_product() {
    cat >"$1" <<JSON
{ "latencyMs": 3, "resetMs": $2,
  "devices": [ { "name": "Q5", "maps": [
    { "name": "Settings", "version": "1.02", "flags": "0x0C", "fileType": "0x0101",
      "pageSize": 256, "maxSize": 16384 } ] } ] }
JSON
}
