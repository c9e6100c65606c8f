#!/bin/bash
# Builds the Debian package, then installs it the way an operator would on a
# machine that has only what the package depends on, and runs a descarga
# through the spool with the installed programs.
#
# Meant for a throw-away Debian 12 root (as root), since it installs and
# removes packages:  ../shared/tools/fresh-debian.sh tests/deploy/package_install_test.sh
#
# 1. scripts/package.sh (its build and lintian);
# 2. everything installed for building is purged again, and the package is
#    installed with apt, which brings in its Depends alone;
# 3. checks the account, the INI file's owner and mode, the man pages, and
#    that systemd-analyze verify says nothing about the units;
# 4. veruvav-createdb as user veruvav, then a good and a bad descarga through
#    veruvav-spool as user veruvav: imported and done/, failed/ with a
#    failure retorno;
# 5. purge.
set -euo pipefail
[ "$(id -u)" = 0 ] || { echo "package_install_test: needs root (run it in a fresh root)" >&2; exit 2; }
cd "$(dirname "${BASH_SOURCE[0]}")/../.."
# A root unpacked into a directory made by mktemp is mode 0700; a machine's
# root directory is 0755, and the veruvav user must get through it.
[ "$(stat -c %a /)" = 755 ] || chmod 0755 /
export DEBIAN_FRONTEND=noninteractive
fails=0
check() {  # check DESCRIPTION EXPECTED ACTUAL
  if [ "$2" == "$3" ]; then
    echo "ok: $1"
  else
    printf 'FAIL: %s\n  expected: %s\n  actual:   %s\n' "$1" "$2" "$3"
    fails=$((fails + 1))
  fi
}

# What the machine had before anything was installed for building: the list
# named by BASE_PACKAGES when the build ran earlier in this root (CI runs the
# test suite first), otherwise what is installed now.
if [ -n "${BASE_PACKAGES:-}" ]; then
  sort "$BASE_PACKAGES" >/tmp/before.txt
else
  dpkg-query -W -f='${Package}\n' | sort >/tmp/before.txt
fi
echo "== build the package"
scripts/package.sh /tmp/deb
deb=$(ls /tmp/deb/veruvav_*.deb)

# Build the sample descarga now, with the fextool just built, since the
# build tools are about to go.
mkdir -p /tmp/tables
for csv in tests/fixtures/descarga/*.csv; do
  base=$(basename "$csv" .csv)
  build-deb/fextool create "/tmp/tables/${base#*-}.FEX" "$csv" --id "${base%%-*}" --table "${base#*-}" >/dev/null
done
build-deb/fextool build /tmp/tables /tmp/descarga.zfx >/dev/null
head -c 3000 /dev/urandom >/tmp/garbage.zfx

echo "== purge what building needed"
dpkg-query -W -f='${Package}\n' | sort >/tmp/after.txt
comm -13 /tmp/before.txt /tmp/after.txt >/tmp/added.txt
echo "$(wc -l </tmp/added.txt) packages"
apt-get purge -y -qq $(cat /tmp/added.txt) >/dev/null
apt-get autoremove --purge -y -qq >/dev/null
check "build tools gone" "no" "$(command -v g++ >/dev/null || command -v isql-fb >/dev/null && echo yes || echo no)"

echo "== install $(basename "$deb") with apt"
apt-get install -y -qq "$deb" >/tmp/install.log 2>&1 || { cat /tmp/install.log; exit 1; }
check "veruvav system account" "yes" "$(getent passwd veruvav | awk -F: '$3 < 1000 { print "yes" }')"
check "INI file owner, group and mode" "root veruvav 640" "$(stat -c '%U %G %a' /etc/veruvav/veruvav.ini)"
check "spool directories" "veruvav 750 veruvav 750" \
  "$(stat -c '%U %a' /var/spool/veruvav/incoming /var/lib/veruvav | xargs)"

echo "== systemd-analyze verify"
apt-get install -y -qq --no-install-recommends systemd man-db >/dev/null 2>&1
verify=$(systemd-analyze verify /lib/systemd/system/veruvav-spool.path /lib/systemd/system/veruvav-spool.service 2>&1) ||
  verify="exit status $? $verify"
echo "${verify:-(nothing)}"
check "systemd-analyze verify says nothing" "" "$verify"
printf '[Service]\nExecStart=/usr/sbin/no-such-program\n' >/tmp/broken.service
broken=$(systemd-analyze verify /tmp/broken.service 2>&1 || true)
check "systemd-analyze verify does see a broken unit" "yes" \
  "$(case "$broken" in *no-such-program*) echo yes ;; *) echo no ;; esac)"
check "man pages" "4" "$(for p in veruvav fextool veruvav-spool veruvav-createdb; do man -w "$p"; done 2>/dev/null | wc -l)"

echo "== veruvav-createdb and a descarga through the spool, as user veruvav"
runuser -u veruvav -- veruvav-createdb --sample /var/lib/veruvav/backoffice.fdb >/dev/null
install -o veruvav -g veruvav -m 0640 /tmp/descarga.zfx /var/spool/veruvav/incoming/descarga-001.zfx
install -o veruvav -g veruvav -m 0640 /tmp/garbage.zfx /var/spool/veruvav/incoming/garbage-002.zfx
touch -d '1 minute ago' /var/spool/veruvav/incoming/descarga-001.zfx
runuser -u veruvav -- veruvav-spool | tee /tmp/drain.txt
check "drain lines" "descarga-001.zfx exit=0 retorno=2 done
garbage-002.zfx exit=3 retorno=3 failed" "$(awk '{ print $1, $2, $3, $5 }' /tmp/drain.txt)"
check "package in done/, bad one in failed/" "/var/spool/veruvav/done/descarga-001.zfx /var/spool/veruvav/failed/garbage-002.zfx" \
  "$(ls /var/spool/veruvav/done/* /var/spool/veruvav/failed/* | xargs)"
fextool dump /var/spool/veruvav/outbox/descarga-001.zfx/retorno.zfx >/tmp/retorno.txt
check "orders in the retorno" "2" "$(grep -c 'Pedido importado com sucesso' /tmp/retorno.txt)"
check "log beside the outbox" "yes" "$(grep -qa 'Inicia o processamento' /var/spool/veruvav/outbox/debug_veruvav.txt && echo yes || echo no)"
# The installed program run by hand, as the man page shows it: the same
# package again is known (exit code 9).
mkdir -p /tmp/job/out && cp /tmp/descarga.zfx /tmp/job/d.zfx && chown -R veruvav:veruvav /tmp/job
set +e
runuser -u veruvav -- veruvav -I /tmp/job/d.zfx -O /tmp/job/out/retorno.zfx -U TEST -S test -A DF
code=$?
set -e
check "the installed veruvav by hand: known package" 9 "$code"

echo "== purge"
apt-get purge -y -qq veruvav >/dev/null
check "statoverride gone with the package" "" "$(dpkg-statoverride --list /etc/veruvav/veruvav.ini || true)"
check "database kept" "yes" "$([ -s /var/lib/veruvav/backoffice.fdb ] && echo yes || echo no)"

[ "$fails" = 0 ] || { echo "package_install_test: $fails check(s) failed"; exit 1; }
echo "package_install_test: all checks passed"
