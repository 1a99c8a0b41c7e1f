// platform::File, ReplaceFile and DeleteFile: the table being written, and its publishing under
// its final name (across volumes too).
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
// <windows.h> maps these names to their A/W variants; ours must keep their own names.
#undef DeleteFile
#undef ReplaceFile

#include <algorithm>
#include <cstdio>
#include <memory>
#include <new>
#include <string>

#include "platform.h"

namespace platform {

namespace {

// Attempts at finding a free temporary name beside a destination.
constexpr int kTempNameAttempts = 100;

DWORD Attributes(const std::string& path) {
  return path.empty() ? INVALID_FILE_ATTRIBUTES : ::GetFileAttributesA(path.c_str());
}

// A file that may be replaced or deleted: missing, or a writable non-directory. Sets the last
// error as Windows itself would for the refusal.
bool MayReplace(const std::string& path) {
  const DWORD attrs = Attributes(path);
  if (attrs == INVALID_FILE_ATTRIBUTES) return true;
  if ((attrs & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) != 0) {
    ::SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  return true;
}

// Writes a file's data through to the disk.
bool Flush(const std::string& path) {
  HANDLE h = ::CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  const bool ok = ::FlushFileBuffers(h) != 0;
  const DWORD e = ::GetLastError();
  ::CloseHandle(h);
  ::SetLastError(e);
  return ok;
}

// The `attempt`-th temporary name beside `to`; it holds this process's id, so that two programs
// that replace one file at once pick different names.
std::string NameBeside(const std::string& to, int attempt) {
  char suffix[40];
  std::snprintf(suffix, sizeof suffix, ".%lx-%d.tmp", ::GetCurrentProcessId(), attempt);
  return to + suffix;
}

// Copies `from` to a new file beside `to`, flushed to disk; returns its name or "" (last error
// set).
std::string CopyBeside(const std::string& from, const std::string& to) {
  for (int i = 0; i < kTempNameAttempts; ++i) {
    const std::string tmp = NameBeside(to, i);
    if (!::CopyFileA(from.c_str(), tmp.c_str(), TRUE)) {
      if (::GetLastError() == ERROR_FILE_EXISTS) continue;
      return {};
    }
    // A read-only source gives a read-only copy, which could not be opened for the flush.
    const DWORD attrs = Attributes(tmp);
    if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_READONLY) != 0)
      ::SetFileAttributesA(tmp.c_str(), attrs & ~DWORD{FILE_ATTRIBUTE_READONLY});
    if (!Flush(tmp)) {
      const DWORD e = ::GetLastError();
      ::DeleteFileA(tmp.c_str());
      ::SetLastError(e);
      return {};
    }
    return tmp;
  }
  ::SetLastError(ERROR_FILE_EXISTS);
  return {};
}

// Copies the open file `from` to a new file beside `to`, flushed to disk; returns its name or ""
// (last error set).
std::string CopyOpenBeside(File& from, const std::string& to) {
  // The call's own buffer, as two threads may publish at once; on the heap, to spare a worker
  // thread's stack 64 KiB. No exception: failures go out as the last error.
  constexpr DWORD kChunk = 1 << 16;
  const std::unique_ptr<char[]> buf(new (std::nothrow) char[kChunk]);
  if (!buf) {
    ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return {};
  }
  for (int i = 0; i < kTempNameAttempts; ++i) {
    const std::string tmp = NameBeside(to, i);
    HANDLE out = ::CreateFileA(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
    if (out == INVALID_HANDLE_VALUE) {
      if (::GetLastError() == ERROR_FILE_EXISTS) continue;
      return {};
    }
    bool ok = true;
    const std::int64_t size = from.Size();
    for (std::int64_t at = 0; ok && size >= 0 && at < size;) {
      const auto n = static_cast<DWORD>(std::min<std::int64_t>(kChunk, size - at));
      DWORD put = 0;
      ok = from.ReadAt(static_cast<std::uint64_t>(at), buf.get(), n) &&
           ::WriteFile(out, buf.get(), n, &put, nullptr) && put == n;
      at += n;
    }
    ok = ok && size >= 0 && ::FlushFileBuffers(out);
    const DWORD e = ::GetLastError();
    ::CloseHandle(out);
    if (!ok) {
      ::DeleteFileA(tmp.c_str());
      ::SetLastError(e ? e : ERROR_WRITE_FAULT);
      return {};
    }
    return tmp;
  }
  ::SetLastError(ERROR_FILE_EXISTS);
  return {};
}

// After a failed move onto `to`: a destination that another program holds open is refused as
// access denied by the rename; the last error then says what the user can do about it.
void TellHeldOpen(const std::string& to) {
  const DWORD e = ::GetLastError();
  if (e != ERROR_ACCESS_DENIED && e != ERROR_SHARING_VIOLATION && e != ERROR_LOCK_VIOLATION) return;
  ::SetLastError(HeldOpen(to) ? ERROR_SHARING_VIOLATION : e);
}

// Renames the copy `tmp` made beside `to` over it; on failure the copy is removed and the last
// error says why the rename failed.
bool PutCopyInPlace(const std::string& tmp, const std::string& to) {
  if (::MoveFileExA(tmp.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return true;
  const DWORD e = ::GetLastError();
  ::DeleteFileA(tmp.c_str());
  ::SetLastError(e);
  TellHeldOpen(to);
  return false;
}

}  // namespace

bool DeleteFile(const std::string& path) {
  const DWORD attrs = Attributes(path);
  if (attrs == INVALID_FILE_ATTRIBUTES) return false;
  if (!MayReplace(path)) return false;
  return ::DeleteFileA(path.c_str()) != 0;
}

bool ReplaceFile(const std::string& from, const std::string& to) {
  if (!MayReplace(to)) return false;
  // Within one volume this is a rename, which replaces `to` in one step.
  if (::MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return true;
  if (::GetLastError() != ERROR_NOT_SAME_DEVICE) {
    TellHeldOpen(to);
    return false;
  }
  // Across volumes MoveFileEx would copy over `to` in place, so a failure midway could leave
  // it cut short: copy beside it first, then rename.
  const std::string tmp = CopyBeside(from, to);
  if (tmp.empty() || !PutCopyInPlace(tmp, to)) return false;
  ::DeleteFileA(from.c_str());
  return true;
}

namespace {

HANDLE H(std::intptr_t h) {
  return reinterpret_cast<HANDLE>(h);
}

OVERLAPPED At(std::uint64_t offset) {
  OVERLAPPED o{};
  o.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
  o.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return o;
}

}  // namespace

bool File::Open(const std::string& path) {
  Close();
  // Sharing delete lets the file be renamed or deleted while it is open.
  HANDLE h = ::CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  handle_ = reinterpret_cast<std::intptr_t>(h);
  path_ = path;
  return true;
}

bool File::CreateExclusive(const std::string& path, int waitMs) {
  Close();
  const ULONGLONG deadline = ::GetTickCount64() + static_cast<ULONGLONG>(waitMs);
  for (;;) {
    const DWORD attrs = Attributes(path);
    if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      // A link is removed, not followed.
      const BOOL removed = (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0
                               ? ::RemoveDirectoryA(path.c_str())
                               : ::DeleteFileA(path.c_str());
      if (!removed) return false;
      continue;
    }
    if (!MayReplace(path)) return false;
    // Shared for reading and deletion only: no other process writes the table while we hold
    // it (another run's open, which asks for writing, fails), a viewer may read it, and it can
    // still be renamed. A stale file is cut to nothing.
    HANDLE h = ::CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      handle_ = reinterpret_cast<std::intptr_t>(h);
      path_ = path;
      return true;
    }
    const DWORD e = ::GetLastError();
    if (!IsHeldElsewhere(static_cast<int>(e)) || ::GetTickCount64() >= deadline) return false;
    ::Sleep(20);
  }
}

bool File::Close() {
  bool ok = true;
  if (handle_ != kNone) ok = ::CloseHandle(H(handle_)) != 0;
  handle_ = kNone;
  path_.clear();
  return ok;
}

bool File::ReadAt(std::uint64_t offset, void* buffer, std::size_t n) {
  auto* p = static_cast<char*>(buffer);
  while (n > 0) {
    OVERLAPPED o = At(offset);
    DWORD got = 0;
    const DWORD want = static_cast<DWORD>(n > 0x40000000 ? 0x40000000 : n);
    if (!::ReadFile(H(handle_), p, want, &got, &o)) return false;
    if (got == 0) {
      ::SetLastError(ERROR_HANDLE_EOF);
      return false;
    }
    p += got;
    n -= got;
    offset += got;
  }
  return true;
}

bool File::WriteAt(std::uint64_t offset, const void* buffer, std::size_t n) {
  const auto* p = static_cast<const char*>(buffer);
  while (n > 0) {
    OVERLAPPED o = At(offset);
    DWORD put = 0;
    const DWORD want = static_cast<DWORD>(n > 0x40000000 ? 0x40000000 : n);
    if (!::WriteFile(H(handle_), p, want, &put, &o) || put == 0) return false;
    p += put;
    n -= put;
    offset += put;
  }
  return true;
}

bool File::Resize(std::uint64_t size) {
  // Setting the end allocates the space, or fails when the disk is full.
  const std::int64_t current = Size();
  if (current < 0) return false;
  LARGE_INTEGER at{};
  at.QuadPart = static_cast<LONGLONG>(size);
  if (::SetFilePointerEx(H(handle_), at, nullptr, FILE_BEGIN) && ::SetEndOfFile(H(handle_)))
    return true;
  const DWORD e = ::GetLastError();
  at.QuadPart = current;
  if (::SetFilePointerEx(H(handle_), at, nullptr, FILE_BEGIN)) ::SetEndOfFile(H(handle_));
  ::SetLastError(e);
  return false;
}

bool File::Sync() {
  return ::FlushFileBuffers(H(handle_)) != 0;
}

// A handle opened for synchronous I/O takes one request at a time: a flush on another thread
// would hold up the writes.
bool File::SyncBesideWrites() {
  return false;
}

void File::StartWriteback(std::uint64_t, std::uint64_t) {}  // the system has no such hint

std::int64_t File::Size() {
  LARGE_INTEGER size{};
  return ::GetFileSizeEx(H(handle_), &size) ? static_cast<std::int64_t>(size.QuadPart) : -1;
}

bool File::PublishAs(const std::string& to) {
  if (!MayReplace(to)) return false;
  // Within one volume this is a rename, which replaces `to` in one step; the open file shares
  // deletion, so it may be renamed. The replaced file's access rights go with it: the table
  // gets those of a new file in its directory.
  if (::MoveFileExA(path_.c_str(), to.c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    path_ = to;
    return true;
  }
  if (::GetLastError() != ERROR_NOT_SAME_DEVICE) {
    TellHeldOpen(to);
    return false;
  }
  // Across volumes MoveFileEx would copy over `to` in place, so a failure midway could leave
  // it cut short: copy beside it first, then rename.
  const std::string tmp = CopyOpenBeside(*this, to);
  if (tmp.empty() || !PutCopyInPlace(tmp, to)) return false;
  ::DeleteFileA(path_.c_str());  // goes when the file is closed
  path_ = to;
  return true;
}

}  // namespace platform
