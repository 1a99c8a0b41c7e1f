#!/usr/bin/env bash
# Makes the release artefacts in dist/, the version in their names:
#   converter-VERSION-win64-setup.exe  the per-user installer for 64-bit Windows (itself a 64-bit
#                                      program, with the 64-bit programs)
#   converter-VERSION-win32-setup.exe  the same for 32-bit Windows
#   converter-VERSION-win64.zip        portable: converter.exe, xls2dbf.exe and README.txt, 64-bit
#   converter-VERSION-win32.zip        the same, 32-bit
#   converter_VERSION_amd64.deb        the Debian package (scripts/make-deb.sh)
# from the builds that the tests test (build-win, build-win32; build-release), stripped of their
# debug information. Usage: scripts/release.sh [--no-build] [windows] [deb]: --no-build packages
# the builds as they are; without a kind, all. Needs the packages of scripts/deps.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=$(nproc)
declare -A build=([win64]=$root/build-win [win32]=$root/build-win32)
declare -A preset=([win64]=windows [win32]=windows-i686)
declare -A triple=([win64]=x86_64-w64-mingw32 [win32]=i686-w64-mingw32)

no_build=
kinds=()
for arg in "$@"; do
  case $arg in
    --no-build) no_build=1 ;;
    windows | deb) kinds+=("$arg") ;;
    *) echo "usage: scripts/release.sh [--no-build] [windows] [deb]" >&2; exit 2 ;;
  esac
done
((${#kinds[@]})) || kinds=(windows deb)
wants() { printf '%s\n' "${kinds[@]}" | grep -qx "$1"; }
dist=$root/dist

if wants deb; then
  if [ -z "$no_build" ]; then
    cmake --preset release >/dev/null
    cmake --build --preset release -j "$jobs" --target converter xls2dbf
  fi
  bash scripts/make-deb.sh "$root/build-release" "$dist"
fi
wants windows || exit 0

if [ -z "$no_build" ]; then
  for arch in win64 win32; do
    cmake --preset "${preset[$arch]}" >/dev/null
    cmake --build --preset "${preset[$arch]}" -j "$jobs" --target converter xls2dbf
  done
fi
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "${build[win64]}/CMakeCache.txt")
[ -n "$version" ] || { echo "release: no configured build in ${build[win64]}" >&2; exit 1; }

stage=$dist/stage
rm -rf "$stage"
mkdir -p "$stage"
# The README for Windows users: UTF-8 with a byte-order mark, so that Notepad reads it right on
# every Windows, and CR LF line ends.
sed 's/$/\r/' packaging/windows/README.txt | { printf '\xEF\xBB\xBF'; cat; } >"$stage/README.txt"

for arch in win64 win32; do
  name=converter-$version-$arch
  mkdir -p "$stage/$name"
  for exe in converter xls2dbf; do
    "${triple[$arch]}-strip" -o "$stage/$name/$exe.exe" "${build[$arch]}/bin/$exe.exe"
  done
  cp "$stage/README.txt" "$stage/$name/"
  rm -f "$dist/$name.zip"
  (cd "$stage" && zip -qr -X "$dist/$name.zip" "$name")
  makensis -V2 -INPUTCHARSET UTF8 -DARCH="$arch" -DVERSION="$version" -DBIN="$stage/$name" \
    -DREADME="$stage/README.txt" -DICON="$root/res/converter.ico" \
    -DOUTFILE="$dist/$name-setup.exe" packaging/windows/installer.nsi
done
rm -rf "$stage"
ls -l "$dist"/converter-"$version"-*
