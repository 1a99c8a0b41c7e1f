#!/usr/bin/env bash
# Builds optimised, runs the benchmarks of bench/, then compares whole xls2dbf processes with the
# floor of the same job (reading the input, writing the output's size through a 64 KiB buffer)
# and with a python3-xlrd script, side by side in the same rounds; then the 65,530-row register
# saved as .xls, .xlsx and .ods side by side, and GDAL's ogr2ogr on the .xlsx when it is installed
# (gdal-bin: a comparison only, not a dependency of the project).
#   scripts/bench.sh [ROUNDS] — ROUNDS of the process comparison, default 11; BENCH_ONLY_PROCESS=1
#   skips the in-process benchmarks.
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-11}
cmake --preset bench >/dev/null
cmake --build --preset bench -j "$(nproc)" >/dev/null
data=build-bench/bench-data
mkdir -p "$data"
export XLS_BENCH_WORKBOOK=$data/xls_bench.xls
[ -f "$XLS_BENCH_WORKBOOK" ] || /usr/bin/python3 scripts/make_xls_bench_workbook.py "$XLS_BENCH_WORKBOOK"
export XLS_BENCH_ENCRYPTED_WORKBOOK=$data/xls_bench_encrypted.xls
[ -f "$XLS_BENCH_ENCRYPTED_WORKBOOK" ] ||
  /usr/bin/python3 scripts/make_xls_bench_workbook.py --default-password "$XLS_BENCH_ENCRYPTED_WORKBOOK"
registers=()
for rows in 1000 10000 65530; do
  f=$data/register-$rows.xls
  [ -f "$f" ] || /usr/bin/python3 scripts/make_register.py bench "$rows" "$f"
  registers+=("$rows=$f")
done
export XLS_BENCH_REGISTER=$data/register-65530.xls
if [ -z "${BENCH_ONLY_PROCESS:-}" ]; then
  for b in build-bench/bin/*_bench; do "$b"; done
fi
xlrd=()
/usr/bin/python3 -c "import xlrd" 2>/dev/null && xlrd=(--xlrd bench/xlrd_convert.py res/tempdbf.dbf)
build-bench/bin/process_compare build-bench/bin/xls2dbf --rounds "$rounds" "${xlrd[@]}" "${registers[@]}"

# The same register in each format (made by scripts/resave_workbook.py).
big=$data/register-65530
for ext in xlsx ods; do
  [ -f "$big.$ext" ] || /usr/bin/python3 scripts/resave_workbook.py "$big.xls" "$big.$ext"
done
echo "The 65,530-row register as .xls, .xlsx and .ods (in MB tells them apart):"
build-bench/bin/process_compare build-bench/bin/xls2dbf --rounds "$rounds" \
  "65530=$big.xls" "65530=$big.xlsx" "65530=$big.ods"
if command -v ogr2ogr >/dev/null; then
  out=$(mktemp -d)
  /usr/bin/time -f "ogr2ogr, the .xlsx to a .dbf: %e s wall, %M KB peak" \
    ogr2ogr -f "ESRI Shapefile" "$out/register.dbf" "$big.xlsx" 2>&1 | tail -1
  rm -rf "$out"
fi
