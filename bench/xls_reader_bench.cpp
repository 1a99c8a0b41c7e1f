// Opening a 65,535 × 24 workbook and reading every cell through the msexcel operations, plain
// and encrypted with Excel's default password; and opening alone, on one thread and on the
// machine's cores. The workbooks come from scripts/make_xls_bench_workbook.py
// [--default-password]; their paths are $XLS_BENCH_WORKBOOK and $XLS_BENCH_ENCRYPTED_WORKBOOK
// (default: xls_bench.xls and xls_bench_encrypted.xls in the working directory). Times are wall
// times: the reader works on several threads.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "msexcel.h"

namespace {

constexpr int kRows = 65535;
constexpr int kCols = 24;

std::string WorkbookPath(const char* variable = "XLS_BENCH_WORKBOOK",
                         const char* fallback = "xls_bench.xls") {
  const char* env = std::getenv(variable);
  return env ? env : fallback;
}

void BM_OpenAndReadEveryCell(benchmark::State& state, const char* variable, const char* fallback) {
  const std::string path = WorkbookPath(variable, fallback);
  std::size_t filled = 0;
  for (auto _ : state) {
    Variant app;
    ExcelStart(app);
    if (!ExcelOpen(app, path)) {
      state.SkipWithError(("cannot open " + path + ": " + ExcelLastError(app) +
                           " (make it with scripts/make_xls_bench_workbook.py)")
                              .c_str());
      break;
    }
    filled = 0;
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c <= kCols; ++c) filled += ExcelGetCell(app, r, c).IsEmpty() ? 0 : 1;
    benchmark::DoNotOptimize(filled);
    ExcelClose(app);
    ExcelQuit(app);
  }
  state.counters["cells"] = static_cast<double>(filled);
}
BENCHMARK_CAPTURE(BM_OpenAndReadEveryCell, plain, "XLS_BENCH_WORKBOOK", "xls_bench.xls")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_OpenAndReadEveryCell, default_password, "XLS_BENCH_ENCRYPTED_WORKBOOK",
                  "xls_bench_encrypted.xls")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// ExcelOpen alone; the argument is the number of threads (0: as many as the machine gives).
void BM_Open(benchmark::State& state, const char* variable, const char* fallback) {
  const std::string path = WorkbookPath(variable, fallback);
  const auto workers = static_cast<unsigned>(state.range(0));
  for (auto _ : state) {
    Variant app;
    ExcelStart(app);
    if (!ExcelOpen(app, path, {.workers = workers})) {
      state.SkipWithError(("cannot open " + path + ": " + ExcelLastError(app)).c_str());
      break;
    }
    ExcelClose(app);
    ExcelQuit(app);
  }
}
BENCHMARK_CAPTURE(BM_Open, plain, "XLS_BENCH_WORKBOOK", "xls_bench.xls")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_Open, default_password, "XLS_BENCH_ENCRYPTED_WORKBOOK",
                  "xls_bench_encrypted.xls")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
// The 65,530-row register that scripts/bench.sh times as a whole conversion.
BENCHMARK_CAPTURE(BM_Open, register, "XLS_BENCH_REGISTER", "register-65530.xls")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_GetCell(benchmark::State& state) {
  Variant app;
  ExcelStart(app);
  if (!ExcelOpen(app, WorkbookPath())) {
    state.SkipWithError("cannot open the workbook");
    return;
  }
  int r = 1, c = 1;
  for (auto _ : state) {
    benchmark::DoNotOptimize(ExcelGetCell(app, r, c));
    if (++c > kCols) {
      c = 1;
      if (++r > kRows) r = 1;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GetCell);

}  // namespace
