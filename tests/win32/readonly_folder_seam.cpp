// Linked into a test build of converter.exe: its own folder counts as one that cannot be written,
// as a standard user finds Program Files. Wine lets every user write everywhere, so the refusal
// is made here; every other folder is probed for real.
#include <string>

#include "platform.h"
#include "work_folder.h"

namespace {

bool RefuseProgramFolder(const std::string& dir) {
  static const std::string program = platform::ExtractFilePath(platform::ExecutablePath());
  return dir != program && platform::DirectoryWritable(dir);
}

// Before the program entry: nothing has chosen a folder yet.
[[maybe_unused]] const bool installed = (workfolder::SetProbe(RefuseProgramFolder), true);

}  // namespace
