// The process-wide diagnostic log: a 1251 text file named after the executable's file with the
// extension ".log", beside it or, where its folder cannot be written, in the user's own folder
// (workfolder::For); one block per process headed by the date, one line per entry.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

class TDebug {
 public:
  // The running program's log, in the folder workfolder::For chooses (at the first entry).
  TDebug();
  // Logs beside the given executable path instead (for tests).
  explicit TDebug(const std::string& exePath);
  ~TDebug();
  TDebug(const TDebug&) = delete;
  TDebug& operator=(const TDebug&) = delete;

  // One entry from a printf-style format. A format containing "+LE" gets the system's text for
  // the calling thread's last error appended as " { text }".
  void Print(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void Write(const char* prefix, const char* format, va_list args)
      __attribute__((format(printf, 3, 0)));

  // The file entries go to; the last name tried while none could be opened; before the first
  // entry, the first name that will be tried.
  std::string FileName();

  // Whether the log could be written: false while the last entry reached no file (no name
  // opened, or the write failed). LostEntries counts every entry that reached no file, so a
  // caller can tell whether the entries of one run were lost.
  bool Writable() const { return !LastLost; }
  std::size_t LostEntries() const { return Lost; }
  // How many log names have been tried so far.
  std::size_t OpenAttempts() const { return Attempts; }

  // Called, under the log's lock, with each entry that reached no file (1251, without its
  // stamp), so that a program with another channel (a terminal) can show the reason there.
  std::function<void(const std::string& entry)> OnLost;

 private:
  bool OpenFile();
  std::FILE* TryOpen(const std::string& name);
  // BaseName, found when first needed: the running program's folder may need a probe.
  const std::string& Base();

  std::mutex Lock;
  std::unique_ptr<char[]> Buffer;  // the stream's; outlives it
  std::FILE* LogFile = nullptr;
  std::string LogFileName;
  std::string ExePath;
  bool InWorkFolder = false;  // in workfolder::For's folder rather than beside ExePath
  std::string BaseName;       // the log's path without ".log"; empty until Base()
  // After every name failed, only the first is tried again for a while: trying all of them for
  // every entry costs thousands of failed opens per logged row.
  bool Headed = false;  // the day header is on the file
  bool FailedAll = false;
  std::chrono::steady_clock::time_point FailedAllAt;
  std::atomic<bool> LastLost = false;
  std::atomic<std::size_t> Lost = 0;
  std::atomic<std::size_t> Attempts = 0;
};

extern TDebug DebugLog;
