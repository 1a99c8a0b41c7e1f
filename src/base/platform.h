// The few operating-system services the program needs, one implementation file per platform
// (platform_posix.cpp, platform_win.cpp). Paths are native strings: UTF-8 on Linux, the ANSI
// code page on Windows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace platform {

#ifdef _WIN32
inline constexpr std::string_view kPathSeparators = "\\/:";
inline constexpr char kPathSeparator = '\\';
#else
inline constexpr std::string_view kPathSeparators = "/";
inline constexpr char kPathSeparator = '/';
#endif

// A native path as 1251 text, for the log.
std::string PathToAnsi(const std::string& path);
// A native path as UTF-8, for the window's texts.
std::string PathToUtf8(const std::string& path);
// Writes 1251 text to standard output or error (`to`) so that its reader sees the same
// letters: a console gets them as wide characters, whatever its code page. A file or a pipe gets
// UTF-8 on Linux; on Windows the bytes of the console's code page (chcp: 866 in a Russian
// cmd.exe, so that `type`, `more`, `findstr` and PowerShell read them, as they read Windows' own
// tools), or with no console at all those of the OEM code page a console starts with.
void WriteText(std::FILE* to, const std::string& ansi);

// The user's regional settings as the system keeps them (1251 texts), where it keeps them
// apart from the environment's locale names (Windows); nullopt elsewhere.
struct RegionalSettings {
  std::string decimal, thousands, shortDate, time;
};
std::optional<RegionalSettings> UserRegionalSettings();

// A resource built into the executable (RCDATA), by name; empty where the platform has none or
// it is missing. Where resources exist (Windows) `kEmbedsResources` is true.
std::span<const std::uint8_t> EmbeddedResource(const char* name);
extern const bool kEmbedsResources;

// Full path of the running executable; empty if it cannot be found.
std::string ExecutablePath();
// Directory part of a path, up to and including its last separator ("" when it has none).
std::string ExtractFilePath(std::string_view path);
// From the last dot after the last separator to the end, dot included; "" when there is none.
std::string ExtractFileExt(std::string_view path);

// The calling thread's last error code (errno / GetLastError) and the system's text for a code,
// in the 1251 code page, without trailing CR/LF; empty when the system has no text.
int LastError();
void SetLastError(int code);
std::string SystemErrorText(int code);

struct LocalTime {
  int year, month, day, hour, minute, second, millisecond;
};
LocalTime Now();
std::uint64_t ProcessId();
std::uint64_t ThreadId();
// Hands memory freed by the program back to the system, where the allocator keeps it otherwise.
void ReleaseFreeMemory();
// When a running process started, in the system's own units; 0 when no such process runs. With
// the id it names a process for good: an id can be reused, the pair cannot.
std::uint64_t ProcessStartTime(std::uint64_t pid);
// The process runs and started at `startTime`; true as well for one that runs but whose start
// cannot be read.
bool ProcessRunning(std::uint64_t pid, std::uint64_t startTime);

// Opens a file for appending in binary mode, creating it if missing, so that every write goes
// to the file's end as one piece even while other processes append to it too. nullptr on
// failure (last error set).
std::FILE* OpenAppend(const std::string& path);

// A file can be made in the directory (with or without its trailing separator) now: found by
// making one and removing it again, so that every reason that refuses it counts (permissions,
// ACLs, a read-only medium).
bool DirectoryWritable(const std::string& dir);
// The user's own folder for this program's files, with its trailing separator, made (with the
// folders above it) when missing: $XDG_STATE_HOME/konverter-bd (~/.local/state by default), or
// %LOCALAPPDATA%\Конвертер БД on Windows. "" when it cannot be made, or on Windows cannot be
// named in the ANSI code page.
std::string UserStateFolder();
// That folder as the user would name it (UTF-8).
extern const char kUserStateFolderName[];

// A regular file (not a directory) exists at the path.
bool FileExists(const std::string& path);
// The path names a directory; a trailing separator is allowed.
bool DirectoryExists(const std::string& path);

// What a path names, symbolic links followed. Other: a FIFO, a device, a socket.
enum class FileKind { Missing, Regular, Directory, Other };
FileKind KindOf(const std::string& path);
// Both paths name one existing file, whatever their spelling: links, hard links, "..".
bool SameFile(const std::string& a, const std::string& b);

