#!/usr/bin/env bash
# Cross-builds everything for Windows with MinGW-w64, 64-bit (build-win) and 32-bit
# (build-win32), and runs the tests of both under Wine, with a Russian locale so that the ANSI
# code page is 1251, on a virtual display (Xvfb) for the window's tests. The 32-bit tests need
# Debian's 32-bit Wine (wine32:i386) and a kernel that runs 32-bit programs; without them that
# build is made but not run, and nothing else is left out. Fails when any test fails. Installs
# nothing: scripts/deps.sh does.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
dir=$root/build-win
dir32=$root/build-win32
jobs=$(nproc)

for preset in windows windows-i686; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
done

wine=$(sed -n 's/^CONVERTER_WINE:FILEPATH=//p' "$dir/CMakeCache.txt")
[ -x "$wine" ] || { echo "test-windows: no Wine loader found (wine64)" >&2; exit 1; }
wine32=$(sed -n 's/^CONVERTER_WINE:FILEPATH=//p' "$dir32/CMakeCache.txt")
wineserver=$(dirname "$wine")/wineserver
[ -x "$wineserver" ] || wineserver=$(command -v wineserver)

# Wine takes its ANSI code page from the locale's name and the code page of Unix file names
# from the locale's charset, so the locale must really exist: build it into the build tree.
locales=$dir/locale
if [ ! -d "$locales/ru_RU.CP1251" ]; then
  mkdir -p "$locales"
  localedef -c -i ru_RU -f CP1251 "$locales/ru_RU.CP1251" || [ -d "$locales/ru_RU.CP1251" ]
fi

# Wine needs a display to make a window: a virtual one, which picks a free display number and
# writes it when it is ready.
xvfb_pid=
cleanup() {
  env "${winenv[@]}" "$wineserver" -k >/dev/null 2>&1 || true
  [ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null || true
}
trap cleanup EXIT
display_file=$(mktemp)
Xvfb -displayfd 3 -screen 0 1024x768x24 -dpi 96 -nolisten tcp 3>"$display_file" 2>/dev/null &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$display_file" ] && break; sleep 0.1; done
[ -s "$display_file" ] || { echo "test-windows: Xvfb did not start" >&2; exit 1; }
display=":$(cat "$display_file")"
rm -f "$display_file"

# Passed with env: this shell cannot load the locale it has not seen LOCPATH for. One 64-bit
# prefix serves both builds: it runs 32-bit programs too when 32-bit Wine is installed.
winenv=(WINEPREFIX="$dir/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  WINEARCH=win64 LOCPATH="$locales" LANG=ru_RU.CP1251 LC_ALL=ru_RU.CP1251
  CONVERTER_EXPECT_ACP=1251 DISPLAY="$display")

# A persistent server, its output detached so that it holds no pipe of ctest's; warmed once so
# that the first start (which creates the prefix, ~10 s) is not paid by a test.
# The server needs the prefix folder to exist.
mkdir -p "$dir/wineprefix"
env "${winenv[@]}" "$wineserver" -p </dev/null >/dev/null 2>&1
env "${winenv[@]}" "$wine" cmd /c exit </dev/null >/dev/null 2>&1
# Wine manages its windows itself, as there is no window manager on the virtual display: else
# it waits two seconds for one whenever a window goes.
env "${winenv[@]}" "$wine" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f \
  </dev/null >/dev/null 2>&1
# The window's font, as Windows has it: Debian's Wine finds its own Tahoma only in the prefix.
fonts=$dir/wineprefix/drive_c/windows/Fonts
for f in /usr/share/wine/fonts/tahoma.ttf /usr/share/wine/fonts/tahomabd.ttf; do
  [ ! -f "$f" ] || [ -f "$fonts/$(basename "$f")" ] || cp "$f" "$fonts/"
done

# The release artefacts from these builds: each build's installer test runs the installer of
# its architecture made here.
bash scripts/release.sh --no-build windows >/dev/null

# The i686 tests, the 32-bit installer's among them, need a kernel that runs 32-bit programs
# (some virtual machines' does not); everything else runs everywhere.
runs32=
[ -x "$wine32" ] && "$wine32" --version >/dev/null 2>&1 && runs32=1

echo "== Windows x86-64 under Wine"
# On a heavily loaded machine a 64-bit case under Wine has also failed once and passed on every
# rerun (three different cases in a day of runs, none reproduced in a loop): a case that fails
# gets one more try here too. The native and sanitizer runs retry nothing.
env "${winenv[@]}" ctest --test-dir "$dir" --no-tests=error --output-on-failure -j "$jobs" \
  --repeat until-pass:2
if [ -n "$runs32" ]; then
  echo "== Windows i686 under Wine"
  # Now and then (once in our first eight runs) a 32-bit test program under Wine 8 crashes as it
  # exits, after all its checks passed; a case that fails so gets one more try.
  env "${winenv[@]}" ctest --test-dir "$dir32" --no-tests=error --output-on-failure -j "$jobs" \
    --repeat until-pass:2
else
  echo "test-windows: no 32-bit Wine (wine32:i386) or no 32-bit support in this kernel:" \
    "the i686 build and the 32-bit installer are made but not tested; nothing else is left out" >&2
fi
