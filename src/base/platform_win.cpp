#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
// After <windows.h>, which it needs.
#include <shlobj.h>
// <windows.h> maps these names to their A/W variants; ours must keep their own names.
#undef DeleteFile
#undef ReplaceFile

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <atomic>
#include <cstdio>

#include "platform.h"
#include "text.h"

namespace platform {

namespace {

constexpr DWORD kLongPathChars = 32768;
// The language identifier of the user's default language (LANG_NEUTRAL, SUBLANG_DEFAULT).
constexpr DWORD kUserDefaultLanguage = 0x0400;

DWORD Attributes(const std::string& path) {
  return path.empty() ? INVALID_FILE_ATTRIBUTES : ::GetFileAttributesA(path.c_str());
}

bool IsDirectory(DWORD attrs) {
  return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace

bool IsHeldElsewhere(int error) {
  return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
}

bool HeldOpen(const std::string& path) {
  // Asking for deletion while sharing everything meets only a holder that shares no deletion.
  const HANDLE h =
      ::CreateFileA(path.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    ::CloseHandle(h);
    return false;
  }
  return ::GetLastError() == ERROR_SHARING_VIOLATION;
}

std::string ExecutablePath() {
  std::string buf(MAX_PATH, '\0');
  for (;;) {
    const DWORD n = ::GetModuleFileNameA(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return {};
    // A full buffer means the path was cut short.
    if (n < buf.size()) {
      buf.resize(n);
      return buf;
    }
    if (buf.size() >= kLongPathChars) return {};
    buf.resize(buf.size() * 2);
  }
}

int LastError() {
  return static_cast<int>(::GetLastError());
}
void SetLastError(int code) {
  ::SetLastError(static_cast<DWORD>(code));
}

std::string SystemErrorText(int code) {
  char* buf = nullptr;
  // Insert sequences such as %1 stay as they are: there are no values for them.
  const DWORD n = ::FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(code), kUserDefaultLanguage, reinterpret_cast<LPSTR>(&buf), 0,
      nullptr);
  std::string t = n && buf ? std::string(buf, n) : std::string();
  if (buf) ::LocalFree(buf);
  while (!t.empty() && (t.back() == '\r' || t.back() == '\n')) t.pop_back();
  return t;
}

LocalTime Now() {
  SYSTEMTIME t{};
  ::GetLocalTime(&t);
  return {t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond, t.wMilliseconds};
}

std::uint64_t ProcessId() {
  return ::GetCurrentProcessId();
}
void ReleaseFreeMemory() {
  // The Windows heap decommits large free blocks itself.
}
std::uint64_t ThreadId() {
  return ::GetCurrentThreadId();
}

namespace {

// 0 when the process cannot be opened or has ended; ERROR_ACCESS_DENIED tells one that runs.
std::uint64_t StartTimeOf(std::uint64_t pid, DWORD& error) {
  const HANDLE h = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
  if (!h) {
    error = ::GetLastError();
    return 0;
  }
  DWORD code = 0;
  FILETIME created{}, exited{}, kernel{}, user{};
  std::uint64_t start = 0;
  if (::GetExitCodeProcess(h, &code) && code == STILL_ACTIVE &&
      ::GetProcessTimes(h, &created, &exited, &kernel, &user))
    start = (static_cast<std::uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
  error = 0;
  ::CloseHandle(h);
  return start;
}

}  // namespace

std::uint64_t ProcessStartTime(std::uint64_t pid) {
  DWORD error = 0;
  return StartTimeOf(pid, error);
}

bool ProcessRunning(std::uint64_t pid, std::uint64_t startTime) {
  DWORD error = 0;
  const std::uint64_t start = StartTimeOf(pid, error);
  return start != 0 ? start == startTime : error == ERROR_ACCESS_DENIED;
}

std::FILE* OpenAppend(const std::string& path) {
  // A handle with append rights only: the system puts every write at the end of the file in
  // one step, which the C library's own append mode (seek, then write) does not promise when
  // another process appends at the same time.
  HANDLE h = ::CreateFileA(path.c_str(), FILE_APPEND_DATA,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return nullptr;
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_APPEND | _O_BINARY);
  if (fd < 0) {
    ::CloseHandle(h);
    return nullptr;
  }
  std::FILE* f = _fdopen(fd, "ab");
  if (!f) _close(fd);
  return f;
}

bool FileExists(const std::string& path) {
  const DWORD attrs = Attributes(path);
  return attrs != INVALID_FILE_ATTRIBUTES && !IsDirectory(attrs);
}

bool DirectoryExists(const std::string& path) {
  return IsDirectory(Attributes(path));
}

bool DirectoryWritable(const std::string& dir) {
  std::string base = dir.empty() ? ".\\" : dir;
  if (base.back() != '\\' && base.back() != '/') base += '\\';
  static std::atomic<unsigned> counter{0};
  // A name of its own, so that nothing else's file is touched; another one when it is taken.
  // The file goes when the handle closes: asking for that needs the right to delete it, which
  // the working table needs too.
  for (int i = 0; i < 100; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "~konverter-bd-probe-%lx-%u.tmp", ::GetCurrentProcessId(),
                  counter++);
    const HANDLE h = ::CreateFileA(
        (base + name).c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
        FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      ::CloseHandle(h);
      return true;
    }
    const DWORD e = ::GetLastError();
    if (e != ERROR_FILE_EXISTS && e != ERROR_ALREADY_EXISTS) return false;
  }
  return false;
}

namespace {

// The path in the ANSI code page, when every character of it has its place there.
bool ExactAnsi(const std::wstring& wide, std::string& ansi) {
  BOOL lossy = FALSE;
  const int size = static_cast<int>(wide.size());
  const int n = ::WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), size, nullptr, 0,
                                      nullptr, &lossy);
  if (n <= 0 || lossy) return false;
  ansi.assign(static_cast<std::size_t>(n), '\0');
  return ::WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), size, ansi.data(), n,
                               nullptr, &lossy) == n &&
         !lossy;
}

