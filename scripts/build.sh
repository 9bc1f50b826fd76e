#!/usr/bin/env bash
# Configures and builds the project: scripts/build.sh [build-dir] [build-type] [target...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-$root/build}
type=${2:-Release}
# Paths below the checkout reach the cache relative to it, so that another checkout or
# worktree of the project (CI's clean one among them) finds the objects already made.
export CCACHE_BASEDIR="$root"
export CCACHE_NOHASHDIR=true
# The sanitizer builds are for the test suite: the benchmarks are built in Release only.
options=()
case "$type" in
  Asan | Tsan) options+=(-DLEDGER_BUILD_BENCH=OFF) ;;
esac
cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE="$type" "${options[@]}" >/dev/null
shift $(( $# < 2 ? $# : 2 ))
targets=()
for t in "$@"; do targets+=(--target "$t"); done
# LEDGER_BUILD_JOBS bounds the compilers at once (several builds side by side on one machine).
cmake --build "$dir" -j "${LEDGER_BUILD_JOBS:-$(nproc)}" "${targets[@]}"
