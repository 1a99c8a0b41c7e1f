// The built program run as a process with no display: command-line mode and its exit code, and
// window mode, which with no display says so on standard error and ends.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/testutil.h"
#include "text.h"

namespace {

namespace fs = std::filesystem;

// A sample table: the template's header and fields, one record and the end-of-file byte.
constexpr std::uintmax_t kSampleTableSize = 1793 + 695 + 1;
// What the program says where it would show its window.
constexpr char kNoDisplay[] = "нет дисплея";

// A scratch directory with the program in a folder of its own: the working table and the log
// live beside the program.
struct Scratch : testutil::TempDir {
  Scratch() {
    fs::create_directories(path / "prog");
    fs::copy_file(CONVERTER_EXE, path / "prog/converter");
  }
};

struct Outcome {
  int exitCode = -1;
  std::string err;
};

// Runs the program with exactly these argument bytes, no display and the registry store given
// (by default one in the scratch directory).
Outcome RunProgram(const Scratch& dir, const std::vector<std::string>& args,
                   std::string store = {}) {
  const std::string exe = dir / "prog/converter";
  const std::string errFile = dir / "stderr.txt";
  if (store.empty()) store = dir / "registry.reg";
  const pid_t pid = fork();
  if (pid == 0) {
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    unsetenv("QT_QPA_PLATFORM");
    setenv("CONVERTER_REGISTRY", store.c_str(), 1);
    const int fd = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || dup2(fd, 2) < 0 || chdir(dir.path.c_str()) != 0) _exit(126);
    std::vector<char*> argv{const_cast<char*>(exe.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(exe.c_str(), argv.data());
    _exit(127);
  }
  Outcome out;
  if (pid < 0) return out;
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      ADD_FAILURE() << "the program did not end";
      return out;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (WIFEXITED(status)) out.exitCode = WEXITSTATUS(status);
  out.err = testutil::ReadFile(errFile);
  return out;
}

std::uintmax_t SizeOf(const std::string& path) {
  std::error_code ec;
  const auto n = fs::file_size(path, ec);
  return ec ? 0 : n;
}

TEST(Program, CommandLineModeWritesSampleTable) {
  // Extensions in any case, relative paths, a destination with no directory part, and a
  // source name that is no valid UTF-8: the argument's bytes are used as they are.
  for (const std::string src : {"book.Xls", "caf\xE9.xls"}) {
    Scratch dir;
    testutil::WriteFile(dir / src, "not read by the sample run");
    const Outcome out = RunProgram(dir, {src, "OUT.dbf"});
    EXPECT_EQ(out.exitCode, 1) << src << ": " << out.err;
    EXPECT_EQ(SizeOf(dir / "OUT.dbf"), kSampleTableSize) << src;
    EXPECT_EQ(out.err.find(kNoDisplay), std::string::npos) << src << ": the window was due";
    EXPECT_FALSE(fs::exists(dir / "prog/temp.dbf")) << src;
  }
}

TEST(Program, FailedSampleRunExitsWithZero) {
  Scratch dir;
  testutil::WriteFile(dir / "book.xls", "x");
  // The working table cannot be made: a directory stands in its place.
  fs::create_directories(dir / "prog/temp.dbf");
  const Outcome out = RunProgram(dir, {dir / "book.xls", dir / "out.dbf"});
  EXPECT_EQ(out.exitCode, 0) << out.err;
  EXPECT_FALSE(fs::exists(dir / "out.dbf"));
  EXPECT_EQ(out.err.find(kNoDisplay), std::string::npos) << out.err;
}

TEST(Program, WindowModeWithoutDisplaySaysSoAndEnds) {
  Scratch dir;
  testutil::WriteFile(dir / "book.xls", "x");
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"book.xls"},
      {"book.xls", "missing/out.dbf"},
      {"book.xls", "out.txt"},
      // The first two arguments are the paths, even where Qt takes one for its own option.
      {"-reverse", "book.xls", "out.dbf"},
  };
  for (const auto& args : cases) {
    const Outcome out = RunProgram(dir, args);
    const std::string what = args.empty() ? "no arguments" : args.front();
    EXPECT_EQ(out.exitCode, 0) << what;
    EXPECT_NE(out.err.find(kNoDisplay), std::string::npos) << what << ": " << out.err;
    EXPECT_FALSE(fs::exists(dir / "out.dbf")) << what;
  }
}

