// End-to-end conversion of generated registers (scripts/make_register.py bench ROWS, saved
// again as .xlsx and .ods by scripts/resave_workbook.py), as xls2dbf runs it: open, read 15
// cells a row, append, publish.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "converter.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kFormats[] = {".xls", ".xlsx", ".ods"};

// The register with `rows` rows in the format `format` (an index of kFormats), generated on
// first use into the build tree.
std::string Register(long rows, long format) {
  const fs::path dir = fs::path(BENCH_DATA_DIR);
  fs::create_directories(dir);
  const fs::path xls = dir / ("register-" + std::to_string(rows) + ".xls");
  if (!fs::exists(xls)) {
    const std::string cmd = "/usr/bin/python3 " SOURCE_DIR "/scripts/make_register.py bench " +
                            std::to_string(rows) + " " + xls.string();
    if (std::system(cmd.c_str()) != 0) return {};
  }
  fs::path file = xls;
  file.replace_extension(kFormats[format]);
  if (!fs::exists(file)) {
    const std::string cmd = "/usr/bin/python3 " SOURCE_DIR "/scripts/resave_workbook.py " +
                            xls.string() + " " + file.string();
    if (std::system(cmd.c_str()) != 0) return {};
  }
  return file.string();
}

// Third argument: the threads that build records (0: as many as the machine gives).
void BM_Convert(benchmark::State& state) {
  const std::string src = Register(state.range(0), state.range(1));
  if (src.empty()) {
    state.SkipWithError("cannot generate the register (python3-xlwt, -openpyxl, -odf?)");
    return;
  }
  const fs::path dir = fs::temp_directory_path() / "converter-bench-conversion";
  fs::create_directories(dir);
  TConverter conv;
  conv.AppDir = dir.string() + "/";
  conv.SrcFileName = src;
  conv.DstFileName = (dir / "out.dbf").string();
  conv.Workers = static_cast<unsigned>(state.range(2));
  conv.SetConnection();
  for (auto _ : state) {
    if (!conv.Convert() || conv.RowCount != state.range(0)) state.SkipWithError("run failed");
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  fs::remove_all(dir);
}
// Second argument: 0 .xls, 1 .xlsx, 2 .ods.
BENCHMARK(BM_Convert)
    ->Args({1000, 0, 0})
    ->Args({10000, 0, 0})
    ->Args({65530, 0, 0})
    ->Args({65530, 1, 0})
    ->Args({65530, 2, 0})
    ->Args({1000, 0, 1})
    ->Args({10000, 0, 1})
    ->Args({65530, 0, 1})
    ->Unit(benchmark::kMillisecond);

}  // namespace
