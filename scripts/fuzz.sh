#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer and UndefinedBehaviorSanitizer
# on) and runs them, as many at once as the machine has cores, each starting from its seed
# corpus in fuzz/corpus/<name>:
#   scripts/fuzz.sh [build-dir] [seconds-per-target] [target-name...]
# e.g. scripts/fuzz.sh build-fuzz 3600 config   runs fuzz_config for an hour.
# Set FUZZ_RUNS to stop each target after that many inputs instead of a time.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-$root/build-fuzz}
seconds=${2:-30}
shift $(( $# < 2 ? $# : 2 ))
CC=clang CXX=clang++ cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=Release \
  -DLEDGER_BUILD_FUZZ=ON -DLEDGER_BUILD_TESTS=OFF -DLEDGER_BUILD_BENCH=OFF >/dev/null
cmake --build "$dir" -j "$(nproc)" --target fuzzers
limit=(-max_total_time="$seconds")
if [ -n "${FUZZ_RUNS:-}" ]; then limit=(-runs="$FUZZ_RUNS"); fi
# Each target runs on one core: as many side by side as the machine has cores.
run_one() {
  local target=$1 name=$2 corpus
  corpus=$(mktemp -d)
  if [ -d "$root/fuzz/corpus/$name" ]; then cp "$root/fuzz/corpus/$name"/* "$corpus"/; fi
  if ! "$target" "${limit[@]}" -max_len=65536 -print_final_stats=1 -artifact_prefix="$dir/" "$corpus" \
      >"$corpus.log" 2>&1; then
    echo "fuzzing $name (${limit[*]}) failed:"
    tail -n 40 "$corpus.log"
    rm -rf "$corpus" "$corpus.log"
    return 1
  fi
  echo "fuzzing $name (${limit[*]}): $(grep -E 'stat::number_of_executed_units' "$corpus.log" || true)"
  rm -rf "$corpus" "$corpus.log"
}
# `wait -n` reaps one target each time, its status the target's.
running=0
status=0
for target in "$dir"/fuzz/fuzz_*; do
  [ -x "$target" ] || continue
  name=$(basename "$target"); name=${name#fuzz_}
  if [ $# -gt 0 ] && [[ " $* " != *" $name "* ]]; then continue; fi
  if [ "$running" -ge "$(nproc)" ]; then
    wait -n || status=1
    running=$((running - 1))
  fi
  run_one "$target" "$name" &
  running=$((running + 1))
done
while [ "$running" -gt 0 ]; do
  wait -n || status=1
  running=$((running - 1))
done
exit "$status"
