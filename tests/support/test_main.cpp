// The entry of every test program but the window's: its cases run with user folders of their own.
#include <gtest/gtest.h>

#include "support/user_folders.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  const testutil::OwnUserFolders folders;
  return RUN_ALL_TESTS();
}
