#!/bin/sh
# The updater on Wayland: weston's headless backend, Qt's wayland platform, the simulated product.
#   wayland_smoke.sh DESKTOP_SMOKE OUT_FOLDER
# Passes when the window maps with its strips and Qt writes no warning. A screenshot of the
# compositor's output is left in OUT_FOLDER when weston's screenshooter can take one. Exit status
# 77 when weston or Qt's wayland platform is missing.
set -eu
smoke=$1
out=$2
command -v weston >/dev/null 2>&1 || { echo "wayland_smoke: weston is missing"; exit 77; }
ls /usr/lib/*/qt6/plugins/platforms/libqwayland-generic.so >/dev/null 2>&1 ||
    { echo "wayland_smoke: qt6-wayland is missing"; exit 77; }

runtime=$(mktemp -d /tmp/q5wayland-XXXXXX)
chmod 700 "$runtime"
mkdir -p "$out"
rm -f "$out"/wayland-screenshot-*.png
# --debug lets weston-screenshooter ask for the output.
XDG_RUNTIME_DIR=$runtime weston --backend=headless-backend.so --use-pixman --socket=q5 \
    --idle-time=0 --debug --log="$out/weston.log" &
weston=$!
i=0
while [ ! -S "$runtime/q5" ] && [ $i -lt 200 ]; do
    sleep 0.1
    i=$((i + 1))
done

shot=""
if command -v weston-screenshooter >/dev/null 2>&1; then
    shot="cd '$out' && weston-screenshooter"
fi
status=0
(cd "$out" && env -u DISPLAY QT_QPA_PLATFORM=wayland WAYLAND_DISPLAY="$runtime/q5" \
    "$smoke" "$shot") || status=$?
kill "$weston" 2>/dev/null || true
wait "$weston" 2>/dev/null || true
rm -rf "$runtime"
for picture in "$out"/wayland-screenshot-*.png; do
    [ -f "$picture" ] && echo "wayland_smoke: screenshot $picture"
done
exit $status
