#!/usr/bin/env bash
# Photographs the Windows window (converter.exe's form, 64-bit build) under Wine after one
# conversion run: a virtual X server (Xvfb), the win32_window_demo program (the form, two paths
# typed in, ConvertBtn clicked, window left open) and ImageMagick's import. Wine draws the title
# bar itself here, as there is no window manager. Needs the packages of scripts/deps.sh and
# ImageMagick (installed when missing, as root).
# Usage: scripts/screenshot-windows.sh [--standard-user] [--failures] [OUTPUT.png]
#   default build-win/screenshot.png, with --failures build-win/failures.png;
#   --standard-user: the window as a user runs it who may not change HKEY_LOCAL_MACHINE
#   (win32_window_demo_standard_user); --failures: the run's failure list is opened over the
#   window after the run
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
demo=win32_window_demo
mode=()
default_out=build-win/screenshot.png
while [ $# -gt 0 ]; do
  case $1 in
    --standard-user) demo=win32_window_demo_standard_user ;;
    --failures)
      mode=(--failures)
      default_out=build-win/failures.png
      ;;
    *) break ;;
  esac
  shift
done
out=${1:-$default_out}
dir=$root/build-win

command -v import >/dev/null || {
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends imagemagick
}
cmake --preset windows >/dev/null
cmake --build --preset windows --target "$demo" >/dev/null
wine=$(sed -n 's/^CONVERTER_WINE:FILEPATH=//p' "$dir/CMakeCache.txt")
wineserver=$(dirname "$wine")/wineserver

locales=$dir/locale
if [ ! -d "$locales/ru_RU.CP1251" ]; then
  mkdir -p "$locales"
  localedef -c -i ru_RU -f CP1251 "$locales/ru_RU.CP1251" || [ -d "$locales/ru_RU.CP1251" ]
fi

work=$(mktemp -d)
xvfb_pid=
winenv=()
cleanup() {
  ((${#winenv[@]})) && env "${winenv[@]}" "$wineserver" -k >/dev/null 2>&1
  [ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

Xvfb -displayfd 3 -screen 0 800x600x24 -dpi 96 -nolisten tcp 3>"$work/display" 2>/dev/null &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(cat "$work/display")"

# A prefix of its own, so that a test run's server is not disturbed.
prefix=$dir/wineprefix-screenshot
winenv=(WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win64
  LOCPATH="$locales" LANG=ru_RU.CP1251 LC_ALL=ru_RU.CP1251 DISPLAY="$DISPLAY")
mkdir -p "$prefix"
env "${winenv[@]}" "$wine" cmd /c exit </dev/null >/dev/null 2>&1
mkdir -p "$prefix/drive_c/windows/Fonts"
cp /usr/share/wine/fonts/tahoma*.ttf "$prefix/drive_c/windows/Fonts/" 2>/dev/null || true
env "${winenv[@]}" "$wine" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f \
  >/dev/null 2>&1

# The sample register under a Cyrillic name. Wine reads file names and arguments in the
# locale's charset, 1251 here, so both are given in it.
cp1251() { printf '%s' "$1" | iconv -f UTF-8 -t CP1251; }
winpath() { cp1251 "Z:$1" | tr / '\\'; }
cp examples/register.xls "$work/$(cp1251 реестр).xls"
env "${winenv[@]}" "$wine" "$dir/bin/$demo.exe" "${mode[@]}" \
  "$(winpath "$work/реестр.xls")" "$(winpath "$work/таблица.dbf")" </dev/null >/dev/null 2>&1 &
sleep 5  # the window shows, the run starts after half a second and ends well within this

mkdir -p "$(dirname "$out")"
import -window root "$work/root.png"
# The X server's empty background is one colour: trimming it leaves the window.
convert "$work/root.png" -trim +repage "$out"
echo "$out"
