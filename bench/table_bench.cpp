// Appending records to the working table through the insert statement, as a conversion does.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <vector>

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

// Field indexes of the parameters, as a conversion run takes them from the query.
struct Fields {
  int org, regmark, vin, power, maxmassa, regdoc;
  explicit Fields(TConverter& conv) {
    TADOQuery& q = conv.ADOQuery;
    const std::vector<int> of = q.FieldOfParam();
    const auto field = [&](const char* name) {
      return of[static_cast<std::size_t>(q.Parameters.FindParam(name) - &q.Parameters[0])];
    };
    org = field("ORG");
    regmark = field("REGMARK");
    vin = field("VIN");
    power = field("POWER");
    maxmassa = field("MAXMASSA");
    regdoc = field("REGDOC");
  }
};

// Building records with the query's record builder, without the table: the part of a
// conversion that runs on several threads.
void BM_BuildRecords(benchmark::State& state) {
  const auto dir = std::filesystem::temp_directory_path() / "converter-bench-build";
  std::filesystem::create_directories(dir);
  TConverter conv;
  conv.AppDir = dir.string() + "/";
  conv.SetConnection();
  conv.CreateTempTable();
  const Fields f(conv);
  dbf::RecordBuilder builder = conv.ADOQuery.Builder();
  std::vector<char> records(builder.RecordLength() * 2048);
  const std::string org = text::Utf8ToAnsi("ООО «Автотранспортное предприятие № 3»");
  const std::string regdoc = text::Utf8ToAnsi("Талон регистрации");
  for (auto _ : state) {
    for (std::size_t i = 0; i < 2048; ++i) {
      builder.Begin(records.data() + i * builder.RecordLength());
      builder.SetText(f.org, org);
      builder.SetText(f.regmark, "A123BC77");
      builder.SetText(f.vin, "XTA210930Y2696385");
      builder.SetNumber(f.power, 75.0 + static_cast<double>(i % 100));
      builder.SetNumber(f.maxmassa, 1500.0);
      builder.SetText(f.regdoc, regdoc);
    }
    benchmark::DoNotOptimize(records.data());
  }
  state.SetItemsProcessed(state.iterations() * 2048);
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_BuildRecords);

// Appending records built beforehand in blocks of 2,048, as a conversion run's writing thread
// does, then publishing: the part of a conversion that runs on one thread.
void BM_AppendBlocks(benchmark::State& state) {
  const auto dir = std::filesystem::temp_directory_path() / "converter-bench-blocks";
  std::filesystem::create_directories(dir);
  TConverter conv;
  conv.AppDir = dir.string() + "/";
  conv.DstFileName = (dir / "out.dbf").string();
  conv.SetConnection();
  conv.CreateTempTable();
  const Fields f(conv);
  dbf::RecordBuilder builder = conv.ADOQuery.Builder();
  const std::size_t length = builder.RecordLength();
  constexpr std::size_t kBlock = 2048;
  std::vector<char> records(length * kBlock);
  for (std::size_t i = 0; i < kBlock; ++i) {
    builder.Begin(records.data() + i * length);
    builder.SetText(f.vin, "XTA210930Y2696385");
  }
  for (auto _ : state) {
    conv.CreateTempTable();
    conv.ADOQuery.FieldOfParam();
    for (std::size_t left = static_cast<std::size_t>(state.range(0)); left > 0;) {
      const std::size_t n = std::min(left, kBlock);
      std::size_t appended = 0;
      conv.ADOQuery.AppendRecords(records.data(), n, appended);
      left -= n;
    }
    conv.PublishTable();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_AppendBlocks)->Arg(65535)->Unit(benchmark::kMillisecond);

}  // namespace
