#!/usr/bin/env bash
# Builds the project and runs the whole test suite, the PostgreSQL-over-ODBC cases
# against a throw-away cluster on loopback: scripts/test.sh [build-dir] [build-type]
# The sanitizer types (Asan, Tsan) write every report, also those of the server processes
# that the tests start, into <build-dir>/sanitizer-reports, and the run fails when there is
# one; their tests wait LEDGER_TEST_TIME_SCALE (default 5) times longer for what they expect.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# Absolute: the server processes of the tests write their sanitizer reports from their own folders.
dir=$(realpath -m "${1:-$root/build}")
type=${2:-Release}
"$root/scripts/build.sh" "$dir" "$type"
timeout=300
reports=""
case "$type" in
  Asan | Tsan)
    reports="$dir/sanitizer-reports"
    rm -rf "$reports"
    mkdir -p "$reports"
    export LEDGER_TEST_TIME_SCALE=${LEDGER_TEST_TIME_SCALE:-5}
    timeout=$((timeout * LEDGER_TEST_TIME_SCALE))
    export ASAN_OPTIONS="log_path=$reports/asan:detect_leaks=1"
    export LSAN_OPTIONS="suppressions=$root/scripts/lsan.supp:print_suppressions=0"
    export UBSAN_OPTIONS="log_path=$reports/ubsan:print_stacktrace=1"
    export TSAN_OPTIONS="log_path=$reports/tsan:suppressions=$root/scripts/tsan.supp:print_suppressions=0"
    ;;
esac
cluster=$(mktemp -d /tmp/ledger-pg.XXXXXX)
# The clusters that tests start of their own go here: one that a test ended abruptly (a
# sanitizer's abort, a timeout) left running is stopped with the suite's.
own=$(mktemp -d /tmp/ledger-own-pg.XXXXXX)
chmod 755 "$own"  # the clusters' own user makes its folders in it
export LEDGER_TEST_OWN_CLUSTERS=$own
stop_clusters() {
  for left in "$own"/*/; do
    [ -d "$left" ] && "$root/scripts/pg-cluster.sh" stop "${left%/}"
  done
  rm -rf "$own"
  "$root/scripts/pg-cluster.sh" stop "$cluster"
}
trap stop_clusters EXIT
"$root/scripts/pg-cluster.sh" start "$cluster"
# shellcheck disable=SC1091
source "$cluster/env"
status=0
# Most cases spend their time waiting for a server's answer or a limit, not computing: three
# at a time for each core keeps a small machine busy, four under the sanitizers, whose limits
# and waits are stretched (LEDGER_TEST_JOBS sets another count).
per_core=3
if [ -n "$reports" ]; then per_core=4; fi
jobs=${LEDGER_TEST_JOBS:-$(( $(nproc) * per_core < 32 ? $(nproc) * per_core : 32 ))}
# The cases that start a cluster of their own mostly wait for its limits: one a core at
# once, at least two and at most eight (LEDGER_TEST_OWN_CLUSTERS_AT_ONCE sets another count).
cores=$(nproc)
clusters_at_once=${LEDGER_TEST_OWN_CLUSTERS_AT_ONCE:-$(( cores < 2 ? 2 : cores > 8 ? 8 : cores ))}
slots_file="$dir/own-clusters-run.json"
printf '{"version": {"major": 1, "minor": 0}, "local": [{"own_clusters": [{"id": "0", "slots": %d}]}]}\n' \
  "$clusters_at_once" > "$slots_file"
ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout "$timeout" --resource-spec-file "$slots_file" 2>&1 |
  tee "$dir/ctest-output.txt" || status=$?
# The ten slowest tests of this run, so that where the suite's time grows is seen.
echo "slowest tests (seconds):"
grep -aE '^ *[0-9]+/[0-9]+ Test +#[0-9]+: ' "$dir/ctest-output.txt" |
  sed -E 's/^ *[0-9]+\/[0-9]+ Test +#[0-9]+: ([^ ]+) .* ([0-9.]+) sec$/\2 \1/' | sort -rn | head -10 || true
if [ -n "$reports" ] && [ -n "$(ls -A "$reports")" ]; then
  echo "sanitizer reports:"
  for report in "$reports"/*; do
    echo "== $report"
    cat "$report"
  done
  status=1
fi
exit "$status"
