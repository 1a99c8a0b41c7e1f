// User folders of this test program's own: HOME with its XDG folders, and a runtime folder (on
// Windows %LOCALAPPDATA%), made afresh under the temporary folder and removed at the end. What
// the program keeps for its user there (the registry store, its own folder for the log and the
// working table, the window places, Qt's settings) is then never the real user's, and test
// programs that run at the same time (ctest runs each case as a process of its own) never see
// each other's. A test that needs other folders sets them itself.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "platform.h"
#include "support/testutil.h"

namespace testutil {

class OwnUserFolders {
 public:
  OwnUserFolders()
      : root_(std::filesystem::temp_directory_path() /
              ("converter-test-" + std::to_string(platform::ProcessId()) + "-user")) {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
#ifdef _WIN32
    const auto local = root_ / "AppData" / "Local";
    std::filesystem::create_directories(local);
    SetEnv("LOCALAPPDATA", local.string().c_str());
#else
    const auto runtime = root_ / "runtime";
    std::filesystem::create_directories(runtime);
    // As the system makes it: the user's alone.
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    SetEnv("HOME", root_.c_str());
    SetEnv("XDG_RUNTIME_DIR", runtime.c_str());
    // Their defaults lie in HOME.
    for (const char* name :
         {"XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
      SetEnv(name, nullptr);
#endif
    SetEnv("CONVERTER_REGISTRY", nullptr);  // the store in the XDG configuration folder
  }
  ~OwnUserFolders() {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  OwnUserFolders(const OwnUserFolders&) = delete;
  OwnUserFolders& operator=(const OwnUserFolders&) = delete;

 private:
  std::filesystem::path root_;
};

}  // namespace testutil
