#!/usr/bin/env bash
# Builds the program and converts the sample register: scripts/convert-sample.sh [DEST.dbf]
# (default: register.dbf in the current directory). Prints the outcome; exits as xls2dbf does.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dest=${1:-register.dbf}
cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCONVERTER_TESTS=OFF \
  -DCONVERTER_BENCH=OFF >/dev/null
cmake --build "$root/build" -j "$(nproc)" >/dev/null
"$root/build/bin/xls2dbf" "$root/examples/register.xls" "$dest"
echo "Таблица: $dest ($(stat -c %s "$dest") байт)" >&2
