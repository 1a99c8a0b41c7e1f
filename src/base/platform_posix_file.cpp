// platform::File and ReplaceFile: the table being written, and its publishing under its final
// name (across file systems too).
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform.h"
#include "text.h"

namespace platform {
namespace {

// The name still refers to the open file: nobody removed or replaced it meanwhile.
bool SameFile(int fd, const std::string& path) {
  struct stat a {
  }, b{};
  return fstat(fd, &a) == 0 && lstat(path.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
         a.st_ino == b.st_ino;
}

// Takes the lock that marks a file as held; the system drops it when the holder closes the
// file or dies.
bool LockNow(int fd) {
  return flock(fd, LOCK_EX | LOCK_NB) == 0;
}

std::string DirectoryOf(const std::string& path) {
  const std::string dir = ExtractFilePath(path);
  return dir.empty() ? std::string("./") : dir;
}

void SyncDirectory(const std::string& dir) {
  const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);  // some file systems cannot sync a directory; the rename itself has happened
  close(fd);
}

// The file a path names after following symbolic links; a dangling link gives the missing
// file it points to.
bool FollowLinks(const std::string& path, std::string& out) {
  std::string p = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
      out = p;
      return true;
    }
    char buf[PATH_MAX];
    const ssize_t n = readlink(p.c_str(), buf, sizeof buf);
    if (n <= 0) return false;
    const std::string link(buf, static_cast<std::size_t>(n));
    p = link.front() == '/' ? link : ExtractFilePath(p) + link;
  }
  errno = ELOOP;
  return false;
}

// Gives the file the owner and group of `like` where the process may (only a privileged one may
// give a file away).
void GiveAway(int fd, const struct stat& like) {
  const int given = fchown(fd, like.st_uid, like.st_gid);
  static_cast<void>(given);
}

// Copies on their way across file systems are named "." + the destination's name + this +
// six characters, and locked while their writer lives.
constexpr std::string_view kCopyMarker = ".converter-";

bool IsCopyName(std::string_view name) {
  const auto at = name.rfind(kCopyMarker);
  return name.size() > 1 && name.front() == '.' && at != std::string_view::npos &&
         at + kCopyMarker.size() + 6 == name.size();
}

// Removes the copies that killed processes of ours left in `dir`: our name, our user, and a
// lock nobody holds any more.
void RemoveLeftovers(const std::string& dir) {
  DIR* d = opendir(dir.c_str());
  if (!d) return;
  while (const dirent* e = readdir(d)) {
    if (!IsCopyName(e->d_name)) continue;
    const std::string path = dir + e->d_name;
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) continue;
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) continue;
    if (LockNow(fd) && SameFile(fd, path)) unlink(path.c_str());
    close(fd);
  }
  closedir(d);
}

// Copies the open file `in` to a new locked file beside `to` with the given mode and owner,
// flushed to disk; returns its descriptor and name, or -1 (errno set).
int CopyBeside(int in, const std::string& to, const struct stat* like, std::string& name) {
  const std::string dir = ExtractFilePath(to);
  const std::string base = to.substr(dir.size());
  int out = -1;
  for (int attempt = 0; out < 0 && attempt < 100; ++attempt) {
    name = dir + "." + base + std::string(kCopyMarker) + "XXXXXX";
    out = mkostemp(name.data(), O_CLOEXEC);
    if (out < 0) return -1;
    // Locked before anyone can take it for a leftover; one who already did removed the name.
    if (flock(out, LOCK_EX) != 0 || !SameFile(out, name)) {
      close(out);
      out = -1;
    }
  }
  if (out < 0) {
    errno = EEXIST;
    return -1;
  }
  char buf[1 << 16];
  bool ok = true;
  for (off_t at = 0; ok;) {
    const ssize_t n = pread(in, buf, sizeof buf, at);
    if (n == 0) break;
    if (n < 0) {
      ok = errno == EINTR;
      continue;
    }
    for (ssize_t done = 0; ok && done < n;) {
      const ssize_t w = write(out, buf + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0)
        ok = false;
      else
        done += w;
    }
    at += n;
  }
  if (ok) {
    // mkostemp makes the file private; give it the mode of the file it replaces, or the one a
    // newly created file would have.
    mode_t mode = 0;
    if (like) {
      mode = like->st_mode & 07777;
    } else {
      const mode_t mask = umask(0);
      umask(mask);
      mode = 0666 & ~mask;
    }
    ok = fchmod(out, mode) == 0;
    if (ok && like) GiveAway(out, *like);
    ok = ok && fsync(out) == 0;
  }
  if (!ok) {
    const int e = errno ? errno : EIO;
    unlink(name.c_str());
    close(out);
    errno = e;
    return -1;
  }
  return out;
}

}  // namespace

bool ReplaceFile(const std::string& from, const std::string& to) {
  File f;
  return f.Open(from) && f.PublishAs(to);
}

bool File::Open(const std::string& path) {
  Close();
  const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const int e = S_ISDIR(st.st_mode) ? EISDIR : S_ISREG(st.st_mode) ? errno : EINVAL;
    close(fd);
    errno = e;
    return false;
  }
  handle_ = fd;
  path_ = path;
  return true;
}

