#!/bin/sh
# The simulated product's programs asked for more memory than they may have: each ends with one
# line on standard error and status 1, not an abort and a core dump.
#   out_of_memory_test.sh PROGRAM...   (q5sim, q5uhid)
set -eu

tmp=$(mktemp -d /tmp/q5-oom-XXXXXX)
trap 'rm -rf "$tmp"' EXIT
# One 64 MiB region, the most a description may ask for, against a 64 MiB address-space limit:
# its memory cannot be had, and nothing is allocated before it.
cat >"$tmp/big.json" <<'JSON'
{ "devices": [ { "name": "Big", "maps": [
  { "name": "Huge", "flags": 4, "pageSize": 256, "maxSize": 67108864, "content": { "fill": "0xFF" } }
] } ] }
JSON

failed=0
for program in "$@"; do
    name=$(basename "$program")
    status=0
    # q5sim takes a socket path (never made here); q5uhid takes none.
    socket=
    [ "$name" = q5sim ] && socket=$tmp/q5.sock
    (ulimit -v 65536 && ulimit -c 0 && exec "$program" --product "$tmp/big.json" $socket) \
        >"$tmp/out" 2>"$tmp/err" || status=$?
    if [ "$status" -ne 1 ] || [ "$(wc -l <"$tmp/err")" -ne 1 ] ||
        ! grep -q "^$name: " "$tmp/err"; then
        echo "out_of_memory_test: $name: status $status, standard error:" >&2
        cat "$tmp/err" >&2
        failed=1
    fi
done
exit "$failed"
