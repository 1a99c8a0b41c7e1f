// The registry back end where there is no system registry: one REGEDIT4 file (regfile.h) at
// $CONVERTER_REGISTRY, else $XDG_CONFIG_HOME/konverter-bd/registry.reg (~/.config by default).
//
// Every read reads the file afresh, as the registry is shared with other processes. Every change
// is a read-modify-write under an exclusive lock on "<store>.lock", ending in a new file written
// beside the store and put in its place as the table is published (platform::File::PublishAs:
// a rename, the folder synced, the store's mode and owner kept): readers never see half a file,
// and concurrent writers neither corrupt the file nor lose each other's values. A batch
// (TRegistryBatch) holds that lock for its life and makes all its changes with one such write. A
// missing file is an empty registry. A key that OpenKey creates is written to the file at once, as
// the system registry creates it. Rights that modify (see kKeyModifyRights) are granted only where
// the store can be rewritten: OpenKey with them rewrites the file unchanged to prove it; inside a
// batch, whose commit proves it, they are granted where the checks before the lock find nothing
// against it. A store that cannot be read or written is logged with its path and the cause, once
// for each cause in a row (the registry's own errors name only a value), or given to
// TRegistryReasons.
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <utility>

#include "dbg.h"
#include "platform.h"
#include "regfile.h"
#include "registry_backend.h"
#include "text.h"

namespace {

constexpr const char* kStoreVariable = "CONVERTER_REGISTRY";
constexpr const char* kConfigHomeVariable = "XDG_CONFIG_HOME";
constexpr const char* kStoreRelativePath = "konverter-bd/registry.reg";
constexpr const char* kLockSuffix = ".lock";
// The new store on its way; only the holder of the store's lock writes it.
constexpr const char* kNewSuffix = ".new";
constexpr mode_t kNewFileMode = 0666;

std::string HomeDirectory() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return {};
}

std::string StorePath() {
  if (const char* p = std::getenv(kStoreVariable); p && *p) return p;
  std::string config;
  // The XDG rules ignore a relative path.
  if (const char* x = std::getenv(kConfigHomeVariable); x && *x == '/')
    config = x;
  else
    config = HomeDirectory() + "/.config";
  return config + "/" + kStoreRelativePath;
}

// Follows a symbolic link at the store path, so that a rename replaces its target.
std::string ResolvedPath(const std::string& path) {
  std::error_code ec;
  const auto p = std::filesystem::weakly_canonical(path, ec);
  return ec ? path : p.string();
}

