// Reading the 65,530-row register saved as .xlsx (laid out as ours, and as python3-openpyxl
// writes it) and as .ods (made by scripts/bench.sh in
// bench-data/) into a sheet, with its large parts parsed in pieces on 1, 2, 4 and 8 threads.
#include <benchmark/benchmark.h>

#include <string>

#include "byte_source.h"
#include "open_workbook.h"

namespace {

void BM_ReadWorkbook(benchmark::State& state, const char* file) {
  const std::string path = std::string(BENCH_DATA_DIR "/") + file;
  const xls::ReadOptions options{.workers = static_cast<unsigned>(state.range(0))};
  std::size_t cells = 0;
  for (auto _ : state) {
    xls::FileSource source;
    std::string error;
    if (!source.Open(path, error)) {
      state.SkipWithError((path + ": " + error + " (made by scripts/bench.sh)").c_str());
      break;
    }
    xls::Sheet sheet;
    const xls::Status s = xls::ReadWorkbook(source, sheet, options);
    if (!s.ok()) {
      state.SkipWithError(s.message.c_str());
      break;
    }
    cells = sheet.CellCount();
  }
  state.counters["cells"] = static_cast<double>(cells);
}
// Threads as the argument; wall time, as the threads' work overlaps.
void OnThreads(benchmark::internal::Benchmark* b) {
  b->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
}
BENCHMARK_CAPTURE(BM_ReadWorkbook, xlsx, "register-65530.xlsx")->Apply(OnThreads);
BENCHMARK_CAPTURE(BM_ReadWorkbook, openpyxl_xlsx, "register-65530-openpyxl.xlsx")->Apply(OnThreads);
BENCHMARK_CAPTURE(BM_ReadWorkbook, ods, "register-65530.ods")->Apply(OnThreads);

}  // namespace
