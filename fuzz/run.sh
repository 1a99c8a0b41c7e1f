#!/usr/bin/env bash
# Builds the libFuzzer targets (the fuzz preset: clang, ASan + UBSan) and runs one of them.
#   fuzz/run.sh SECONDS [JOBS] [TARGET]      TARGET defaults to xls_reader_fuzzer
# Targets: xls_reader_fuzzer (the .xls reader), workbook_fuzzer (any workbook file: compound
# file, ZIP, XML), xml_part_fuzzer (one XML part inside a fixed workbook package).
# Seeds: the target's fixtures in tests/data and ../shared's real-world samples (if present).
# New inputs go to build-fuzz/corpus-TARGET; crashes, and inputs that take longer than
# FUZZ_TIMEOUT seconds (2 unless set: every reader is linear in its input, so a slow input is a
# fault), to build-fuzz/findings (fix, then keep the input as a fixture beside the others with
# a test naming the error it must give).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:?usage: fuzz/run.sh SECONDS [JOBS] [TARGET]}
jobs=${2:-1}
target=${3:-xls_reader_fuzzer}
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target "$target" >/dev/null
out=build-fuzz
mkdir -p "$out/corpus-$target" "$out/findings" "$out/seeds-$target"
case $target in
  xls_reader_fuzzer)
    cp tests/data/xls/*.xls "$out/seeds-$target/" 2>/dev/null || true
    if [ -d ../shared/xls-samples ]; then cp ../shared/xls-samples/*.xls "$out/seeds-$target/"; fi
    ;;
  workbook_fuzzer)
    cp tests/data/xls/*.xls tests/data/xls/*.xls[xb] tests/data/xls/*.ods "$out/seeds-$target/"
    if [ -d ../shared/workbook-samples ]; then
      cp ../shared/workbook-samples/*.xls[xm] ../shared/workbook-samples/*.ods "$out/seeds-$target/"
    fi
    ;;
  xml_part_fuzzer)
    # Each XML part of the fixtures and samples, behind the byte that says where it goes.
    tmp=$(mktemp -d)
    for f in tests/data/xls/*.xlsx tests/data/xls/*.ods ../shared/workbook-samples/*.xlsx \
      ../shared/workbook-samples/*.ods; do
      [ -f "$f" ] || continue
      base=$(basename "$f")
      unzip -qq -o "$f" xl/worksheets/sheet1.xml xl/sharedStrings.xml xl/styles.xml \
        xl/workbook.xml content.xml -d "$tmp/$base" 2>/dev/null || true
      for pair in 0:xl/worksheets/sheet1.xml 1:xl/sharedStrings.xml 2:xl/styles.xml \
        3:xl/workbook.xml 4:content.xml; do
        p=$tmp/$base/${pair#*:}
        if [ -f "$p" ] && [ "$(stat -c %s "$p")" -lt 200000 ]; then
          { printf "\\x0${pair%%:*}"; cat "$p"; } >"$out/seeds-$target/$base.${pair%%:*}"
        fi
      done
    done
    rm -rf "$tmp"
    ;;
esac
cd "$out"
"bin/$target" -max_total_time="$seconds" -max_len=262144 -timeout="${FUZZ_TIMEOUT:-2}" -rss_limit_mb=2048 \
  -jobs="$jobs" -workers="$jobs" -artifact_prefix=findings/ "corpus-$target" "seeds-$target"
