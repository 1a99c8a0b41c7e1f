// Test entry for the window: one application object on Qt's offscreen platform, and user
// folders of this process's own, so that the form's start and exit touch no real registry store,
// window place or Qt settings.
#include <gtest/gtest.h>

#include <cstdlib>

#include "application.h"
#include "support/user_folders.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  const testutil::OwnUserFolders folders;
  TApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
