#!/usr/bin/env bash
# Builds the server and starts it in an application directory (default: run/ in the
# checkout) on the embedded default: an SQLite account set and a sample configuration.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
appdir=${LEDGER_APP_DIR:-$root/run}
"$root/scripts/build.sh" "$root/build" Release ledgerd
server="$root/build/app/ledgerd"
mkdir -p "$appdir"
cd "$appdir"
exec "$server" --create-default "$@"
