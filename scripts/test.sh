#!/usr/bin/env bash
# Checks the sources' format, then builds and runs every test twice: an optimised build, then
# one under AddressSanitizer and UndefinedBehaviorSanitizer; then the Windows cross-build's
# tests under Wine. Fails when any check or test fails.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

# The sources follow .clang-format.
find src tests bench fuzz -name '*.cpp' -o -name '*.h' | xargs clang-format --dry-run --Werror
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
for kind in release asan; do
  dir=build-$kind
  opts=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DCONVERTER_BENCH=OFF)
  [ "$kind" = asan ] && opts+=(-DCONVERTER_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug)
  cmake -S . -B "$dir" -G Ninja "${opts[@]}" >/dev/null
  cmake --build "$dir" -j "$jobs"
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir "$dir" --no-tests=error --output-on-failure -j "$jobs"
done
bash scripts/test-windows.sh
