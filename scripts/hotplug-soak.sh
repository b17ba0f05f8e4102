#!/usr/bin/env bash
# The long hot-plug soak, beside the short one in the suite: the same test (usb_soak_tests) with
# more steps and other seeds, one line of figures per seed. A failure prints its seed and step.
#
#   scripts/hotplug-soak.sh [STEPS [SEED...]]     defaults: 100000 steps, seeds 11 to 15
#
# The binary is build/tests/Morvel/Usb/usb_soak_tests unless Q5_SOAK_BINARY names another.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
binary=${Q5_SOAK_BINARY:-$root/build/tests/Morvel/Usb/usb_soak_tests}
steps=${1:-100000}
shift || true
seeds=("$@")
[[ ${#seeds[@]} -gt 0 ]] || seeds=(11 12 13 14 15)
[[ -x "$binary" ]] || { echo "hotplug-soak: no test at $binary (build usb_soak_tests)"; exit 1; }

status=0
start=$(date +%s)
for seed in "${seeds[@]}"; do
  if output=$(Q5_SOAK_SEED=$seed Q5_SOAK_STEPS=$steps "$binary" --gtest_color=no 2>&1); then
    grep '^soak:' <<<"$output"
  else
    echo "$output"
    status=1
  fi
done
echo "hotplug-soak: ${#seeds[@]} seeds of $steps steps in $(( $(date +%s) - start )) s: $([[ $status == 0 ]] && echo passed || echo FAILED)"
exit $status
