#include "dbg.h"

#include <cstring>
#include <vector>

#include "platform.h"
#include "work_folder.h"

TDebug DebugLog;

namespace {

constexpr char kMarker[] = "+LE";
constexpr int kNumberedNames = 1000;
constexpr std::size_t kEntryBuffer = 64 * 1024;
// How long after all names failed the numbered ones are left alone.
constexpr std::chrono::seconds kRetryAllAfter{1};

// The file holds CR LF line ends on every platform, as a Windows text-mode stream writes them.
void PutText(std::FILE* f, const char* s, size_t n) {
  const char* end = s + n;
  while (s < end) {
    const char* lf = static_cast<const char*>(std::memchr(s, '\n', static_cast<size_t>(end - s)));
    const char* stop = lf ? lf : end;
    std::fwrite(s, 1, static_cast<size_t>(stop - s), f);
    if (!lf) break;
    std::fwrite("\r\n", 1, 2, f);
    s = lf + 1;
  }
}

void PutText(std::FILE* f, const std::string& s) {
  PutText(f, s.data(), s.size());
}

std::string Format(const char* format, va_list args) __attribute__((format(printf, 1, 0)));
std::string Format(const char* format, va_list args) {
  char small[512];
  va_list copy;
  va_copy(copy, args);
  const int n = std::vsnprintf(small, sizeof small, format, copy);
  va_end(copy);
  if (n < 0) return {};
  if (static_cast<size_t>(n) < sizeof small) return std::string(small, static_cast<size_t>(n));
  std::vector<char> big(static_cast<size_t>(n) + 1);
  std::vsnprintf(big.data(), big.size(), format, args);
  return std::string(big.data(), static_cast<size_t>(n));
}

}  // namespace

TDebug::TDebug() : ExePath(platform::ExecutablePath()), InWorkFolder(true) {}

TDebug::TDebug(const std::string& exePath) : ExePath(exePath) {}

const std::string& TDebug::Base() {
  if (BaseName.empty()) {
    // The executable's file name with its extension cut off; a dot in a folder's name is no
    // extension.
    const std::string dir = platform::ExtractFilePath(ExePath);
    std::string name = ExePath.substr(dir.size());
    name.resize(name.size() - platform::ExtractFileExt(name).size());
    BaseName = (InWorkFolder ? workfolder::For(ExePath) : dir) + name;
  }
  return BaseName;
}

std::string TDebug::FileName() {
  std::lock_guard<std::mutex> guard(Lock);
  return LogFileName.empty() ? Base() + ".log" : LogFileName;
}

TDebug::~TDebug() {
  if (LogFile) std::fclose(LogFile);
}

void TDebug::Print(const char* format, ...) {
  va_list args;
  va_start(args, format);
  Write("", format, args);
  va_end(args);
}

std::FILE* TDebug::TryOpen(const std::string& name) {
  ++Attempts;
  return platform::OpenAppend(name);
}

bool TDebug::OpenFile() {
  const auto now = std::chrono::steady_clock::now();
  if (FailedAll && now - FailedAllAt < kRetryAllAfter) {
    // The name last tried stays the one reported.
    const std::string first = Base() + ".log";
    LogFile = TryOpen(first);
    if (LogFile) LogFileName = first;
  } else {
    // Binary append: every write goes to the end, and we write the CR LF ourselves.
    LogFileName = Base() + ".log";
    LogFile = TryOpen(LogFileName);
    char number[8];
    for (int i = 0; !LogFile && i < kNumberedNames; ++i) {
      std::snprintf(number, sizeof number, "%03d", i);
      LogFileName = Base() + number + ".log";
      LogFile = TryOpen(LogFileName);
    }
    FailedAll = !LogFile;
    FailedAllAt = now;
  }
  // Room for a whole entry: each flush is then one write, which other processes appending to
  // the same file cannot split.
  if (LogFile) {
    // The C library takes the size only with a buffer given (glibc ignores it otherwise).
    if (!Buffer) Buffer = std::make_unique<char[]>(kEntryBuffer);
    std::setvbuf(LogFile, Buffer.get(), _IOFBF, kEntryBuffer);
  }
  return LogFile != nullptr;
}

void TDebug::Write(const char* prefix, const char* format, va_list args) {
  std::lock_guard<std::mutex> guard(Lock);
  std::string systemText;
  bool marked = std::strstr(format, kMarker) != nullptr;
  if (marked) systemText = platform::SystemErrorText(platform::LastError());

  const platform::LocalTime t = platform::Now();
  std::string entry = prefix;
  entry += Format(format, args);
  if (marked && !systemText.empty()) entry += " { " + systemText + " }";

  bool written = false;
  if (LogFile || OpenFile()) {
    if (!Headed) {
      char header[64];
      const int n = std::snprintf(header, sizeof header,
                                  "\n-===( %04d.%02d.%02d )=======================-\n\n", t.year,
                                  t.month, t.day);
      PutText(LogFile, header, static_cast<size_t>(n));
      Headed = true;
    }
    char stamp[64];
    const int n = std::snprintf(stamp, sizeof stamp, "%02d:%02d:%02d.%03d %03llx\\%03llx  ", t.hour,
                                t.minute, t.second, t.millisecond,
                                static_cast<unsigned long long>(platform::ProcessId()),
                                static_cast<unsigned long long>(platform::ThreadId()));
    PutText(LogFile, stamp, static_cast<size_t>(n));
    PutText(LogFile, entry);
    PutText(LogFile, "\n", 1);
    written = std::fflush(LogFile) == 0 && !std::ferror(LogFile);
    std::clearerr(LogFile);
  }
  LastLost = !written;
  if (!written) {
    ++Lost;
    if (OnLost) OnLost(entry);
  }
}
