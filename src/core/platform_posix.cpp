#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>

#include "platform.h"
#include "text.h"

namespace platform {

std::string ExecutablePath() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

int LastError() { return errno; }
void SetLastError(int code) { errno = code; }

std::string SystemErrorText(int code) {
  char buf[512];
  // The GNU strerror_r returns its text, which may not live in buf.
  const char* s = strerror_r(code, buf, sizeof buf);
  if (!s || !*s) return {};
  std::string t = text::Utf8ToAnsi(s);
  while (!t.empty() && (t.back() == '\r' || t.back() == '\n')) t.pop_back();
  return t;
}

LocalTime Now() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  tm t{};
  localtime_r(&ts.tv_sec, &t);
  return {t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour,
          t.tm_min,         t.tm_sec,     static_cast<int>(ts.tv_nsec / 1000000)};
}

std::uint64_t ProcessId() { return static_cast<std::uint64_t>(getpid()); }
std::uint64_t ThreadId() { return static_cast<std::uint64_t>(syscall(SYS_gettid)); }

bool FileExists(const std::string& path) {
  struct stat st{};
  return !path.empty() && stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool DirectoryExists(const std::string& path) {
  struct stat st{};
  return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool DeleteFile(const std::string& path) {
  struct stat st{};
  if (lstat(path.c_str(), &st) != 0) return false;
  if (S_ISDIR(st.st_mode)) {
    errno = EISDIR;
    return false;
  }
  if (access(path.c_str(), W_OK) != 0) return false;
  return unlink(path.c_str()) == 0;
}

namespace {

// Copies `from` to a new file beside `to`, flushed to disk; returns its name or "" (errno set).
std::string CopyBeside(const std::string& from, const std::string& to) {
  int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return {};
  std::string tmp = to + ".XXXXXX";
  int out = mkstemp(tmp.data());
  if (out < 0) {
    int e = errno;
    close(in);
    errno = e;
    return {};
  }
  char buf[1 << 16];
  bool ok = true;
  for (;;) {
    ssize_t n = read(in, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    for (ssize_t done = 0; ok && done < n;) {
      ssize_t w = write(out, buf + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) ok = false;
      else done += w;
    }
    if (!ok) break;
  }
  // mkstemp makes the file private; give it the mode a newly created file would have.
  const mode_t mask = umask(0);
  umask(mask);
  if (ok && (fchmod(out, 0666 & ~mask) != 0 || fsync(out) != 0)) ok = false;
  int e = errno;
  close(in);
  if (close(out) != 0) ok = false;
  if (!ok) {
    unlink(tmp.c_str());
    errno = e ? e : EIO;
    return {};
  }
  return tmp;
}

}  // namespace

bool ReplaceFile(const std::string& from, const std::string& to) {
  struct stat st{};
  if (lstat(to.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) {
      errno = S_ISDIR(st.st_mode) ? EISDIR : EPERM;
      return false;
    }
    if (access(to.c_str(), W_OK) != 0) return false;
  }
  if (rename(from.c_str(), to.c_str()) == 0) return true;
  if (errno != EXDEV) return false;
  std::string tmp = CopyBeside(from, to);
  if (tmp.empty()) return false;
  if (rename(tmp.c_str(), to.c_str()) != 0) {
    int e = errno;
    unlink(tmp.c_str());
    errno = e;
    return false;
  }
  unlink(from.c_str());
  return true;
}

}  // namespace platform
