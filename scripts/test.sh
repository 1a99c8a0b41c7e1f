#!/usr/bin/env bash
# Checks the sources' format, then builds and runs every test twice: an optimised build, then
# one under AddressSanitizer and UndefinedBehaviorSanitizer (the presets release and asan); then
# the tests of the work done on several threads under ThreadSanitizer; then the Debian package's
# test; then the Windows cross-build's tests under Wine; then a minute of
# fuzzing over the three targets.
# Fails when any check or test fails or the fuzzer finds anything.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

# The sources follow .clang-format.
find src tests bench fuzz -name '*.cpp' -o -name '*.h' | xargs clang-format --dry-run --Werror
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
for preset in release asan; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs"
done
# Only the tests of what runs on several threads: the whole suite would take too long under
# ThreadSanitizer. Without address randomisation where the system lets it be turned off: GCC 12's
# ThreadSanitizer refuses the memory layout of kernels that randomise more of it.
cmake --preset tsan >/dev/null
cmake --build --preset tsan -j "$jobs"
norandom=(setarch "$(uname -m)" -R)
"${norandom[@]}" true 2>/dev/null || norandom=()
"${norandom[@]}" ctest --preset tsan -j "$jobs"
# The Debian package from the optimised build: lintian, installed, run as an ordinary user,
# removed.
bash scripts/test-deb.sh
bash scripts/test-windows.sh

# A short fuzzing run of every target, so that the harnesses keep building and finding nothing
# on what the fixtures already cover; long runs are fuzz/run.sh's.
for target in xls_reader_fuzzer workbook_fuzzer xml_part_fuzzer; do
  bash fuzz/run.sh "${FUZZ_SECONDS:-20}" 2 "$target"
done
