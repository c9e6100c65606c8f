#!/usr/bin/env bash
# Builds the Debian package of VerUvav and checks it with lintian.
#
#   scripts/package.sh [OUT_DIR]     (default ./out; the package is
#                                     OUT_DIR/veruvav_VERSION_ARCH.deb)
#
# The programs are built with Debian's hardening flags (dpkg-buildflags) in
# build-deb/, installed into a package tree with the files of deploy/, and
# packed with dpkg-deb. Prints the path of the package last.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
VERSION=1.0.0
OUT="$(realpath -m -- "${1:-$ROOT/out}")"
BUILD_DIR="$ROOT/build-deb"

"$ROOT/scripts/install-deps.sh"
# What making and checking the package needs (not what it needs to run).
need=()
for p in dpkg-dev lintian file; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || need+=("$p")
done
if [ "${#need[@]}" -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${need[@]}"
fi

export DEB_BUILD_MAINT_OPTIONS=hardening=+all
CPPFLAGS="$(dpkg-buildflags --get CPPFLAGS)"
export CFLAGS="$(dpkg-buildflags --get CFLAGS) $CPPFLAGS"
export CXXFLAGS="$(dpkg-buildflags --get CXXFLAGS) $CPPFLAGS"
export LDFLAGS="$(dpkg-buildflags --get LDFLAGS)"
cmake -S "$ROOT" -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DVERUVAV_TESTS=OFF -DVERUVAV_BENCH=OFF -DCMAKE_COMPILE_WARNING_AS_ERROR=ON >/dev/null
cmake --build "$BUILD_DIR" -j2 --target veruvav fextool

arch="$(dpkg --print-architecture)"
tree="$BUILD_DIR/pkg"
rm -rf -- "$tree"
DESTDIR="$tree" cmake --install "$BUILD_DIR" >/dev/null
strip --strip-unneeded --remove-section=.comment --remove-section=.note "$tree/usr/bin/veruvav" "$tree/usr/bin/fextool"

d="$ROOT/deploy"
install -D -m 0755 "$d/veruvav-spool" "$tree/usr/sbin/veruvav-spool"
install -D -m 0755 "$ROOT/scripts/createdb.sh" "$tree/usr/share/veruvav/veruvav-createdb"
ln -s ../share/veruvav/veruvav-createdb "$tree/usr/sbin/veruvav-createdb"
install -d "$tree/usr/share/veruvav/db/firebird"
install -m 0644 "$ROOT"/db/firebird/*.sql "$tree/usr/share/veruvav/db/firebird/"
install -D -m 0644 "$d/debian/veruvav.ini" "$tree/etc/veruvav/veruvav.ini"
install -D -m 0644 "$d/spool.conf" "$tree/etc/veruvav/spool.conf"
install -D -m 0644 -t "$tree/lib/systemd/system" "$d/systemd/veruvav-spool.path" "$d/systemd/veruvav-spool.service"
for page in "$d"/man/*.[18]; do
  section="${page##*.}"
  install -D -m 0644 "$page" "$tree/usr/share/man/man$section/$(basename "$page")"
  gzip -9n "$tree/usr/share/man/man$section/$(basename "$page")"
done
doc="$tree/usr/share/doc/veruvav"
install -D -m 0644 "$d/debian/copyright" "$doc/copyright"
install -m 0644 "$ROOT/README.md" "$doc/README.md"
gzip -9nc "$d/debian/changelog" >"$doc/changelog.gz"
chmod 0644 "$doc/changelog.gz"

# Libraries the programs link to (dpkg-shlibdeps), and those they load at run
# time, which it cannot see: the SOCI backends, the Firebird client and the
# embedded engine, the ODBC manager; isql-fb and gfix for veruvav-createdb.
shlib="$BUILD_DIR/shlibdeps"
rm -rf -- "$shlib"
mkdir -p "$shlib/debian"
printf 'Source: veruvav\n\nPackage: veruvav\nArchitecture: any\n' >"$shlib/debian/control"
shlibs="$(cd "$shlib" && dpkg-shlibdeps -O -e"$tree/usr/bin/veruvav" -e"$tree/usr/bin/fextool" 2>/dev/null |
  sed -n 's/^shlibs:Depends=//p')"
[ -n "$shlibs" ] || { echo "package.sh: dpkg-shlibdeps found no libraries" >&2; exit 1; }
runtime="libsoci-firebird4.0, libsoci-odbc4.0, libfbclient2, firebird3.0-server-core, firebird3.0-utils, libodbc2"

install -d -m 0755 "$tree/DEBIAN"
install -m 0755 "$d/debian/postinst" "$d/debian/postrm" "$tree/DEBIAN/"
printf '/etc/veruvav/spool.conf\n/etc/veruvav/veruvav.ini\n' >"$tree/DEBIAN/conffiles"
(cd "$tree" && find . -path ./DEBIAN -prune -o -type f -printf '%P\0' | LC_ALL=C sort -z |
  xargs -0 md5sum >DEBIAN/md5sums)
chmod 0644 "$tree/DEBIAN/conffiles" "$tree/DEBIAN/md5sums"
size="$(du -sk --exclude=DEBIAN "$tree" | cut -f1)"
cat >"$tree/DEBIAN/control" <<CONTROL
Package: veruvav
Version: $VERSION
Architecture: $arch
Maintainer: VerUvav back office <backoffice@veruvav.example.org>
Installed-Size: $size
Depends: $shlibs, $runtime, adduser
Recommends: tdsodbc, odbc-postgresql
Suggests: firebird3.0-server
Section: misc
Priority: optional
Description: unattended back-office processor of a mobile sales force
 VerUvav takes the packages (descargas) that salesmen's handheld devices
 send in, checks whether each was processed before, imports its orders,
 customer changes, contacts, collections and return manifests into the
 staging tables of the back-office database in one transaction, runs the
 export procedure and writes a reply package (retorno) for the device.
 .
 The package holds the programs veruvav and fextool, the back-office
 database scripts with veruvav-createdb, and the spool drain veruvav-spool
 with systemd units that run it whenever a package arrives.
CONTROL

mkdir -p "$OUT"
deb="$OUT/veruvav_${VERSION}_${arch}.deb"
dpkg-deb --root-owner-group -Zxz --build "$tree" "$deb" >/dev/null

echo "== lintian $(basename "$deb")"
lintian --fail-on error,warning --display-info "$deb"
echo "== lintian: no errors, no warnings"
echo "$deb"
