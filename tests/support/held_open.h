// A file that another program has open the way an editor or viewer holds one: on Windows a
// handle that shares reading only (as Excel opens a table), elsewhere another process holding
// a lock on it (as LibreOffice does), of the kind asked for.
#pragma once

#include <string>

#ifdef _WIN32
#include "support/windows_h.h"
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace testutil {

class HeldOpen {
 public:
  enum class Lock { Record, RecordRange, OpenFileDescription, Flock };

  explicit HeldOpen(const std::string& path, Lock lock = Lock::Record) {
#ifdef _WIN32
    static_cast<void>(lock);
    handle_ = ::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
    held_ = handle_ != INVALID_HANDLE_VALUE;
#else
    int ready[2];
    if (pipe(ready) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      // Only what a child of a threaded process may call.
      close(ready[0]);
      const int fd = open(path.c_str(), O_RDWR);
      struct flock l {};
      l.l_whence = SEEK_SET;
      l.l_type = lock == Lock::RecordRange ? F_RDLCK : F_WRLCK;
      if (lock == Lock::RecordRange) l.l_start = 100, l.l_len = 1;
      const bool locked =
          fd >= 0 && (lock == Lock::Flock                 ? flock(fd, LOCK_SH) == 0
                      : lock == Lock::OpenFileDescription ? fcntl(fd, F_OFD_SETLK, &l) == 0
                                                          : fcntl(fd, F_SETLK, &l) == 0);
      if (!locked || write(ready[1], "1", 1) != 1) _exit(1);
      for (;;) pause();
    }
    close(ready[1]);
    char c = 0;
    held_ = pid_ > 0 && read(ready[0], &c, 1) == 1;
    close(ready[0]);
#endif
  }
  ~HeldOpen() {
    Release();
  }
  HeldOpen(const HeldOpen&) = delete;
  HeldOpen& operator=(const HeldOpen&) = delete;

  bool held() const {
    return held_;
  }

  // The other program lets go: it closes the file, or ends.
  void Release() {
#ifdef _WIN32
    if (handle_ != INVALID_HANDLE_VALUE) ::CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
#else
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
#endif
    held_ = false;
  }

 private:
  bool held_ = false;
#ifdef _WIN32
  HANDLE handle_ = INVALID_HANDLE_VALUE;
#else
  pid_t pid_ = -1;
#endif
};

}  // namespace testutil
