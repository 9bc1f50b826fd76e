#!/usr/bin/env bash
# A throw-away PostgreSQL cluster on loopback for the ODBC tests.
#   scripts/pg-cluster.sh start DIR   creates and starts it, writes DIR/env (source it)
#   scripts/pg-cluster.sh stop DIR    stops it at once and removes DIR
#   scripts/pg-cluster.sh restart DIR stops the server and starts it again (pg_ctl restart)
#   scripts/pg-cluster.sh halt DIR    stops the server, keeping DIR
#   scripts/pg-cluster.sh resume DIR  starts a halted server again
# The server runs as an unprivileged user; as root a system user "ledgerpg" is made.
set -euo pipefail
cmd=${1:?start or stop}
dir=${2:?cluster directory}
pgbin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)
[ -n "$pgbin" ] || { echo "PostgreSQL server binaries not found" >&2; exit 1; }

as_owner() {
  if [ "$(id -u)" -eq 0 ]; then runuser -u ledgerpg -- "$@"; else "$@"; fi
}

# Every test creates the whole schema in one transaction, many tests at once: the default
# lock table runs out of room. Each test server also opens a connection for each of its
# reader threads.
server_options() {
  echo "-c listen_addresses=127.0.0.1 -c port=$1 -c unix_socket_directories=$dir -c fsync=off" \
    "-c max_locks_per_transaction=1024 -c max_connections=300"
}

cluster_port() {
  sed -n 's/^export LEDGER_TEST_PG_PORT=//p' "$dir/env"
}

case "$cmd" in
restart)
  as_owner "$pgbin/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -m fast restart >/dev/null
  ;;
halt)
  as_owner "$pgbin/pg_ctl" -D "$dir/data" -w -m fast stop >/dev/null
  ;;
resume)
  as_owner "$pgbin/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -o "$(server_options "$(cluster_port)")" \
    start >/dev/null
  ;;
start)
  if [ "$(id -u)" -eq 0 ] && ! id ledgerpg >/dev/null 2>&1; then
    useradd --system --no-create-home --shell /usr/sbin/nologin ledgerpg
  fi
  mkdir -p "$dir"
  # Below the system's range of local ports, where a client connection's own port could
  # take a halted cluster's port before it resumes.
  low=$(cut -f1 /proc/sys/net/ipv4/ip_local_port_range 2>/dev/null || echo 32768)
  span=$((low > 22000 ? low - 20000 : 12000))
  port=${LEDGER_PG_PORT:-$((20000 + RANDOM % span))}
  password=$(head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n')
  printf '%s\n' "$password" > "$dir/pwfile"
  if [ "$(id -u)" -eq 0 ]; then chown -R ledgerpg "$dir"; fi
  chmod 700 "$dir"
  # Thrown away after the run (its server runs with fsync off): nothing of it is synced.
  as_owner "$pgbin/initdb" -D "$dir/data" -U ledger --pwfile="$dir/pwfile" \
    --auth=scram-sha-256 -E UTF8 --locale=C --no-sync >"$dir/initdb.log" 2>&1
  # A random port may be taken by another program (or another suite's cluster): try others.
  tries=1
  until as_owner "$pgbin/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -o "$(server_options "$port")" \
    start >/dev/null; do
    if [ -n "${LEDGER_PG_PORT:-}" ] || [ "$tries" -ge 5 ]; then
      tail -n 20 "$dir/server.log" >&2 || true
      exit 1
    fi
    tries=$((tries + 1))
    port=$((20000 + RANDOM % 20000))
  done
  PGPASSWORD=$password "$pgbin/psql" -h 127.0.0.1 -p "$port" -U ledger -d postgres -q \
    -c "CREATE DATABASE ledger_test ENCODING 'UTF8'" >/dev/null
  driver=$(ls /usr/lib/*/odbc/psqlodbcw.so 2>/dev/null | head -n 1)
  # The server exchanges GBK bytes through the ANSI calls: the ANSI driver passes them
  # through unchanged (the connection sets client_encoding itself).
  ansi_driver=$(ls /usr/lib/*/odbc/psqlodbca.so 2>/dev/null | head -n 1)
  sqlite_driver=$(ls /usr/lib/*/odbc/libsqlite3odbc.so 2>/dev/null | head -n 1)
  cat > "$dir/odbcinst.ini" <<INI
[PostgreSQL Unicode]
Driver=$driver
[PostgreSQL ANSI]
Driver=$ansi_driver
[SQLite3]
Driver=$sqlite_driver
INI
  cat > "$dir/odbc.ini" <<INI
[ledger_pg]
Driver=PostgreSQL ANSI
Servername=127.0.0.1
Port=$port
Database=ledger_test
UseServerSidePrepare=1
[ledger_sqlite]
Driver=SQLite3
INI
  cat > "$dir/env" <<ENV
export ODBCSYSINI=$dir
export ODBCINI=$dir/odbc.ini
export LEDGER_TEST_PG_DSN=ledger_pg
export LEDGER_TEST_PG_UID=ledger
export LEDGER_TEST_PG_PWD=$password
export LEDGER_TEST_PG_PORT=$port
export LEDGER_TEST_PG_BIN=$pgbin
ENV
  # Another ODBC data source than PostgreSQL, where the SQLite ODBC driver is installed:
  # each test names its own file (";Database=...").
  if [ -n "$sqlite_driver" ]; then echo "export LEDGER_TEST_SQLITE_DSN=ledger_sqlite" >> "$dir/env"; fi
  if [ "$(id -u)" -eq 0 ]; then chmod 755 "$dir"; chmod 644 "$dir"/odbc*.ini "$dir/env"; fi
  ;;
stop)
  # Immediate: the folder goes with it, and a backend inside one long computation, which
  # looks at no signal but SIGQUIT, would hold a fast stop until it ends.
  if [ -d "$dir/data" ]; then
    as_owner "$pgbin/pg_ctl" -D "$dir/data" -m immediate -w stop >/dev/null 2>&1 || true
  fi
  rm -rf "$dir"
  ;;
*)
  echo "usage: $0 start|stop|restart|halt|resume DIR" >&2
  exit 2
  ;;
esac
