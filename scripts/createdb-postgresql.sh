#!/usr/bin/env bash
# Creates a fresh back-office database from db/postgresql/ on a PostgreSQL
# server with psql.
#
#   scripts/createdb-postgresql.sh [--sample] [-h HOST] [-p PORT] [-U USER] DBNAME
#
# The server, port and user default to psql's (PGHOST, PGPORT, PGUSER); the
# password is taken from PGPASSWORD or ~/.pgpass. The user needs the right
# to create databases and becomes the database's owner. The database has
# encoding WIN1252 and collation C.
#
# --sample adds the demo data of team 001 (customers, products, orders).
# An existing database is never overwritten.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
scripts="$root/db/postgresql"

usage() {
  echo "usage: $0 [--sample] [-h HOST] [-p PORT] [-U USER] DBNAME" >&2
  exit 2
}

sample=0
while [ $# -gt 0 ]; do
  case "$1" in
    --sample) sample=1; shift ;;
    -h) [ $# -ge 2 ] || usage; export PGHOST="$2"; shift 2 ;;
    -p) [ $# -ge 2 ] || usage; export PGPORT="$2"; shift 2 ;;
    -U) [ $# -ge 2 ] || usage; export PGUSER="$2"; shift 2 ;;
    -*) usage ;;
    *) break ;;
  esac
done
[ $# -eq 1 ] && [ -n "$1" ] || usage
name="$1"

export PGCLIENTENCODING=WIN1252
psql=(psql -X -q -v ON_ERROR_STOP=1)

exists="$("${psql[@]}" -d postgres -At -v name="$name" <<'SQL'
SELECT 1 FROM pg_database WHERE datname = :'name';
SQL
)"
if [ -n "$exists" ]; then
  echo "database $name already exists; drop it first to create a fresh one" >&2
  exit 1
fi

"${psql[@]}" -d postgres -v name="$name" <<'SQL'
CREATE DATABASE :"name" ENCODING 'WIN1252' LC_COLLATE 'C' LC_CTYPE 'C' TEMPLATE template0;
SQL

files=(-f "$scripts/schema.sql" -f "$scripts/procedures.sql")
if [ "$sample" -eq 1 ]; then files+=(-f "$scripts/sample_data.sql"); fi
# One transaction: a script that fails leaves an empty database behind.
"${psql[@]}" -d "$name" -1 "${files[@]}" </dev/null
