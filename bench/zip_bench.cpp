// Inflating the large parts of the 65,530-row register saved as .xlsx and .ods (made by
// scripts/bench.sh in bench-data/), read a block at a time as the readers read them: the
// worksheet, the shared strings, the OpenDocument content.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "byte_source.h"
#include "inflate.h"
#include "zip_archive.h"

namespace {

void BM_InflatePart(benchmark::State& state, const char* file, const char* part) {
  const std::string path = std::string(BENCH_DATA_DIR "/") + file;
  xls::container::FileSource source;
  std::string error;
  if (!source.Open(path, error)) {
    state.SkipWithError(("cannot open " + path + " (scripts/bench.sh makes it)").c_str());
    return;
  }
  xls::container::ZipArchive zip(source);
  const xls::container::ZipEntry* entry = zip.Open().ok() ? zip.Find(part) : nullptr;
  if (!entry) {
    state.SkipWithError((path + ": no " + part).c_str());
    return;
  }
  std::vector<std::uint8_t> block(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    std::unique_ptr<xls::container::ChunkInput> in;
    if (!zip.OpenEntry(*entry, in, xls::container::ZipArchive::kStreamedPart).ok()) {
      state.SkipWithError("cannot open the part");
      return;
    }
    std::size_t got = 0;
    do {
      if (!in->Read(block, got).ok()) {
        state.SkipWithError("damaged part");
        return;
      }
    } while (got > 0);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * entry->size));
  state.SetLabel(xls::container::InflateLibrary());
}
BENCHMARK_CAPTURE(BM_InflatePart, xlsx_sheet, "register-65530.xlsx", "xl/worksheets/sheet1.xml")
    ->Arg(64 << 10)
    ->Arg(256 << 10)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_InflatePart, openpyxl_sheet, "register-65530-openpyxl.xlsx",
                  "xl/worksheets/sheet1.xml")
    ->Arg(256 << 10)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_InflatePart, xlsx_strings, "register-65530.xlsx", "xl/sharedStrings.xml")
    ->Arg(256 << 10)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_InflatePart, ods_content, "register-65530.ods", "content.xml")
    ->Arg(64 << 10)
    ->Arg(256 << 10)
    ->Unit(benchmark::kMillisecond);

}  // namespace
