// Test entry for the window: one application object on Qt's offscreen platform, and a
// registry store of this process's own so that the form's start and exit touch no real one.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

#include "application.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  const std::filesystem::path store = std::filesystem::temp_directory_path() /
                                      ("converter-gui-tests-" + std::to_string(getpid()) + ".reg");
  setenv("CONVERTER_REGISTRY", store.c_str(), 1);
  int result;
  {
    TApplication app(argc, argv);
    result = RUN_ALL_TESTS();
  }
  std::filesystem::remove(store);
  return result;
}