class TFd {
 public:
  explicit TFd(int fd) : fd_(fd) {}
  ~TFd() {
    if (fd_ >= 0) close(fd_);
  }
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;
  int Get() const { return fd_; }
  int Release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

const std::string kUnreadable = text::Utf8ToAnsi("хранилище реестра %s не читается: %s");
const std::string kUnwritable = text::Utf8ToAnsi("хранилище реестра %s не записывается: %s");
const std::string kNoRegistryFile =
    text::Utf8ToAnsi("это не файл реестра (REGEDIT4 или Windows Registry Editor Version 5.00)");

// Logs a failure of the store, unless the caller takes its reasons (TRegistryReasons); the same
// one again only after another.
void Report(const std::string& format, const std::string& path, const std::string& cause) {
  std::string reason = format;
  std::size_t at = 0;
  for (const std::string& arg : {platform::PathToAnsi(path), cause}) {
    at = reason.find("%s", at);
    if (at == std::string::npos) break;
    reason.replace(at, 2, arg);
    at += arg.size();
  }
  if (TRegistryReasons::Keep(reason)) return;
  static std::mutex lock;
  static std::string last;
  std::lock_guard<std::mutex> guard(lock);
  if (reason == last) return;
  last = reason;
  DebugLog.Print("%s", reason.c_str());
}

// The system's text for an error code, or the code when the system has none.
std::string Cause(int code) {
  const std::string text = platform::SystemErrorText(code);
  return text.empty() ? "errno " + std::to_string(code) : text;
}

enum class TLoad { Read, Missing, Failed };

// The store's bytes; Missing when no file is there (also when a directory on its path is none).
// On failure `error` is the system's error code.
TLoad ReadStore(const std::string& path, std::string& out, int& error) {
  TFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  error = errno;
  if (fd.Get() < 0) return error == ENOENT || error == ENOTDIR ? TLoad::Missing : TLoad::Failed;
  struct stat st {};
  if (fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    error = S_ISDIR(st.st_mode) ? EISDIR : errno;
    return TLoad::Failed;
  }
  out.clear();
  char buf[1 << 14];
  for (;;) {
    const ssize_t n = read(fd.Get(), buf, sizeof buf);
    if (n == 0) return TLoad::Read;
    if (n < 0) {
      if (errno == EINTR) continue;
      error = errno;
      return TLoad::Failed;
    }
    out.append(buf, static_cast<std::size_t>(n));
  }
}

// nullopt when the store cannot be read or is no registry file.
std::optional<regfile::TRegFile> LoadStore(const std::string& path) {
  std::string bytes;
  int error = 0;
  if (ReadStore(path, bytes, error) == TLoad::Failed) {
    Report(kUnreadable, path, Cause(error));
    return std::nullopt;
  }
  auto doc = regfile::TRegFile::Parse(bytes);
  if (!doc) Report(kUnreadable, path, kNoRegistryFile);
  return doc;
}

// Writes `data` to a new file beside `path` and puts it in place of `path`; on failure nothing
// is left of it and errno tells why. Called under the store's lock.
bool ReplaceStore(const std::string& path, const std::string& data) {
  const std::string next = path + kNewSuffix;
  platform::File file;
  // A file left there by a writer that was killed is nobody's: it is made afresh.
  if (!file.CreateExclusive(next, 0)) return false;
  if (file.WriteAt(0, data.data(), data.size()) && file.Sync() && file.PublishAs(path)) return true;
  const int error = errno;
  file.Close();
  platform::DeleteFile(next);
  errno = error;
  return false;
}

bool Unwritable(const std::string& path, int code) {
  Report(kUnwritable, path, Cause(code));
  return false;
}

// Takes the store's lock once the checks that can tell without writing whether the store can be
// replaced have passed: the lock's descriptor, or -1 and the cause in `error`. `path` resolved.
int LockStore(const std::string& path, int& error) {
  // A read-only store is one that cannot be written, though a rename could replace it.
  if (access(path.c_str(), F_OK) == 0 && access(path.c_str(), W_OK) != 0) {
    error = errno;
    return -1;
  }
  std::error_code ec;
  const auto dir = std::filesystem::path(path).parent_path();
  if (!dir.empty()) std::filesystem::create_directories(dir, ec);
  if (ec) {
    error = ec.value();
    return -1;
  }
  // flock needs no write access: users who share a store can share its lock.
  TFd lock(open((path + kLockSuffix).c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, kNewFileMode));
  if (lock.Get() < 0) {
    error = errno;
    return -1;
  }
  while (flock(lock.Get(), LOCK_EX) != 0) {
    if (errno != EINTR) {
      error = errno;
      return -1;
    }
  }
  return lock.Release();
}

// Applies `change` to the store under its lock and writes the result; `change` may refuse.
bool UpdateStore(const std::string& storePath,
                 const std::function<bool(regfile::TRegFile&)>& change) {
  const std::string path = ResolvedPath(storePath);
  int error = 0;
  const TFd lock(LockStore(path, error));
  if (lock.Get() < 0) return Unwritable(path, error);
  auto doc = LoadStore(path);  // reports its own failure
  if (!doc || !change(*doc)) return false;
  if (!ReplaceStore(path, doc->Text())) return Unwritable(path, errno);
  return true;
}

// The store as a batch of this thread holds it: read once under its lock, changed in memory,
// written by Commit.
struct TBatch {
  std::string store;  // as the back ends name it
  std::string path;   // resolved
  std::unique_ptr<TFd> lock;
  int lockError = 0;                     // why the lock was not had: the store cannot be written
  std::optional<regfile::TRegFile> doc;  // nullopt when the store cannot be read
  bool changed = false;
  std::string firstValue;
  bool joined = false;  // opened inside another batch of this thread, which does the work
  TBatch* outer = nullptr;

  // Whether the store may be changed; reports why not.
  bool Writable() const {
    if (lockError != 0) return Unwritable(path, lockError);
    return doc.has_value();  // an unreadable store was reported when it was read
  }
};

thread_local TBatch* tBatch = nullptr;

// This thread's batch on `store`, if any.
TBatch* BatchOn(const std::string& store) {
  for (TBatch* b = tBatch; b; b = b->outer)
    if (b->store == store) return b;
  return nullptr;
}

std::string FullKey(TRootKey root, const std::string& path) {
  std::string key = RootKeyName(root);
  if (!path.empty()) key += "\\" + path;
  return key;
}

}  // namespace

