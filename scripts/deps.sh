#!/usr/bin/env bash
# Installs what building and running need on Debian 12, and with "test" also what the tests
# need (run as root): scripts/deps.sh [run|test], default test.
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive
packages=(
  build-essential cmake ninja-build            # compiler and build
  qt6-base-dev libgl-dev                       # the window (Qt 6 Widgets)
  libisal-dev                                  # inflate for .xlsx and .ods, 3x zlib's speed
  zlib1g-dev                                   # inflate where ISA-L is not found; test oracle
  fonts-wine                                   # a Tahoma-metric font for the window
  qt6-translations-l10n                        # Qt's own texts (file dialogs) in Russian
)
[ "${1:-test}" = run ] || packages+=(
  libgtest-dev libbenchmark-dev                # tests and benchmarks
  clang-format                                 # the tests check the sources' format
  clang libclang-rt-14-dev unzip               # libFuzzer (the fuzz preset), its XML seeds
  python3-xlrd python3-xlwt                    # test oracle and fixture writer for workbooks
  python3-openpyxl python3-odf                 # oracles and writers for .xlsx and .ods
  g++-mingw-w64-x86-64-posix googletest        # Windows cross-build, GoogleTest from source
  g++-mingw-w64-i686-posix                     # and for 32-bit Windows
  libz-mingw-w64-dev                           # zlib for both Windows cross-builds
  wine64 wine32:i386 locales                   # Windows tests under Wine (both), in a 1251 locale
  xvfb                                         # a display for the Windows window's tests
  xdotool                                      # and real key presses on it
  nsis zip                                     # the Windows installer and the portable zip
  dpkg-dev lintian                             # the Debian package: made, checked
  desktop-file-utils man-db                    # and its menu entry and manual pages checked
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  # 32-bit Wine comes from Debian's i386 architecture.
  if printf '%s\n' "${missing[@]}" | grep -q ':i386$' &&
    ! dpkg --print-foreign-architectures | grep -qx i386; then
    dpkg --add-architecture i386
  fi
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
