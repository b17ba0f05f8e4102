#!/usr/bin/env bash
# Installs what is missing, builds and runs the whole test suite.
#   scripts/test.sh              the normal build in build/
#   scripts/test.sh --sanitize   the AddressSanitizer + UndefinedBehaviorSanitizer build in build-asan/
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"

dir=$root/build
opts=(-DQ5_WERROR=ON)
if [[ "${1:-}" == "--sanitize" ]]; then
  dir=$root/build-asan
  opts+=(-DQ5_SANITIZE=ON -DQ5_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug)
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
fi
"$root/scripts/build.sh" "$dir" "${opts[@]}"
export QT_QPA_PLATFORM=offscreen
# The suite checks the English texts whatever the caller's locale; the German stages set theirs.
export LC_ALL=C.UTF-8 LANGUAGE=
ctest --test-dir "$dir" --output-on-failure -j"$(nproc)" --timeout 300
