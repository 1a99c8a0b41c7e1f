// End-to-end conversion of generated registers (scripts/make_register.py bench ROWS), as
// xls2dbf runs it: open, read 15 cells a row, append, publish.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "converter.h"

namespace fs = std::filesystem;

namespace {

// The register with `rows` rows, generated on first use into the build tree.
std::string Register(long rows) {
  const fs::path dir = fs::path(BENCH_DATA_DIR);
  fs::create_directories(dir);
  const fs::path file = dir / ("register-" + std::to_string(rows) + ".xls");
  if (!fs::exists(file)) {
    const std::string cmd = "/usr/bin/python3 " SOURCE_DIR "/scripts/make_register.py bench " +
                            std::to_string(rows) + " " + file.string();
    if (std::system(cmd.c_str()) != 0) return {};
  }
  return file.string();
}

void BM_Convert(benchmark::State& state) {
  const std::string src = Register(state.range(0));
  if (src.empty()) {
    state.SkipWithError("cannot generate the register (python3-xlwt?)");
    return;
  }
  const fs::path dir = fs::temp_directory_path() / "converter-bench-conversion";
  fs::create_directories(dir);
  TConverter conv;
  conv.AppDir = dir.string() + "/";
  conv.SrcFileName = src;
  conv.DstFileName = (dir / "out.dbf").string();
  conv.SetConnection();
  for (auto _ : state) {
    if (!conv.Convert() || conv.RowCount != state.range(0)) state.SkipWithError("run failed");
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  fs::remove_all(dir);
}
BENCHMARK(BM_Convert)->Arg(1000)->Arg(10000)->Arg(65530)->Unit(benchmark::kMillisecond);

}  // namespace
