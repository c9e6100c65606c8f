#!/bin/bash
# The spool drain over an embedded database, without systemd:
#   round 1: good, bad and repeated packages, oldest first; each good package
#            imported once, each bad one in failed/ with a failure retorno;
#   round 2: a package name seen before goes to done/ beside the first;
#   round 3: two drains at once over many packages never take the same one,
#            and nothing is lost.
#
#   spool_drain_test.sh SOURCE_DIR VERUVAV FEXTOOL
set -euo pipefail
src=$1 veruvav=$2 fextool=$3
drain="$src/deploy/veruvav-spool"

work=$(mktemp -d /tmp/spool-test.XXXXXX)
trap 'rm -rf "$work"' EXIT
fails=0
check() {  # check DESCRIPTION EXPECTED ACTUAL
  if [ "$2" == "$3" ]; then
    echo "ok: $1"
  else
    printf 'FAIL: %s\n  expected: %s\n  actual:   %s\n' "$1" "$2" "$3"
    fails=$((fails + 1))
  fi
}
sql() {  # one value from the database
  isql-fb -q -u SYSDBA -p masterkey "$work/backoffice.fdb" <<<"SET LIST ON; $1;" |
    awk 'NF >= 2 { print $2; exit }'
}

"$src/scripts/createdb.sh" --sample "$work/backoffice.fdb" >/dev/null
cat >"$work/veruvav.ini" <<EOF
[VerUvav]
Database=$work/backoffice.fdb
Usuario=SYSDBA
Senha=masterkey
Serv=
SGBD=InterBase
EOF
cat >"$work/spool.conf" <<EOF
# spool of the test
Spool=$work/spool
Program=$veruvav
Fextool=$fextool
Ini=$work/veruvav.ini
Ident=SPOOLTEST
Description=Spool test %p
EOF