TRegistryLock::TRegistryLock(const std::string& name) {
  const std::string path = ResolvedPath(StorePath()) + "." + name + kLockSuffix;
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
  TFd fd(open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, kNewFileMode));
  if (fd.Get() < 0) return;
  int rc;
  while ((rc = flock(fd.Get(), LOCK_EX)) != 0 && errno == EINTR) {
  }
  if (rc == 0) handle_ = fd.Release();
}

TRegistryLock::~TRegistryLock() {
  if (handle_ >= 0) close(static_cast<int>(handle_));
}

struct TRegistryBackend::TState {
  std::string store = StorePath();
  std::string key;  // full path, root name first; "" when none is open
  std::uint32_t access = 0;
};

TRegistryBackend::TRegistryBackend() : state_(std::make_unique<TState>()) {}

TRegistryBackend::~TRegistryBackend() = default;

bool TRegistryBackend::Open(TRootKey root, const std::string& path, bool canCreate,
                            std::uint32_t access) {
  Close();
  const std::string key = FullKey(root, path);
  if (TBatch* batch = BatchOn(state_->store)) {
    const bool exists = path.empty() || (batch->doc && batch->doc->KeyExists(key));
    if (!exists && !canCreate) return false;
    if ((!exists || (access & kKeyModifyRights) != 0) && !batch->Writable()) return false;
    if (!exists) {
      batch->doc->AddKey(key);
      batch->changed = true;
    }
    state_->key = key;
    state_->access = access;
    return true;
  }
  const auto doc = LoadStore(state_->store);
  const bool exists = path.empty() || (doc && doc->KeyExists(key));
  if (!exists && !canCreate) return false;
  if (!exists || (access & kKeyModifyRights) != 0) {
    const bool ok = UpdateStore(state_->store, [&](regfile::TRegFile& f) {
      if (!path.empty() && !f.KeyExists(key)) {
        if (!canCreate) return false;
        f.AddKey(key);
      }
      return true;
    });
    if (!ok) return false;
  }
  state_->key = key;
  state_->access = access;
  return true;
}

void TRegistryBackend::Close() {
  state_->key.clear();
}

std::optional<TRegValue> TRegistryBackend::Query(const std::string& name) {
  // A key opened without the right to query would fail here on Windows.
  if ((state_->access & kKeyQueryValue) == 0) return std::nullopt;
  if (const TBatch* batch = BatchOn(state_->store))
    return batch->doc ? batch->doc->Value(state_->key, name) : std::nullopt;
  const auto doc = LoadStore(state_->store);
  if (!doc) return std::nullopt;
  return doc->Value(state_->key, name);
}

bool TRegistryBackend::Set(const std::string& name, const TRegValue& value) {
  if ((state_->access & kKeySetValue) == 0) return false;
  if (TBatch* batch = BatchOn(state_->store)) {
    if (!batch->Writable()) return false;
    batch->doc->SetValue(state_->key, name, value);
    if (!batch->changed) batch->firstValue = name;
    batch->changed = true;
    return true;
  }
  return UpdateStore(state_->store, [&](regfile::TRegFile& f) {
    f.SetValue(state_->key, name, value);
    return true;
  });
}

struct TRegistryBackendBatch::TState : TBatch {};

TRegistryBackendBatch::TRegistryBackendBatch() : state_(std::make_unique<TState>()) {
  TBatch& b = *state_;
  b.store = StorePath();
  // A second lock of the store from this thread would wait for the first for ever.
  b.joined = BatchOn(b.store) != nullptr;
  if (b.joined) return;
  b.outer = std::exchange(tBatch, &b);
  b.path = ResolvedPath(b.store);
  const int lock = LockStore(b.path, b.lockError);
  if (lock >= 0) b.lock = std::make_unique<TFd>(lock);
  b.doc = LoadStore(b.path);
}

TRegistryBackendBatch::~TRegistryBackendBatch() {
  if (!state_->joined) tBatch = state_->outer;
}

bool TRegistryBackendBatch::Commit(std::string& firstValue) {
  TBatch& b = *state_;
  if (b.joined || !b.changed) return true;
  firstValue = b.firstValue;
  b.changed = false;
  b.firstValue.clear();
  if (ReplaceStore(b.path, b.doc->Text())) return true;
  Unwritable(b.path, errno);
  b.doc = LoadStore(b.path);  // the changes are dropped
  return false;
}
