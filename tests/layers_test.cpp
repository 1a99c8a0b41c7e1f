// The source tree keeps its layers: a file includes only its own folder and the layers below it,
// and only the platform layer (and the Windows window) knows which system it runs on.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "support/testutil.h"

namespace fs = std::filesystem;

namespace {

// Where a folder stands: its layer (lower first), and inside the reader, which is a house of
// rooms, its room (lower first; the reader's own folder, the entry point, above them all).
struct Place {
  int layer = -1;
  int room = 0;
};

Place PlaceOf(const std::string& folder) {
  static const std::map<std::string, int> layers = {
      {"base", 0}, {"dbf", 1}, {"reader", 1}, {"registry", 1}, {"conversion", 2}};
  static const std::map<std::string, int> rooms = {{"cells", 0}, {"container", 0}, {"crypto", 0},
                                                   {"xml", 1},   {"biff", 1},      {"ooxml", 2},
                                                   {"ods", 2}};
  if (const auto it = layers.find(folder); it != layers.end()) return {it->second, 3};
  if (folder.rfind("reader/", 0) == 0) {
    const auto it = rooms.find(folder.substr(7));
    return it == rooms.end() ? Place{} : Place{1, it->second};
  }
  return folder.rfind("frontends/", 0) == 0 ? Place{3, 0} : Place{};
}

// Whether a file in `from` may include one in `to` (another folder): a lower layer, or a lower
// room of its own layer's house; never a folder beside it.
bool MayInclude(const std::string& from, const std::string& to) {
  const Place f = PlaceOf(from), t = PlaceOf(to);
  if (t.layer != f.layer) return t.layer < f.layer;
  const auto house = [](const std::string& folder) { return folder.substr(0, folder.find('/')); };
  return house(from) == "reader" && house(to) == "reader" && t.room < f.room;
}

bool IsSource(const fs::path& p) {
  const std::string ext = p.extension().string();
  return ext == ".h" || ext == ".cpp" || ext == ".inc";
}

// Every include that points into another folder of the same or a higher layer, as
// "from/file.cpp -> to/file.h"; also files in folders that belong to no layer.
std::vector<std::string> LayerViolations(const fs::path& src) {
  std::map<std::string, std::string> folderOf;  // file name -> its folder, relative to src
  for (const auto& e : fs::recursive_directory_iterator(src))
    if (e.is_regular_file() && IsSource(e.path()))
      folderOf[e.path().filename().string()] =
          fs::relative(e.path().parent_path(), src).generic_string();

  static const std::regex include(R"(^\s*#\s*include\s*"([^"]+)\")");
  std::vector<std::string> bad;
  for (const auto& e : fs::recursive_directory_iterator(src)) {
    if (!e.is_regular_file() || !IsSource(e.path())) continue;
    const std::string from = fs::relative(e.path().parent_path(), src).generic_string();
    const std::string name = from + "/" + e.path().filename().string();
    if (PlaceOf(from).layer < 0) {
      bad.push_back(name + " is in no layer");
      continue;
    }
    std::ifstream in(e.path());
    for (std::string line; std::getline(in, line);) {
      std::smatch m;
      if (!std::regex_search(line, m, include)) continue;
      const auto target = folderOf.find(fs::path(m[1].str()).filename().string());
      if (target == folderOf.end() || target->second == from) continue;  // generated, system
      if (!MayInclude(from, target->second))
        bad.push_back(name + " -> " + target->second + "/" + m[1].str());
    }
  }
  return bad;
}

TEST(Layers, IncludesPointDownOnly) {
  const std::vector<std::string> bad = LayerViolations(fs::path(SOURCE_DIR) / "src");
  EXPECT_TRUE(bad.empty()) << ::testing::PrintToString(bad);
}

TEST(Layers, AnUpwardOrSidewaysIncludeIsFound) {
  testutil::TempDir dir;
  const auto put = [&](const std::string& file, const std::string& text) {
    fs::create_directories((dir.path / file).parent_path());
    testutil::WriteFile((dir.path / file).string(), text);
  };
  put("base/text.h", "#pragma once\n");
  put("base/log.cpp", "#include \"text.h\"\n#include \"converter.h\"\n");
  put("dbf/table.cpp", "#include \"text.h\"\n#include \"sheet.h\"\n");
  put("reader/cells/sheet.h", "#include <vector>\n");
  put("reader/cells/values.h", "#include \"zip.h\"\n");
  put("reader/container/zip.h", "#include \"sheet.h\"\n");
  put("reader/xml/xml.h", "#include \"zip.h\"\n#include \"ods.h\"\n");
  put("reader/ods/ods.h", "#include \"xml.h\"\n#include \"sheet.h\"\n");
  put("reader/open.h", "#include \"ods.h\"\n");
  put("conversion/converter.h", "#include \"sheet.h\"\n#include \"table.h\"\n");
  put("frontends/qt/form.cpp", "#include \"converter.h\"\n#include \"ui_form.h\"\n");
  put("extra/x.cpp", "");
  std::vector<std::string> bad = LayerViolations(dir.path);
  std::sort(bad.begin(), bad.end());
  const std::vector<std::string> want = {"base/log.cpp -> conversion/converter.h",
                                         "dbf/table.cpp -> reader/cells/sheet.h",
                                         "extra/x.cpp is in no layer",
                                         "reader/cells/values.h -> reader/container/zip.h",
                                         "reader/container/zip.h -> reader/cells/sheet.h",
                                         "reader/xml/xml.h -> reader/ods/ods.h"};
  EXPECT_EQ(bad, want);
}

// Which system the program runs on is the platform layer's business (and the Windows window's,
// which exists only there).
TEST(Layers, OnlyThePlatformLayerAsksForWindows) {
  const fs::path src = fs::path(SOURCE_DIR) / "src";
  std::vector<std::string> bad;
  for (const auto& e : fs::recursive_directory_iterator(src)) {
    if (!e.is_regular_file() || !IsSource(e.path())) continue;
    const std::string rel = fs::relative(e.path(), src).generic_string();
    if (rel.rfind("base/platform", 0) == 0 || rel.rfind("frontends/win32/", 0) == 0) continue;
    std::ifstream in(e.path());
    const std::string text{std::istreambuf_iterator<char>(in), {}};
    if (text.find("_WIN32") != std::string::npos) bad.push_back(rel);
  }
  EXPECT_TRUE(bad.empty()) << ::testing::PrintToString(bad);
}

}  // namespace
