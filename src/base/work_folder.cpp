#include "work_folder.h"

#include <atomic>
#include <map>
#include <mutex>

#include "platform.h"

namespace workfolder {
namespace {

std::atomic<Probe> probe{nullptr};

std::string Decide(const std::string& programDir) {
  const Probe p = probe.load();
  const auto writable = [p](const std::string& dir) {
    return p ? p(dir) : platform::DirectoryWritable(dir);
  };
  if (!programDir.empty() && writable(programDir)) return programDir;
  const std::string user = platform::UserStateFolder();
  if (!user.empty() && writable(user)) return user;
  return programDir;
}

}  // namespace

std::string For(const std::string& exePath) {
  static std::mutex lock;
  static std::map<std::string, std::string> decided;
  const std::string programDir = platform::ExtractFilePath(exePath);
  // The probe must not change the last error a caller is about to log.
  const int error = platform::LastError();
  std::string folder;
  {
    const std::lock_guard<std::mutex> guard(lock);
    auto it = decided.find(programDir);
    if (it == decided.end()) it = decided.emplace(programDir, Decide(programDir)).first;
    folder = it->second;
  }
  platform::SetLastError(error);
  return folder;
}

void SetProbe(Probe p) {
  probe = p;
}

}  // namespace workfolder
