#!/usr/bin/env bash
# Installs the Debian packages the server, its tests and benchmarks need.
set -euo pipefail
packages=(
  build-essential cmake ccache pkg-config clang libclang-rt-14-dev lld
  libsqlite3-dev sqlite3 unixodbc unixodbc-dev odbc-postgresql libsqliteodbc libpq-dev
  postgresql postgresql-client libncurses-dev libsodium-dev libargon2-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev tmux python3
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi
sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
