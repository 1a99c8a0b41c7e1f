#!/usr/bin/env bash
# Photographs the real main window after one conversion run: a virtual X server (Xvfb), the
# window_demo program (the form, two paths typed in, ConvertBtn clicked, window left open) and
# ImageMagick's import. With --open-dialog it photographs the source's open dialog over the
# window instead; with --failures the failure list of a run on examples/register.xls, opened over
# the window after the run.
# The program runs in a Russian locale (LANG=ru_RU.UTF-8), as a clerk's would.
# Installs Xvfb and ImageMagick when they are missing (apt-get, as root).
# Usage: scripts/screenshot.sh [--open-dialog | --failures] [OUTPUT.png]
#   default build/screenshot.png, with --open-dialog build/open-dialog.png, with --failures
#   build/failures.png
# BUILD_DIR chooses the build directory (default build).
set -euo pipefail
cd "$(dirname "$0")/.."
mode=()
default_out=build/screenshot.png
screen=640x480x24
if [ "${1:-}" = --open-dialog ]; then
  mode=(--open-dialog)
  default_out=build/open-dialog.png
  screen=1024x768x24
  shift
elif [ "${1:-}" = --failures ]; then
  mode=(--failures)
  default_out=build/failures.png
  screen=1024x768x24
  shift
fi
out=$(realpath -m "${1:-$default_out}")
build=$(realpath -m "${BUILD_DIR:-build}")

need=()
command -v Xvfb >/dev/null || need+=(xvfb)
command -v import >/dev/null || need+=(imagemagick)
if ((${#need[@]})); then
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${need[@]}"
fi

[ -f "$build/CMakeCache.txt" ] || cmake -S . -B "$build" -G Ninja -DCONVERTER_BENCH=OFF >/dev/null
cmake --build "$build" --target window_demo >/dev/null

work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# A small register: three vehicles, the second with a power that is no number (a failed row).
/usr/bin/python3 - "$work/реестр.xls" <<'PY'
import sys
import xlwt

book = xlwt.Workbook(encoding="utf-8")
sheet = book.add_sheet("Реестр")
sheet.write(0, 1, "Реестр транспортных средств")
rows = [
    ("ООО «Ромашка»", "А123ВС", "77", "ВАЗ-21074", 2005, "XTA21074052123456", "белый", 75, 1460),
    ("ООО «Ромашка»", "В456ОР", "77", "ГАЗ-3302", 2010, "X96330200A0123456", "синий", "сто", 3500),
    ("ИП Петров", "Е789КХ", "50", "КамАЗ-5320", 1999, "XTC532000X1234567", "оранжевый", 210, 15300),
]
for i, (org, mark, region, model, year, vin, colour, power, mass) in enumerate(rows):
    r = 5 + i  # row 6 of the sheet
    for col, value in ((1, org), (2, mark), (3, region), (4, model), (5, year), (6, vin),
                       (13, colour), (16, power), (17, mass), (21, "легковой"), (22, "77АВ"),
                       (23, "123456")):
        sheet.write(r, col, value)
book.save(sys.argv[1])
PY

# The failure list is shown for the sample register, whose failed rows differ in kind.
[ "${mode[*]}" = --failures ] && cp examples/register.xls "$work/реестр.xls"

# Xvfb picks a free display and writes its number when it is ready.
Xvfb -displayfd 3 -screen 0 "$screen" -dpi 96 -nolisten tcp 3>"$work/display" 2>/dev/null &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(cat "$work/display")"

# From the register's folder, where the open dialog starts when no folder is remembered; with a
# store of its own, so that no folder of the user's is remembered.
(cd "$work" && CONVERTER_REGISTRY="$work/registry.reg" LANG=ru_RU.UTF-8 LC_ALL= \
  exec "$build/bin/window_demo" "${mode[@]}" "$work/реестр.xls" "$work/таблица.dbf") &
pids+=($!)
sleep 4  # the window shows, the run or the dialog starts after half a second

mkdir -p "$(dirname "$out")"
import -window root "$work/root.png"
# The X server's empty background is one colour: trimming it leaves the window.
convert "$work/root.png" -trim +repage "$out"
echo "$out"
