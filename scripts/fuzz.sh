#!/usr/bin/env bash
# Builds every libFuzzer target with clang in build-fuzz/ and runs them.
#   scripts/fuzz.sh              build only
#   scripts/fuzz.sh --short      run each target for 20 s (FUZZ_SECONDS overrides); fail on a crash
#   scripts/fuzz.sh --long SECS  run each target for SECS seconds and print its run count
#   scripts/fuzz.sh --runs N     run each target for N executions (1000000 when N is left out), one
#                                after another at low priority; prints runs, seconds and findings.
#                                The long run before a release; not part of CI.
# FUZZ_TARGETS="fuzz_a fuzz_b" runs only those, in that order.
# Seeds come from fuzz/corpus/<target>/ when present (read only: new inputs go to a scratch corpus
# in build-fuzz/); extra libFuzzer flags for a target from fuzz/options/<target>.txt. A crashing
# input is kept as build-fuzz/artifacts/<target>/crash-*.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=$root/build-fuzz

mode=build
seconds=0
runs=0
case "${1:-}" in
  "") ;;
  --short) mode=run; seconds=${FUZZ_SECONDS:-20} ;;
  --long)
    mode=run
    seconds=${2:?"usage: fuzz.sh --long SECONDS"}
    [[ $seconds =~ ^[0-9]+$ ]] || { echo "fuzz.sh: SECONDS must be a number" >&2; exit 2; }
    ;;
  --runs)
    mode=run
    runs=${2:-1000000}
    [[ $runs =~ ^[0-9]+$ ]] || { echo "fuzz.sh: N must be a number" >&2; exit 2; }
    ;;
  *) echo "usage: fuzz.sh [--short | --long SECONDS | --runs [N]]" >&2; exit 2 ;;
esac

"$root/scripts/install-deps.sh"
# Warnings as errors as in scripts/test.sh: this is the one build that sees clang's warnings.
CC=clang CXX=clang++ cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQ5_WERROR=ON \
  -DQ5_BUILD_FUZZ=ON -DQ5_BUILD_GUI=OFF -DQ5_BUILD_TESTS=OFF -DQ5_BUILD_BENCH=OFF >/dev/null
cmake --build "$dir" -j"$(nproc)" --target q5_fuzz

list=$dir/fuzz/targets.txt
[[ -s $list ]] || { echo "fuzz.sh: no fuzz targets in $list" >&2; exit 1; }
if [[ -n ${FUZZ_TARGETS:-} ]]; then
  chosen=$dir/fuzz/chosen.txt
  : >"$chosen"
  for name in $FUZZ_TARGETS; do
    grep -E "^$name " "$list" >>"$chosen" || { echo "fuzz.sh: no target $name" >&2; exit 2; }
  done
  list=$chosen
fi
if [[ $mode == build ]]; then
  cut -d' ' -f1 "$list"
  exit 0
fi

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
failed=()
summary=()
while read -r name exe; do
  [[ -n $name ]] || continue
  scratch=$dir/corpus/$name
  artifacts=$dir/artifacts/$name
  mkdir -p "$scratch" "$artifacts"
  corpora=("$scratch")
  [[ -d $root/fuzz/corpus/$name ]] && corpora+=("$root/fuzz/corpus/$name")
  extra=()
  if [[ -f $root/fuzz/options/$name.txt ]]; then
    read -r -a extra <"$root/fuzz/options/$name.txt"
  fi
  log=$dir/$name.log
  if ((runs > 0)); then
    echo "fuzz.sh: $name for $runs runs"
    limit=(nice -n 10 "$exe" -runs="$runs")
  else
    echo "fuzz.sh: $name for ${seconds}s"
    limit=("$exe" -max_total_time="$seconds")
  fi
  start=$SECONDS
  if "${limit[@]}" -timeout=25 -print_final_stats=1 \
      -artifact_prefix="$artifacts/" "${extra[@]}" "${corpora[@]}" >"$log" 2>&1; then
    done_runs=$(grep -E '^stat::number_of_executed_units' "$log" | tail -1 | awk '{print $2}')
    summary+=("$name ${done_runs:-?} runs in $((SECONDS - start)) s, no findings")
  else
    failed+=("$name")
    summary+=("$name FAILED (log: $log)")
    tail -40 "$log" >&2
  fi
done <"$list"

printf '%s\n' "${summary[@]}"
if ((${#failed[@]} > 0)); then
  echo "fuzz.sh: crashes in: ${failed[*]}" >&2
  exit 1
fi
