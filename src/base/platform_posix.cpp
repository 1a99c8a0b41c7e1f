#include <dirent.h>
#include <fcntl.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>
#include <vector>

#include "platform.h"
#include "text.h"

namespace platform {

std::string ExecutablePath() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

int LastError() {
  return errno;
}
void SetLastError(int code) {
  errno = code;
}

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
  return {t.tm_year + 1900,
          t.tm_mon + 1,
          t.tm_mday,
          t.tm_hour,
          t.tm_min,
          t.tm_sec,
          static_cast<int>(ts.tv_nsec / 1000000)};
}

std::uint64_t ProcessId() {
  return static_cast<std::uint64_t>(getpid());
}
void ReleaseFreeMemory() {
#ifdef __GLIBC__
  // glibc keeps what threads freed in their arenas for reuse.
  malloc_trim(0);
#endif
}
std::uint64_t ThreadId() {
  return static_cast<std::uint64_t>(syscall(SYS_gettid));
}

std::uint64_t ProcessStartTime(std::uint64_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  const std::string stat{std::istreambuf_iterator<char>(f), {}};
  // The command name, in parentheses, may hold blanks and parentheses: fields count from the
  // last ')'. The start time is field 22, the 20th after it.
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(stat.substr(close + 1));
  std::string field;
  for (int i = 0; i < 20 && rest >> field; ++i) {
  }
  std::uint64_t start = 0;
  return rest && (std::istringstream(field) >> start) ? start : 0;
}

bool ProcessRunning(std::uint64_t pid, std::uint64_t startTime) {
  if (pid == 0 || pid > static_cast<std::uint64_t>(INT_MAX)) return false;
  const std::uint64_t start = ProcessStartTime(pid);
  if (start != 0) return start == startTime;
  // No /proc to read: whether the id is in use at all.
  return kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

std::FILE* OpenAppend(const std::string& path) {
  // O_APPEND makes each write land at the end in one piece. A FIFO at the name would block the
  // open until some reader came, and later writes whenever that reader stopped reading: it is
  // no log. (A device such as /dev/null is.)
  const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0666);
  if (fd < 0) return nullptr;
  struct stat st {};
  const bool pipe = fstat(fd, &st) != 0 || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode);
  if (pipe || fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
    const int e = pipe ? EINVAL : errno;
    close(fd);
    errno = e;
    return nullptr;
  }
  std::FILE* f = fdopen(fd, "ab");
  if (!f) close(fd);
  return f;
}

bool FileExists(const std::string& path) {
  struct stat st {};
  return !path.empty() && stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool DirectoryExists(const std::string& path) {
  struct stat st {};
  return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool DirectoryWritable(const std::string& dir) {
  std::string base = dir.empty() ? "./" : dir;
  if (base.back() != '/') base += '/';
  static std::atomic<unsigned> counter{0};
  // A name of its own, so that nothing else's file is touched; another one when it is taken.
  for (int i = 0; i < 100; ++i) {
    const std::string probe =
        base + ".konverter-bd-probe-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
    const int fd = open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      close(fd);
      unlink(probe.c_str());
      return true;
    }
    if (errno != EEXIST) return false;
  }
  return false;
}

namespace {

std::string HomeFolder() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  passwd entry{};
  passwd* found = nullptr;
  std::vector<char> buf(16384);
  if (getpwuid_r(getuid(), &entry, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir)
    return found->pw_dir;
  return {};
}

}  // namespace

const char kUserStateFolderName[] = "$XDG_STATE_HOME/konverter-bd (~/.local/state/konverter-bd)";

std::string UserStateFolder() {
  std::string base;
  // The XDG rules ignore a relative path.
  if (const char* state = std::getenv("XDG_STATE_HOME"); state && *state == '/') {
    base = state;
  } else {
    const std::string home = HomeFolder();
    if (home.empty() || home[0] != '/') return {};
    base = home + "/.local/state";
  }
  const std::string dir = base + "/konverter-bd";
  // The folders above it too, private to the user as the XDG rules ask of new ones.
  for (std::size_t end = dir.find('/', 1);; end = dir.find('/', end + 1)) {
    const std::string part = dir.substr(0, end);
    if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return {};
    if (end == std::string::npos) break;
  }
  return DirectoryExists(dir) ? dir + "/" : std::string();
}

FileKind KindOf(const std::string& path) {
  struct stat st {};
  if (path.empty() || stat(path.c_str(), &st) != 0) return FileKind::Missing;
  if (S_ISREG(st.st_mode)) return FileKind::Regular;
  return S_ISDIR(st.st_mode) ? FileKind::Directory : FileKind::Other;
}

bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa {
  }, sb{};
  if (a.empty() || b.empty() || stat(a.c_str(), &sa) != 0 || stat(b.c_str(), &sb) != 0)
    return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool DeleteFile(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return false;
  if (S_ISDIR(st.st_mode)) {
    errno = EISDIR;
    return false;
  }
  if (access(path.c_str(), W_OK) != 0) return false;
  return unlink(path.c_str()) == 0;
}

bool IsHeldElsewhere(int error) {
  return error == EWOULDBLOCK;
}

bool HeldOpen(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return false;
  // A write lock over the whole file meets every record lock another holder has in it, of
  // either kind; asking takes nothing.
  struct flock probe {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  bool held = fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
  // flock has no question: an exclusive lock taken and given back at once.
  if (!held) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0)
      flock(fd, LOCK_UN);
    else
      held = errno == EWOULDBLOCK;
  }
  close(fd);
  return held;
}

std::string PathToAnsi(const std::string& path) {
  return text::Utf8ToAnsi(path);
}

std::string PathToUtf8(const std::string& path) {
  return path;
}

void WriteText(std::FILE* to, const std::string& ansi) {
  std::fputs(text::AnsiToUtf8(ansi).c_str(), to);
}

// The environment's locale names are all there is; the coercion reads them itself.
std::optional<RegionalSettings> UserRegionalSettings() {
  return std::nullopt;
}

const bool kEmbedsResources = false;

std::span<const std::uint8_t> EmbeddedResource(const char*) {
  return {};
}

InputFile::~InputFile() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

bool InputFile::Open(const std::string& path, std::string& error) {
  // Without O_NONBLOCK a FIFO would block the open until a writer came; it is refused below.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    const int code = errno;
    error = std::strerror(code);
    errno = code;
    return false;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int code = errno;
    error = std::strerror(code);
    ::close(fd);
    errno = code;
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    error = "not a regular file";
    ::close(fd);
    errno = 0;
    return false;
  }
  handle_ = fd;
  size_ = static_cast<std::uint64_t>(st.st_size);
  return true;
}

bool InputFile::ReadAt(std::uint64_t offset, void* buffer, std::size_t n) {
  if (offset > size_ || n > size_ - offset) return false;
  auto* out = static_cast<char*>(buffer);
  std::size_t done = 0;
  while (done < n) {
    const ssize_t got =
        ::pread(static_cast<int>(handle_), out + done, n - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    done += static_cast<std::size_t>(got);
  }
  return true;
}

}  // namespace platform
