#!/usr/bin/env bash
# Installs what is missing, builds, and starts the updater on the simulated product:
#   scripts/run.sh [FILE.kst]
# Without a display ($DISPLAY and $WAYLAND_DISPLAY unset) the window runs under Xvfb for a few
# seconds; a screenshot of it is saved and its path printed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
build=${Q5_BUILD_DIR:-$root/build}
"$root/scripts/build.sh" "$build"
updater="$build/src/Morvel/Shell/q5updater"

if [[ -n "${DISPLAY:-}" || -n "${WAYLAND_DISPLAY:-}" ]]; then
  exec "$updater" --simulate "$@"
fi

shot="$build/q5updater-screenshot.png"
seconds=${Q5_SCREENSHOT_SECONDS:-5}
echo "run.sh: no display (DISPLAY and WAYLAND_DISPLAY are unset): running the updater under Xvfb"
rm -f "$shot"
# The inner script takes its values as arguments, so it is single-quoted on purpose.
# shellcheck disable=SC2016
xvfb-run -a -s "-screen 0 1024x768x24" bash -c '
  "$1" --simulate "${@:4}" &
  pid=$!
  sleep "$3"
  import -window root "$2"
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
' run "$updater" "$shot" "$seconds" "$@"
if [[ ! -s "$shot" ]]; then
  echo "run.sh: no screenshot was saved" >&2
  exit 1
fi
echo "run.sh: screenshot of the window after ${seconds} s: $shot"
