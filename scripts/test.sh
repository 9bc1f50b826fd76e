#!/usr/bin/env bash
# Builds the project and runs the whole test suite, the PostgreSQL-over-ODBC cases
# against a throw-away cluster on loopback: scripts/test.sh [build-dir] [build-type]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-$root/build}
type=${2:-Release}
"$root/scripts/build.sh" "$dir" "$type"
cluster=$(mktemp -d /tmp/ledger-pg.XXXXXX)
trap '"$root/scripts/pg-cluster.sh" stop "$cluster"' EXIT
"$root/scripts/pg-cluster.sh" start "$cluster"
# shellcheck disable=SC1091
source "$cluster/env"
ctest --test-dir "$dir" --output-on-failure -j "$(nproc)" --timeout 300