# Two good packages with the same records: the second also carries the
# object-definition table, so its hash differs.
mkdir -p "$work/tables" "$work/pkg" "$work/spool/incoming"
for csv in "$src"/tests/fixtures/descarga/*.csv; do
  base=$(basename "$csv" .csv)
  "$fextool" create "$work/tables/${base#*-}.FEX" "$csv" --id "${base%%-*}" --table "${base#*-}" >/dev/null
done
"$fextool" build "$work/tables" "$work/pkg/good1.zfx" >/dev/null
"$fextool" build "$work/tables" "$work/pkg/good2.zfx" --objdefs >/dev/null
head -c 4000 /dev/urandom >"$work/pkg/garbage.zfx"
head -c 200 "$work/pkg/good1.zfx" >"$work/pkg/cut.zfx"
: >"$work/pkg/empty.zfx"
hash1=$(md5sum <"$work/pkg/good1.zfx" | cut -c1-32)
hash2=$(md5sum <"$work/pkg/good2.zfx" | cut -c1-32)

# Round 1, in order of arrival (times one minute apart, given out of name order).
i=0
for p in good1:a-good1 garbage:b-garbage good1:c-again good2:d-good2 cut:e-cut empty:f-empty; do
  cp "$work/pkg/${p%%:*}.zfx" "$work/spool/incoming/${p#*:}.zfx"
  touch -d "2024-01-01 10:0$((9 - i)):00" "$work/spool/incoming/${p#*:}.zfx"
  i=$((i + 1))
done
# Oldest first means f-empty (10:04) first and a-good1 (10:09) last.
VERUVAV_SPOOL_CONFIG="$work/spool.conf" "$drain" >"$work/round1.txt"
cat "$work/round1.txt"
check "round 1 runs oldest first" "f-empty e-cut d-good2 c-again b-garbage a-good1" \
  "$(awk '{ printf "%s%s", (NR > 1 ? " " : ""), $1 }' "$work/round1.txt" | sed 's/\.zfx//g')"
check "round 1 exit codes, retorno statuses, destinations" \
  "a-good1.zfx exit=9 retorno=2 done
b-garbage.zfx exit=3 retorno=3 failed
c-again.zfx exit=0 retorno=2 done
d-good2.zfx exit=0 retorno=2 done
e-cut.zfx exit=3 retorno=3 failed
f-empty.zfx exit=3 retorno=3 failed" \
  "$(awk '{ print $1, $2, $3, $5 }' "$work/round1.txt" | sort)"
check "round 1 seconds field" "6" "$(grep -cE ' [0-9]+\.[0-9]s (done|failed)$' "$work/round1.txt")"
check "done after round 1" "a-good1.zfx c-again.zfx d-good2.zfx" "$(ls "$work/spool/done" | xargs)"
check "failed after round 1" "b-garbage.zfx e-cut.zfx f-empty.zfx" "$(ls "$work/spool/failed" | xargs)"
check "incoming and work empty after round 1" "" "$(ls -A "$work/spool/incoming" "$work/spool/work" | grep -v ':$' | xargs)"
check "each package kept whole" "$(cat "$work/pkg/good1.zfx" | md5sum)" "$(cat "$work/spool/done/a-good1.zfx" | md5sum)"
for p in a-good1 b-garbage c-again d-good2 e-cut f-empty; do
  [ -s "$work/spool/outbox/$p.zfx/retorno.zfx" ] || check "retorno of $p in the outbox" present missing
done
check "the log beside the outbox" yes "$([ -s "$work/spool/outbox/debug_veruvav.txt" ] && echo yes || echo no)"
check "good packages imported once (summary rows of hash 1, hash 2)" "1 1" \
  "$(sql "SELECT COUNT(*) FROM TMVSDESCARGA WHERE NUHASH = '$hash1'") $(sql "SELECT COUNT(*) FROM TMVSDESCARGA WHERE NUHASH = '$hash2'")"
check "hashes registered" "2" "$(sql "SELECT COUNT(*) FROM TMVSHASH")"
check "staged with the spool's job name" "SPOOLTEST" "$(sql "SELECT FIRST 1 NUPROC FROM TMVSCAB")"

# Round 2: the name of a package already done comes again.
cp "$work/pkg/good1.zfx" "$work/spool/incoming/c-again.zfx"
VERUVAV_SPOOL_CONFIG="$work/spool.conf" "$drain" >"$work/round2.txt"
cat "$work/round2.txt"
check "round 2 line" "c-again.zfx exit=9 retorno=2 done" "$(awk '{ print $1, $2, $3, $5 }' "$work/round2.txt")"
check "a name seen before is kept beside the first" "c-again.zfx c-again.zfx.1" "$(ls "$work/spool/done" | grep c-again | xargs)"

# Round 3: two drains at once over 24 packages (bad ones run quickly, so
# the drains keep competing for the next package).
for n in $(seq -w 1 22); do cp "$work/pkg/garbage.zfx" "$work/spool/incoming/race-$n.zfx"; done
cp "$work/pkg/good1.zfx" "$work/spool/incoming/race-good1.zfx"
cp "$work/pkg/good2.zfx" "$work/spool/incoming/race-good2.zfx"
VERUVAV_SPOOL_CONFIG="$work/spool.conf" "$drain" >"$work/drain-a.txt" &
pid_a=$!
"$drain" -c "$work/spool.conf" >"$work/drain-b.txt" &
pid_b=$!
wait "$pid_a"
wait "$pid_b"
echo "drain A took $(wc -l <"$work/drain-a.txt"), drain B took $(wc -l <"$work/drain-b.txt")"
check "each package taken by exactly one drain" "24 24" \
  "$(cat "$work/drain-a.txt" "$work/drain-b.txt" | wc -l) $(cat "$work/drain-a.txt" "$work/drain-b.txt" | awk '{ print $1 }' | sort -u | wc -l)"
check "one embedded run at a time: no run refused the database (exit 2)" "0" \
  "$(cat "$work/drain-a.txt" "$work/drain-b.txt" | grep -c ' exit=2 ' || true)"
check "both drains took packages" "yes" "$([ -s "$work/drain-a.txt" ] && [ -s "$work/drain-b.txt" ] && echo yes || echo no)"
check "race packages: none lost" "24" "$(ls "$work/spool/done" "$work/spool/failed" | grep -c '^race-')"
check "race packages: repeated ones done with the earlier retorno" "race-good1.zfx race-good2.zfx" \
  "$(ls "$work/spool/done" | grep '^race-' | xargs)"
check "incoming and work empty at the end" "" "$(ls -A "$work/spool/incoming" "$work/spool/work" | grep -v ':$' | xargs)"
check "still one summary row per good package" "1 1" \
  "$(sql "SELECT COUNT(*) FROM TMVSDESCARGA WHERE NUHASH = '$hash1'") $(sql "SELECT COUNT(*) FROM TMVSDESCARGA WHERE NUHASH = '$hash2'")"

# A configuration fault is reported, not taken for an empty spool.
set +e
"$drain" -c "$work/missing.conf" >/dev/null 2>&1
check "a missing configuration file ends with 2" 2 $?
set -e

[ "$fails" = 0 ] || { echo "$fails check(s) failed"; exit 1; }
echo "all checks passed"