std::wstring LocalAppData() {
  std::wstring base(kLongPathChars, L'\0');
  const DWORD n = ::GetEnvironmentVariableW(L"LOCALAPPDATA", base.data(), kLongPathChars);
  if (n > 0 && n < kLongPathChars) {
    base.resize(n);
    return base;
  }
  wchar_t known[MAX_PATH] = {};
  if (SUCCEEDED(
          ::SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA | CSIDL_FLAG_CREATE, nullptr, 0, known)))
    return known;
  return {};
}

}  // namespace

const char kUserStateFolderName[] = "%LOCALAPPDATA%\\Конвертер БД";

std::string UserStateFolder() {
  std::wstring dir = LocalAppData();
  while (!dir.empty() && (dir.back() == L'\\' || dir.back() == L'/')) dir.pop_back();
  if (dir.empty()) return {};
  dir += L"\\Конвертер БД";
  if (!::CreateDirectoryW(dir.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS)
    return {};
  const DWORD attrs = ::GetFileAttributesW(dir.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES || (attrs & FILE_ATTRIBUTE_DIRECTORY) == 0) return {};
  // The program's paths are ANSI. Where the code page has no Cyrillic (or the user's folder
  // holds a character it lacks), the folder's short name, where the volume keeps short names.
  std::string ansi;
  if (ExactAnsi(dir, ansi)) return ansi + "\\";
  std::wstring shortName(kLongPathChars, L'\0');
  const DWORD n = ::GetShortPathNameW(dir.c_str(), shortName.data(), kLongPathChars);
  if (n == 0 || n >= kLongPathChars) return {};
  shortName.resize(n);
  return ExactAnsi(shortName, ansi) ? ansi + "\\" : std::string();
}

namespace {

// A handle for reading the file's attributes only; a directory opens too.
HANDLE OpenForQuery(const std::string& path) {
  return ::CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

}  // namespace

FileKind KindOf(const std::string& path) {
  const DWORD attrs = Attributes(path);
  if (attrs == INVALID_FILE_ATTRIBUTES) return FileKind::Missing;
  if (IsDirectory(attrs)) return FileKind::Directory;
  const HANDLE h = OpenForQuery(path);
  if (h == INVALID_HANDLE_VALUE) return FileKind::Other;
  const DWORD type = ::GetFileType(h);
  ::CloseHandle(h);
  return type == FILE_TYPE_DISK ? FileKind::Regular : FileKind::Other;
}

bool SameFile(const std::string& a, const std::string& b) {
  if (a.empty() || b.empty()) return false;
  BY_HANDLE_FILE_INFORMATION ia{}, ib{};
  const auto info = [](const std::string& path, BY_HANDLE_FILE_INFORMATION& out) {
    const HANDLE h = OpenForQuery(path);
    if (h == INVALID_HANDLE_VALUE) return false;
    const bool ok = ::GetFileInformationByHandle(h, &out) != 0;
    ::CloseHandle(h);
    return ok;
  };
  return info(a, ia) && info(b, ib) && ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber &&
         ia.nFileIndexHigh == ib.nFileIndexHigh && ia.nFileIndexLow == ib.nFileIndexLow;
}

std::string PathToAnsi(const std::string& path) {
  return path;  // already in the ANSI code page
}

std::string PathToUtf8(const std::string& path) {
  const int size = static_cast<int>(path.size());
  const int n = ::MultiByteToWideChar(CP_ACP, 0, path.data(), size, nullptr, 0);
  if (n <= 0) return {};
  std::u16string wide(static_cast<std::size_t>(n), u'\0');
  ::MultiByteToWideChar(CP_ACP, 0, path.data(), size, reinterpret_cast<wchar_t*>(wide.data()), n);
  return text::Utf16ToUtf8(wide);
}

namespace {

std::wstring Wide(const std::string& utf8) {
  if (utf8.empty()) return {};
  const int n =
      ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring w(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), w.data(), n);
  return w;
}

std::string Narrow(const std::wstring& w, UINT codePage) {
  if (w.empty()) return {};
  const int n = ::WideCharToMultiByte(codePage, 0, w.data(), static_cast<int>(w.size()), nullptr, 0,
                                      nullptr, nullptr);
  std::string s(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(codePage, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr,
                        nullptr);
  return s;
}

// Writes `w` to `h` when it is a console; false when it is none.
bool ToConsole(HANDLE h, const std::wstring& w) {
  DWORD mode = 0;
  if (h == INVALID_HANDLE_VALUE || !::GetConsoleMode(h, &mode)) return false;
  // Older consoles take a limited amount at once.
  constexpr std::size_t kChunk = 8192;
  for (std::size_t at = 0; at < w.size();) {
    const auto n = static_cast<DWORD>(std::min(kChunk, w.size() - at));
    DWORD put = 0;
    // A console that takes no more gets no bytes either.
    if (!::WriteConsoleW(h, w.data() + at, n, &put, nullptr) || put == 0) break;
    at += put;
  }
  return true;
}

}  // namespace

void WriteText(std::FILE* to, const std::string& ansi) {
  const std::wstring w = Wide(text::AnsiToUtf8(ansi));
  std::fflush(to);  // what went before through the stream comes first
  if (ToConsole(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(to))), w)) return;
  const UINT console = ::GetConsoleOutputCP();
  std::fputs(Narrow(w, console ? console : ::GetOEMCP()).c_str(), to);
}

