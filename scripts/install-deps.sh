#!/usr/bin/env bash
# Installs what building, testing and running VerUvav need on Debian 12.
# Idempotent: packages already present are left as they are.
set -euo pipefail

PACKAGES=(
  build-essential cmake pkg-config
  zlib1g-dev
  libsoci-dev libboost-dev libsoci-firebird4.0 libsoci-odbc4.0 libsoci-postgresql4.0
  firebird3.0-server-core firebird3.0-utils libfbclient2 firebird-dev
  unixodbc unixodbc-dev tdsodbc
  libgtest-dev libgmock-dev
  clang libclang-rt-14-dev
  postgresql-15 odbc-postgresql
  firebird3.0-server
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  # PostgreSQL: the tests and the demo start private servers of their own;
  # installing the engine must not create (nor start) a system cluster.
  if [[ " ${missing[*]} " == *" postgresql-15 "* ]]; then
    $SUDO mkdir -p /etc/postgresql-common/createcluster.d
    echo "create_main_cluster = false" |
      $SUDO tee /etc/postgresql-common/createcluster.d/veruvav-no-main-cluster.conf >/dev/null
  fi
  $SUDO apt-get update -qq
  # firebird3.0-server: only its binary is needed (the tests start servers of
  # their own). Its postinst would start the system service through
  # invoke-rc.d; a policy that refuses it keeps the machine's port 3050 free
  # and works the same with or without systemd (the SYSDBA password is then
  # not asked for).
  policy=""
  if [ ! -e /usr/sbin/policy-rc.d ]; then
    policy=/usr/sbin/policy-rc.d
    printf '#!/bin/sh\nexit 101\n' | $SUDO tee "$policy" >/dev/null
    $SUDO chmod 755 "$policy"
  fi
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" || {
    [ -z "$policy" ] || $SUDO rm -f "$policy"
    exit 1
  }
  [ -z "$policy" ] || $SUDO rm -f "$policy"
fi
