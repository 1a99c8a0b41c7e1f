#!/usr/bin/env bash
# Makes the Debian package converter_VERSION_amd64.deb from a native build:
#   scripts/make-deb.sh BUILD_DIR OUT_DIR
# /usr/bin/converter and /usr/bin/xls2dbf (stripped), the menu entry, the icon in the hicolor
# theme, the Russian manual pages, copyright and changelog; Depends from the shared libraries the
# programs link (dpkg-shlibdeps). Needs dpkg-dev; run as any user (files are owned by root in
# the package through dpkg-deb --root-owner-group).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=$(realpath "$1")
out=$(realpath -m "$2")

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
[ -n "$version" ] || { echo "make-deb: no configured build in $build" >&2; exit 1; }
for exe in converter xls2dbf; do
  [ -x "$build/bin/$exe" ] || { echo "make-deb: $build/bin/$exe is not built" >&2; exit 1; }
done
# File times from the changelog's last entry, so that the same sources make the same package.
epoch=$(dpkg-parsechangelog -l packaging/debian/changelog -S Timestamp)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
pkg=$work/pkg
umask 022
mkdir -p "$pkg/DEBIAN" "$pkg/usr/bin" "$pkg/usr/share/applications" \
  "$pkg/usr/share/man/ru/man1" "$pkg/usr/share/doc/converter"

for exe in converter xls2dbf; do
  strip --strip-unneeded --remove-section=.comment --remove-section=.note \
    -o "$pkg/usr/bin/$exe" "$build/bin/$exe"
  chmod 0755 "$pkg/usr/bin/$exe"
done
install -m 0644 res/converter.desktop "$pkg/usr/share/applications/converter.desktop"
for size in 16 32 48 64 128 256; do
  dir=$pkg/usr/share/icons/hicolor/${size}x$size/apps
  mkdir -p "$dir"
  /usr/bin/python3 scripts/make_icon.py --png "$size" "$dir/converter.png"
  chmod 0644 "$dir/converter.png"
done
for page in converter xls2dbf; do
  gzip -9nc "packaging/debian/$page.1" >"$pkg/usr/share/man/ru/man1/$page.1.gz"
done
install -m 0644 packaging/debian/copyright "$pkg/usr/share/doc/converter/copyright"
# A package of our own (no Debian revision): its changelog is changelog.gz.
gzip -9nc packaging/debian/changelog >"$pkg/usr/share/doc/converter/changelog.gz"

# dpkg-shlibdeps wants a source package's control file to work in.
mkdir -p "$work/src/debian"
printf 'Source: converter\n\nPackage: converter\nArchitecture: amd64\n' >"$work/src/debian/control"
depends=$(cd "$work/src" && dpkg-shlibdeps -O "$pkg/usr/bin/converter" "$pkg/usr/bin/xls2dbf" \
  2>/dev/null | sed -n 's/^shlibs:Depends=//p')
[ -n "$depends" ] || { echo "make-deb: dpkg-shlibdeps found no dependencies" >&2; exit 1; }

size=$(du -sk --exclude=DEBIAN "$pkg" | cut -f1)
sed -e "s/@VERSION@/$version/" -e "s/@SIZE@/$size/" -e "s/@DEPENDS@/$depends/" \
  packaging/debian/control.in >"$pkg/DEBIAN/control"
(cd "$pkg" && find usr -type f -print0 | sort -z | xargs -0 md5sum) >"$pkg/DEBIAN/md5sums"
chmod 0644 "$pkg/DEBIAN/control" "$pkg/DEBIAN/md5sums"
find "$pkg" -exec touch --no-dereference --date="@$epoch" {} +

mkdir -p "$out"
deb=$out/converter_${version}_amd64.deb
SOURCE_DATE_EPOCH=$epoch dpkg-deb --root-owner-group -Zxz --build "$pkg" "$deb" >/dev/null
echo "$deb"
