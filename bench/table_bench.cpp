// Appending records to the working table through the insert statement, as a conversion does.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "converter.h"
#include "text.h"

namespace {

void BM_Append(benchmark::State& state) {
  const auto dir = std::filesystem::temp_directory_path() / "converter-bench-table";
  std::filesystem::create_directories(dir);
  TConverter conv;
  conv.AppDir = dir.string() + "/";
  conv.DstFileName = (dir / "out.dbf").string();
  conv.SetConnection();
  const std::string org = text::Utf8ToAnsi("ООО «Автотранспортное предприятие № 3»");
  for (auto _ : state) {
    conv.CreateTempTable();
    conv.SetParam("REGDOC", text::Utf8ToAnsi("Талон регистрации"));
    conv.SetParam("ISORG", true);
    for (int i = 0; i < state.range(0); ++i) {
      conv.SetParam("ORG", org);
      conv.SetParam("REGMARK", std::string("A123BC77"));
      conv.SetParam("VIN", std::string("XTA210930Y2696385"));
      conv.SetParam("POWER", 75.0 + i % 100);
      conv.SetParam("MAXMASSA", 1500.0);
      conv.InsertRow();
    }
    conv.PublishTable();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_Append)->Arg(65535)->Unit(benchmark::kMillisecond);

}  // namespace