// Removes a file. Refuses (false) a file the user may not write to, as Windows refuses a
// read-only one, and anything that is no regular file.
bool DeleteFile(const std::string& path);

// Puts the file `from` in place of `to` as File::PublishAs does. On success `from` is gone.
bool ReplaceFile(const std::string& from, const std::string& to);

// A regular file opened for reading only, at explicit offsets.
class InputFile {
 public:
  InputFile() = default;
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  // False with `error` (the system's text) when the path cannot be opened or is no regular file;
  // the last error is then the system's code, or 0 for a file that is no regular file.
  bool Open(const std::string& path, std::string& error);
  std::uint64_t Size() const { return size_; }
  // Exactly n bytes from `offset`, or false.
  bool ReadAt(std::uint64_t offset, void* buffer, std::size_t n);

 private:
  std::intptr_t handle_ = -1;
  std::uint64_t size_ = 0;
};

// The last error of a File::CreateExclusive that found the name held by another holder, or of a
// File::PublishAs or ReplaceFile whose destination another program holds open (HeldOpen).
bool IsHeldElsewhere(int error);
// Another program holds the file open so that it must not be replaced now: on Windows a handle
// that does not share deletion (Excel, a dBase viewer), which makes the system refuse; on Linux
// a lock on it (fcntl record or open-file-description lock, or flock), as LibreOffice and
// other editors hold while a file is open in them. Such a lock does not stop a rename there, but
// its holder still works on the old file and may write it back over the new one. A lock file
// beside it (LibreOffice's .~lock.NAME#) is not taken for one: it outlives a crash.
bool HeldOpen(const std::string& path);

// A file opened for reading and writing at explicit offsets.
class File {
 public:
  File() = default;
  ~File() { Close(); }
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // Opens an existing regular file. While it is open the file can still be renamed or deleted
  // by name.
  bool Open(const std::string& path);
  // Makes `path` a fresh, empty regular file that this object alone holds until it is closed
  // or the process ends: a link or other non-directory at the name is removed, never followed,
  // and a file that another holder still has is left alone. While another holder has it, waits
  // up to `waitMs` milliseconds for it; then fails with an error that IsHeldElsewhere knows. A
  // file the user may not write to is refused, as Windows refuses a read-only one.
  bool CreateExclusive(const std::string& path, int waitMs);
  bool IsOpen() const { return handle_ != kNone; }
  // False when the system reports a failure; the file is closed in any case.
  bool Close();
  // Each transfers exactly n bytes or fails (last error set).
  bool ReadAt(std::uint64_t offset, void* buffer, std::size_t n);
  bool WriteAt(std::uint64_t offset, const void* buffer, std::size_t n);
  // Cuts the file to `size`, or extends it with zeros whose blocks are allocated at once, so
  // that no later write below `size` meets a full disk. On failure the size is as it was.
  bool Resize(std::uint64_t size);
  // Puts the file's data on the disk.
  bool Sync();
  // Lets the system start writing [offset, offset + n) to the disk now, so that a later Sync
  // waits for less. A hint: nothing fails.
  void StartWriteback(std::uint64_t offset, std::uint64_t n);
  // Whether Sync may run on another thread while one writes, without holding up the writes.
  static bool SyncBesideWrites();
  // -1 on failure.
  std::int64_t Size();
  // Puts the file in place of `to` so that `to` holds either its old content or all of the new
  // one at every moment, even across file systems (a copy to a temporary name beside `to`, then
  // a rename over it; leftovers of such copies that a killed process left in that directory
  // are removed first). The new file keeps the permission bits and owner of the one it
  // replaces, and the directory entry reaches the disk. A `to` that is a symbolic link keeps
  // the link: the file it points to is replaced. Fails, leaving `to` untouched, when it exists
  // and is no regular file or may not be written, or when another program holds it open
  // (HeldOpen; the last error is then one that IsHeldElsewhere knows). The file stays open; on
  // success it is no longer at its old name.
  bool PublishAs(const std::string& to);

 private:
  static constexpr std::intptr_t kNone = -1;
  std::intptr_t handle_ = kNone;
  std::string path_;
};

}  // namespace platform