bool File::CreateExclusive(const std::string& path, int waitMs) {
  Close();
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(waitMs);
  for (int attempt = 0;; ++attempt) {
    // Whatever goes wrong between two holders, it cannot go on past the wait.
    if (attempt > 100 && Clock::now() > deadline) {
      errno = EWOULDBLOCK;
      return false;
    }
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) {
      // Another run may have taken the new file for a stale one between the two calls.
      if (LockNow(fd) && SameFile(fd, path)) {
        handle_ = fd;
        path_ = path;
        return true;
      }
      close(fd);
      continue;
    }
    if (errno != EEXIST) return false;
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) continue;  // gone meanwhile
    if (S_ISDIR(st.st_mode)) {
      errno = EISDIR;
      return false;
    }
    if (!S_ISREG(st.st_mode)) {
      // A link is removed, not followed; so is a FIFO or socket in the way.
      if (unlink(path.c_str()) != 0 && errno != ENOENT) return false;
      continue;
    }
    if (access(path.c_str(), W_OK) != 0) return false;
    const int old = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (old < 0) {
      if (errno == ENOENT || errno == ELOOP) continue;
      return false;
    }
    if (LockNow(old)) {
      // Nobody holds it: a stale one, ours to remove while we hold its lock.
      if (SameFile(old, path)) unlink(path.c_str());
      close(old);
      continue;
    }
    const int e = errno;
    close(old);
    if (e != EWOULDBLOCK) {
      errno = e;
      return false;
    }
    if (Clock::now() >= deadline) {
      errno = EWOULDBLOCK;
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

bool File::Close() {
  bool ok = true;
  if (handle_ != kNone) ok = close(static_cast<int>(handle_)) == 0;
  handle_ = kNone;
  path_.clear();
  return ok;
}

bool File::ReadAt(std::uint64_t offset, void* buffer, std::size_t n) {
  auto* p = static_cast<char*>(buffer);
  while (n > 0) {
    const ssize_t r = pread(static_cast<int>(handle_), p, n, static_cast<off_t>(offset));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      if (r == 0) errno = EIO;  // the file is shorter than its header says
      return false;
    }
    p += r;
    n -= static_cast<std::size_t>(r);
    offset += static_cast<std::uint64_t>(r);
  }
  return true;
}

bool File::WriteAt(std::uint64_t offset, const void* buffer, std::size_t n) {
  const auto* p = static_cast<const char*>(buffer);
  while (n > 0) {
    const ssize_t w = pwrite(static_cast<int>(handle_), p, n, static_cast<off_t>(offset));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<std::size_t>(w);
    offset += static_cast<std::uint64_t>(w);
  }
  return true;
}

bool File::Resize(std::uint64_t size) {
  const int fd = static_cast<int>(handle_);
  const std::int64_t current = Size();
  if (current < 0) return false;
  if (size <= static_cast<std::uint64_t>(current))
    return ftruncate(fd, static_cast<off_t>(size)) == 0;
  // Where the file system cannot reserve space, write zeros.
  int e = posix_fallocate(fd, current, static_cast<off_t>(size) - current);
  if (e == EOPNOTSUPP || e == EINVAL) {
    static const std::vector<char> zeros(1 << 16);
    e = 0;
    for (std::uint64_t at = static_cast<std::uint64_t>(current); at < size && !e;) {
      const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(zeros.size(), size - at));
      if (!WriteAt(at, zeros.data(), n)) e = errno;
      at += n;
    }
  }
  if (e) {
    const int cut = ftruncate(fd, current);  // the failure to report is the first one
    static_cast<void>(cut);
    errno = e;
    return false;
  }
  return true;
}

bool File::Sync() {
  return fsync(static_cast<int>(handle_)) == 0;
}

bool File::SyncBesideWrites() {
  return true;
}

void File::StartWriteback(std::uint64_t offset, std::uint64_t n) {
  const int e = errno;
  sync_file_range(static_cast<int>(handle_), static_cast<off_t>(offset), static_cast<off_t>(n),
                  SYNC_FILE_RANGE_WRITE);
  errno = e;
}

std::int64_t File::Size() {
  struct stat st {};
  return fstat(static_cast<int>(handle_), &st) == 0 ? static_cast<std::int64_t>(st.st_size) : -1;
}

bool File::PublishAs(const std::string& to) {
  std::string target;
  if (!FollowLinks(to, target)) return false;
  struct stat old {};
  const bool exists = lstat(target.c_str(), &old) == 0;
  if (exists) {
    if (!S_ISREG(old.st_mode)) {
      errno = S_ISDIR(old.st_mode) ? EISDIR : EPERM;
      return false;
    }
    if (access(target.c_str(), W_OK) != 0) return false;
    if (HeldOpen(target)) {
      errno = EWOULDBLOCK;
      return false;
    }
  }
  const int fd = static_cast<int>(handle_);
  const std::string dir = DirectoryOf(target);
  RemoveLeftovers(dir);
  if (exists) {
    // The new table takes the old one's place for its readers too: same mode, same owner
    // where the process may give it away.
    if (fchmod(fd, old.st_mode & 07777) != 0) return false;
    GiveAway(fd, old);
  }
  if (rename(path_.c_str(), target.c_str()) == 0) {
    SyncDirectory(dir);
    path_ = target;
    return true;
  }
  if (errno != EXDEV) return false;
  std::string copy;
  const int out = CopyBeside(fd, target, exists ? &old : nullptr, copy);
  if (out < 0) return false;
  if (rename(copy.c_str(), target.c_str()) != 0) {
    const int e = errno;
    unlink(copy.c_str());
    close(out);
    errno = e;
    return false;
  }
  close(out);
  SyncDirectory(dir);
  unlink(path_.c_str());
  path_ = target;
  return true;
}

}  // namespace platform
