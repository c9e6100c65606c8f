# A private PostgreSQL server for a script (sourced, bash):
#
#   . scripts/pg-private.sh
#   pg_private_start; trap pg_private_stop EXIT
#
# pg_private_start makes a cluster in a temporary directory, runs it as an
# unprivileged user (nobody when run as root), on 127.0.0.1 and a free port
# only, with password authentication, and sets for the rest of the script:
#   PG_PRIVATE_DIR, PG_PRIVATE_PID         the cluster's directory, the server
#   PGHOST PGPORT PGUSER PGPASSWORD        for psql and createdb-postgresql.sh
#   ODBCSYSINI ODBCINSTINI ODBCINI         an odbcinst.ini of its own that
#                                          registers psqlODBC as "PostgreSQL ANSI"
# pg_private_stop stops the server by its process id and removes the directory.
# Nothing machine-wide is used or changed. VERUVAV_PG_BINDIR names the
# server's programs when they are not Debian's /usr/lib/postgresql/*/bin.

pg_private_start() {
  local bindir="${VERUVAV_PG_BINDIR:-/usr/lib/postgresql/15/bin}"
  if [ ! -x "$bindir/initdb" ]; then
    bindir="$(find /usr/lib/postgresql -mindepth 2 -maxdepth 2 -name bin 2>/dev/null | sort -V | tail -n 1 || true)"
  fi
  if [ -z "$bindir" ] || [ ! -x "$bindir/initdb" ]; then
    echo "pg-private: PostgreSQL server programs not found (scripts/install-deps.sh installs them)" >&2
    return 1
  fi
  local driver="" candidate
  for candidate in /usr/lib/*/odbc/psqlodbca.so /usr/lib/odbc/psqlodbca.so; do
    if [ -f "$candidate" ]; then driver="$candidate"; break; fi
  done
  if [ -z "$driver" ]; then
    echo "pg-private: psqlODBC driver (psqlodbca.so) not found" >&2
    return 1
  fi

  PG_PRIVATE_DIR="$(mktemp -d "${TMPDIR:-/tmp}/veruvav-private-pg.XXXXXX")"
  chmod 755 "$PG_PRIVATE_DIR"
  local as=()
  if [ "$(id -u)" -eq 0 ]; then
    as=(setpriv --reuid="$(id -u nobody)" --regid="$(id -g nobody)" --clear-groups --)
    chown nobody "$PG_PRIVATE_DIR"
  fi

  export PGHOST=127.0.0.1 PGUSER=veruvav PGPASSWORD=senha-da-demo
  printf '%s' "$PGPASSWORD" >"$PG_PRIVATE_DIR/pwfile"
  [ "${#as[@]}" -eq 0 ] || chown nobody "$PG_PRIVATE_DIR/pwfile"
  if ! "${as[@]}" "$bindir/initdb" -D "$PG_PRIVATE_DIR/data" -U "$PGUSER" --pwfile="$PG_PRIVATE_DIR/pwfile" \
    --auth=scram-sha-256 -E UTF8 --locale=C --no-sync >"$PG_PRIVATE_DIR/initdb.log" 2>&1; then
    cat "$PG_PRIVATE_DIR/initdb.log" >&2
    return 1
  fi

  mkdir -p "$PG_PRIVATE_DIR/odbc"
  printf '[PostgreSQL ANSI]\nDriver=%s\n' "$driver" >"$PG_PRIVATE_DIR/odbc/odbcinst.ini"
  : >"$PG_PRIVATE_DIR/odbc/odbc.ini"
  export ODBCSYSINI="$PG_PRIVATE_DIR/odbc" ODBCINSTINI=odbcinst.ini ODBCINI="$PG_PRIVATE_DIR/odbc/odbc.ini"
  export PATH="$bindir:$PATH"

  local attempt port tries
  for attempt in 1 2 3 4 5; do
    port=$((20000 + RANDOM % 40000))
    if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then continue; fi  # taken
    "${as[@]}" "$bindir/postgres" -D "$PG_PRIVATE_DIR/data" -p "$port" -c listen_addresses=127.0.0.1 \
      -c unix_socket_directories= >>"$PG_PRIVATE_DIR/server.log" 2>&1 &
    PG_PRIVATE_PID=$!
    export PGPORT="$port"
    for tries in $(seq 1 600); do
      if "$bindir/pg_isready" -q -h 127.0.0.1 -p "$port"; then return 0; fi
      kill -0 "$PG_PRIVATE_PID" 2>/dev/null || break
      sleep 0.1
    done
    if kill -0 "$PG_PRIVATE_PID" 2>/dev/null; then break; fi  # running but not ready in 60 s
    PG_PRIVATE_PID=""
  done
  echo "pg-private: the server did not start:" >&2
  cat "$PG_PRIVATE_DIR/server.log" >&2
  pg_private_stop
  return 1
}

pg_private_stop() {
  if [ -n "${PG_PRIVATE_PID:-}" ]; then
    kill -INT "$PG_PRIVATE_PID" 2>/dev/null || true  # fast shutdown
    wait "$PG_PRIVATE_PID" 2>/dev/null || true
    PG_PRIVATE_PID=""
  fi
  if [ -n "${PG_PRIVATE_DIR:-}" ]; then
    rm -rf -- "$PG_PRIVATE_DIR"
    PG_PRIVATE_DIR=""
  fi
}