std::optional<RegionalSettings> UserRegionalSettings() {
  const auto info = [](LCTYPE type, const char* fallback) {
    char buf[128];
    const int n = ::GetLocaleInfoA(LOCALE_USER_DEFAULT, type, buf, sizeof buf);
    return n > 1 ? std::string(buf, static_cast<std::size_t>(n - 1)) : std::string(fallback);
  };
  return RegionalSettings{info(LOCALE_SDECIMAL, "."), info(LOCALE_STHOUSAND, ","),
                          info(LOCALE_SSHORTDATE, "yyyy-MM-dd"),
                          info(LOCALE_STIMEFORMAT, "HH:mm:ss")};
}

const bool kEmbedsResources = true;

std::span<const std::uint8_t> EmbeddedResource(const char* name) {
  constexpr WORD kRcDataType = 10;  // RT_RCDATA, spelled for the ANSI functions
  const HRSRC info = ::FindResourceA(nullptr, name, MAKEINTRESOURCEA(kRcDataType));
  if (!info) return {};
  const HGLOBAL loaded = ::LoadResource(nullptr, info);
  const void* data = loaded ? ::LockResource(loaded) : nullptr;
  if (!data) return {};
  return {static_cast<const std::uint8_t*>(data), ::SizeofResource(nullptr, info)};
}

InputFile::~InputFile() {
  if (handle_ != -1) ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

bool InputFile::Open(const std::string& path, std::string& error) {
  const DWORD attrs = Attributes(path);
  if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    error = "not a regular file";
    ::SetLastError(0);
    return false;
  }
  HANDLE h = ::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD code = ::GetLastError();
    error = text::AnsiToUtf8(SystemErrorText(static_cast<int>(code)));
    ::SetLastError(code);
    return false;
  }
  LARGE_INTEGER size{};
  if (::GetFileType(h) != FILE_TYPE_DISK || !::GetFileSizeEx(h, &size)) {
    error = "not a regular file";
    ::CloseHandle(h);
    ::SetLastError(0);
    return false;
  }
  handle_ = reinterpret_cast<std::intptr_t>(h);
  size_ = static_cast<std::uint64_t>(size.QuadPart);
  return true;
}

bool InputFile::ReadAt(std::uint64_t offset, void* buffer, std::size_t n) {
  if (offset > size_ || n > size_ - offset) return false;
  auto* out = static_cast<char*>(buffer);
  std::size_t done = 0;
  while (done < n) {
    OVERLAPPED at{};
    const std::uint64_t pos = offset + done;
    at.Offset = static_cast<DWORD>(pos & 0xFFFFFFFFu);
    at.OffsetHigh = static_cast<DWORD>(pos >> 32);
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(n - done, 1u << 30));
    DWORD got = 0;
    if (!::ReadFile(reinterpret_cast<HANDLE>(handle_), out + done, want, &got, &at) || got == 0)
      return false;
    done += got;
  }
  return true;
}

}  // namespace platform