TEST(Program, RegistrySettingsPutBackInBothModes) {
  const std::string head = "REGEDIT4\n\n";
  const std::string key = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Jet\\4.0\\Engines\\Xbase]\n";
  const std::string oem = "\"DataCodePage\"=\"OEM\"\n\"BDE\"=dword:00000005\n";
  struct Case {
    const char* what;
    std::string before, after;
  };
  // The switch's own key keeps what it restores for the instances that rely on it: none after.
  const auto holders = [](const std::string& kept) {
    return "[HKEY_LOCAL_MACHINE\\SOFTWARE\\KonverterBD\\XbaseSwitch]\n" + kept +
           "\"Instances\"=\"\"\n\n";
  };
  const std::string empty = "\"DataCodePage\"=\"\"\n\"BDE\"=dword:00000000\n";
  const Case cases[] = {
      {"values present", head + key + oem, head + key + oem + "\n" + holders(oem)},
      // Missing values come back as "" and 0.
      {"subkey absent", head, head + key + empty + "\n" + holders(empty)},
  };
  for (const Case& c : cases) {
    for (const bool commandLine : {true, false}) {
      Scratch dir;
      testutil::WriteFile(dir / "book.xls", "x");
      testutil::WriteFile(dir / "registry.reg", c.before);
      const Outcome out =
          RunProgram(dir, commandLine ? std::vector<std::string>{"book.xls", "out.dbf"}
                                      : std::vector<std::string>{});
      EXPECT_EQ(out.exitCode, commandLine ? 1 : 0) << c.what << ": " << out.err;
      EXPECT_EQ(testutil::ReadFile(dir / "registry.reg"), c.after)
          << c.what << (commandLine ? ", command line" : ", window");
    }
  }
}

// A user who may not change the dBase driver's settings (here: a store path through a regular
// file, which holds for root too) uses the program as anyone else: the settings are left as they
// are, the log says so once for each run, and no error is shown at start or at exit.
TEST(Program, RegistryThatCannotBeWrittenIsLeftAsItIs) {
  Scratch dir;
  testutil::WriteFile(dir / "book.xls", "x");
  testutil::WriteFile(dir / "file", "x");
  const std::string store = dir / "file/registry.reg";
  const Outcome sample = RunProgram(dir, {"book.xls", "out.dbf"}, store);
  EXPECT_EQ(sample.exitCode, 1) << sample.err;
  EXPECT_EQ(SizeOf(dir / "out.dbf"), kSampleTableSize);
  EXPECT_EQ(sample.err.find("Failed"), std::string::npos) << sample.err;
  const Outcome window = RunProgram(dir, {}, store);
  EXPECT_EQ(window.exitCode, 0) << window.err;
  EXPECT_EQ(window.err.find("Failed"), std::string::npos) << window.err;
  EXPECT_NE(window.err.find(kNoDisplay), std::string::npos) << window.err;

  const std::string log = text::AnsiToUtf8(testutil::ReadFile(dir / "prog/converter.log"));
  const std::string entry =
      "параметры драйвера dBase DataCodePage и BDE оставлены как есть: изменить их в "
      "HKEY_LOCAL_MACHINE нельзя (хранилище реестра " +
      store + " не записывается: ";
  const auto count = [&log](const std::string& what) {
    std::size_t n = 0;
    for (auto at = log.find(what); at != std::string::npos; at = log.find(what, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count(entry), 2u) << log;
  // The store's failure is told inside that entry, not in one of its own.
  EXPECT_EQ(count("хранилище реестра"), 2u) << log;
  EXPECT_EQ(testutil::ReadFile(dir / "file"), "x");
}

}  // namespace
