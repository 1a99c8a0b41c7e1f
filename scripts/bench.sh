#!/usr/bin/env bash
# Builds optimised and prints, in one run, whole xls2dbf processes side by side with the floor of
# the same job (reading the input; writing the table's size unsynced, and synced as a table that
# must survive a crash is) and with a python3-xlrd script, on the benchmark register as .xls
# (1,000 and 65,530 rows), as .xlsx laid out as ours are and as python3-openpyxl writes it, and
# as .ods (1,000, 65,530 and 1,048,576 rows), with peak memory; then the Windows build's
# xls2dbf.exe under Wine against the Linux build on the same files, where MinGW-w64 and Wine are
# installed. The registers are made once into a folder outside the source tree (the 1,048,576-row
# ones take a few minutes the first time).
#   scripts/bench.sh [ROUNDS]   ROUNDS of the comparison, default 7 (3 for the largest registers)
# Environment: BENCH_DATA the folder of the registers (default $TMPDIR/converter-bench);
# BENCH_ROWS the registers' rows (default "1000 65530 1048576"; an .xls is made for those of up
# to 65,530 rows); BENCH_MICRO=1 also runs the in-process benchmarks of bench/; BENCH_NO_WINE=1 leaves Wine out;
# JOBS the build's parallel jobs (default: every processor).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
rounds=${1:-7}
jobs=${JOBS:-$(nproc)}
cmake --preset bench >/dev/null
cmake --build --preset bench -j "$jobs" >/dev/null
data=${BENCH_DATA:-${TMPDIR:-/tmp}/converter-bench}
mkdir -p "$data"

# Each register is made under a temporary name and renamed when whole.
generate() {
  local out=$1
  shift
  [ -f "$out" ] && return
  local part=$out.part.${out##*.}
  "$@" "$part"
  mv "$part" "$out"
}
registers=()
sizes=${BENCH_ROWS:-1000 65530 1048576}
for rows in $sizes; do
  [ "$rows" -le 65530 ] || continue
  generate "$data/register-$rows.xls" /usr/bin/python3 scripts/make_register.py bench "$rows"
  registers+=("$rows=$data/register-$rows.xls")
done
for rows in $sizes; do
  generate "$data/register-$rows.xlsx" /usr/bin/python3 scripts/make_bench_workbook.py "$rows"
  generate "$data/register-$rows-openpyxl.xlsx" \
    /usr/bin/python3 scripts/make_bench_workbook.py --openpyxl "$rows"
  generate "$data/register-$rows.ods" /usr/bin/python3 scripts/make_bench_workbook.py "$rows"
  registers+=("$rows=$data/register-$rows.xlsx" "$rows=$data/register-$rows-openpyxl.xlsx"
    "$rows=$data/register-$rows.ods")
done

if [ -n "${BENCH_MICRO:-}" ]; then
  micro=build-bench/bench-data
  mkdir -p "$micro"
  export XLS_BENCH_WORKBOOK=$micro/xls_bench.xls
  [ -f "$XLS_BENCH_WORKBOOK" ] || /usr/bin/python3 scripts/make_xls_bench_workbook.py "$XLS_BENCH_WORKBOOK"
  export XLS_BENCH_ENCRYPTED_WORKBOOK=$micro/xls_bench_encrypted.xls
  [ -f "$XLS_BENCH_ENCRYPTED_WORKBOOK" ] ||
    /usr/bin/python3 scripts/make_xls_bench_workbook.py --default-password "$XLS_BENCH_ENCRYPTED_WORKBOOK"
  big=$micro/register-65530
  [ -f "$big.xls" ] || cp "$data/register-65530.xls" "$big.xls"
  for ext in xlsx ods; do
    [ -f "$big.$ext" ] || /usr/bin/python3 scripts/resave_workbook.py "$big.xls" "$big.$ext"
  done
  [ -f "$big-openpyxl.xlsx" ] || cp "$data/register-65530-openpyxl.xlsx" "$big-openpyxl.xlsx"
  export XLS_BENCH_REGISTER=$big.xls
  for b in build-bench/bin/*_bench; do "$b"; done
fi

options=()
/usr/bin/python3 -c "import xlrd" 2>/dev/null && options+=(--xlrd bench/xlrd_convert.py res/tempdbf.dbf)

# The Windows build under Wine, as scripts/test-windows.sh runs it (a Russian locale, one
# persistent server), started through a wrapper that passes the paths as Wine names them.
wine_server=
stop_wine() {
  [ -z "$wine_server" ] || env "${winenv[@]}" "$wine_server" -k >/dev/null 2>&1 || true
}
trap stop_wine EXIT
if [ -z "${BENCH_NO_WINE:-}" ] && command -v x86_64-w64-mingw32-g++ >/dev/null; then
  win=$root/build-win
  cmake --preset windows >/dev/null
  cmake --build --preset windows --target xls2dbf -j "$jobs" >/dev/null
  wine=$(sed -n 's/^CONVERTER_WINE:FILEPATH=//p' "$win/CMakeCache.txt")
  if [ -x "$wine" ]; then
    locales=$win/locale
    if [ ! -d "$locales/ru_RU.CP1251" ]; then
      mkdir -p "$locales"
      localedef -c -i ru_RU -f CP1251 "$locales/ru_RU.CP1251" || [ -d "$locales/ru_RU.CP1251" ]
    fi
    winenv=(WINEPREFIX="$win/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
      WINEARCH=win64 LOCPATH="$locales" LANG=ru_RU.CP1251 LC_ALL=ru_RU.CP1251)
    wine_server=$(dirname "$wine")/wineserver
    [ -x "$wine_server" ] || wine_server=$(command -v wineserver)
    mkdir -p "$win/wineprefix"
    env "${winenv[@]}" "$wine_server" -p </dev/null >/dev/null 2>&1
    env "${winenv[@]}" "$wine" cmd /c exit </dev/null >/dev/null 2>&1
    wrapper=$win/xls2dbf-wine
    {
      echo '#!/usr/bin/env bash'
      echo 'args=()'
      echo 'for a in "$@"; do [[ $a == /* ]] && a="Z:${a//\//\\}"; args+=("$a"); done'
      printf 'exec env'
      printf ' %q' "${winenv[@]}" "$wine" "$win/bin/xls2dbf.exe"
      echo ' "${args[@]}"'
    } >"$wrapper"
    chmod +x "$wrapper"
    options+=(--wine "$wrapper")
  else
    echo "bench: no Wine loader found; the Windows build is left out" >&2
  fi
fi

build-bench/bin/process_compare build-bench/bin/xls2dbf --rounds "$rounds" "${options[@]}" \
  "${registers[@]}"
if command -v ogr2ogr >/dev/null; then
  out=$(mktemp -d)
  /usr/bin/time -f "ogr2ogr, the 65,530-row .xlsx to a .dbf: %e s wall, %M KB peak" \
    ogr2ogr -f "ESRI Shapefile" "$out/register.dbf" "$data/register-65530.xlsx" 2>&1 | tail -1
  rm -rf "$out"
fi
