#include "xbase.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <cerrno>
#include <memory>
#include <random>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "platform.h"
#include "store_fixture.h"
#include "support/testutil.h"
#include "text.h"

namespace {

const std::string kHead = "REGEDIT4\n\n";
const std::string kSection =
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Jet\\4.0\\Engines\\Xbase]\n";
const std::string kOther =
    "; other settings stay\n[HKEY_CURRENT_USER\\Software\\Other]\n\"A\"=\"b\"\n";
const std::string kAnsi = "\"DataCodePage\"=\"ANSI\"\n";
const std::string kOem = "\"DataCodePage\"=\"OEM\"\n";
const std::string kEmpty = "\"DataCodePage\"=\"\"\n";
const std::string kBde0 = "\"BDE\"=dword:00000000\n";
const std::string kBde2 = "\"BDE\"=dword:00000002\n";
const std::string kBde5 = "\"BDE\"=dword:00000005\n";

struct Case {
  const char* name;
  std::string before;   // the store at start
  std::string running;  // after SetXbaseCodePage, without the holders' key
  std::string after;    // after RestoreXbaseCodePage, likewise
  std::string error;    // what SetXbaseCodePage raises
  std::string kept;     // the values the holders' key keeps, if the switch was made
};

// The holders' key as the switch appends it to the store: the values kept for the restore and
// the instances ("ME" for this process).
std::string WithHolders(const std::string& store, const std::string& kept,
                        const std::string& instances) {
  if (kept.empty()) return store;
  return store + (store.ends_with("\n\n") ? "" : "\n") +
         "[HKEY_LOCAL_MACHINE\\SOFTWARE\\KonverterBD\\XbaseSwitch]\n" + kept + "\"Instances\"=\"" +
         instances + "\"\n\n";
}

// The store with this process's entry in the instances' list written "ME".
std::string Store(const fs::path& path) {
  static const std::regex me("\"Instances\"=\"" + std::to_string(getpid()) + ":[0-9]+\"");
  return std::regex_replace(*ReadFile(path), me, "\"Instances\"=\"ME\"");
}

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

class XbaseTest : public StoreTest, public ::testing::WithParamInterface<Case> {};

TEST_P(XbaseTest, SwitchedWhileRunningAndPutBackAtExit) {
  const Case& c = GetParam();
  WriteFile(store_, c.before);
  TXbaseSaved saved;
  std::string error;
  try {
    SetXbaseCodePage(saved);
  } catch (const ERegistryException& e) {
    error = e.Message();
  }
  EXPECT_EQ(error, c.error);
  EXPECT_EQ(Store(store_), WithHolders(c.running, c.kept, "ME"));
  RestoreXbaseCodePage(saved);
  EXPECT_EQ(Store(store_), WithHolders(c.after, c.kept, ""));
}

INSTANTIATE_TEST_SUITE_P(
    Store, XbaseTest,
    ::testing::Values(
        Case{"SubkeyAbsent", kHead + kOther,
             kHead + kOther + "\n" + kSection + kAnsi + kBde2 + "\n",
             kHead + kOther + "\n" + kSection + kEmpty + kBde0 + "\n", "", kEmpty + kBde0},
        Case{"OemAndZero", kHead + kSection + kOem + kBde0, kHead + kSection + kAnsi + kBde2,
             kHead + kSection + kOem + kBde0, "", kOem + kBde0},
        Case{"DataCodePageMissing", kHead + kSection + kBde5, kHead + kSection + kBde2 + kAnsi,
             kHead + kSection + kBde5 + kEmpty, "", kEmpty + kBde5},
        Case{"BdeMissing", kHead + kSection + kOem, kHead + kSection + kAnsi + kBde2,
             kHead + kSection + kOem + kBde0, "", kOem + kBde0},
        // Values that cannot be read as their type hold exactly what they held before.
        Case{"BdeText", kHead + kSection + kOem + "\"BDE\"=\"2\"\n",
             kHead + kSection + kAnsi + kBde2, kHead + kSection + kOem + "\"BDE\"=\"2\"\n", "",
             kOem + "\"BDE\"=\"2\"\n"},
        Case{"BdeQword", kHead + kSection + kOem + "\"BDE\"=hex(b):05,00,00,00,00,00,00,00\n",
             kHead + kSection + kAnsi + kBde2,
             kHead + kSection + kOem + "\"BDE\"=hex(b):05,00,00,00,00,00,00,00\n", "",
             kOem + "\"BDE\"=hex(b):05,00,00,00,00,00,00,00\n"},
        Case{"DataCodePageDword", kHead + kSection + "\"DataCodePage\"=dword:00000362\n" + kBde5,
             kHead + kSection + "\"DataCodePage\"=dword:00000362\n" + kBde5,
             kHead + kSection + "\"DataCodePage\"=dword:00000362\n" + kBde5,
             "Invalid data type for 'DataCodePage'", ""},
        // A missing BDE is written back as 0, as always.
        Case{"DataCodePageBinaryBdeMissing", kHead + kSection + "\"DataCodePage\"=hex:4f,45,4d\n",
             kHead + kSection + "\"DataCodePage\"=hex:4f,45,4d\n",
             kHead + kSection + "\"DataCodePage\"=hex:4f,45,4d\n" + kBde0,
             "Invalid data type for 'DataCodePage'", ""},
        Case{"ExpandSzBackAsPlainText",
             kHead + kSection + "\"DataCodePage\"=hex(2):4f,45,4d,00\n" + kBde0,
             kHead + kSection + kAnsi + kBde2, kHead + kSection + kOem + kBde0, "", kOem + kBde0}),
    [](const ::testing::TestParamInfo<Case>& param) { return std::string(param.param.name); });

// The one entry a start logs where the settings cannot be changed, with the store's reason.
std::string LeftAsFound(const std::string& reason) {
  return "параметры драйвера dBase DataCodePage и BDE оставлены как есть: изменить их в "
         "HKEY_LOCAL_MACHINE нельзя (" +
         reason + "); таблицы программы от них не зависят";
}

std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Switches and restores as a start and an exit do where the settings cannot be changed: neither
// raises, nothing is written, and there is nothing to put back.
void ExpectLeftAsFound() {
  TXbaseSaved saved;
  saved.OldDataCodePage = "stale";
  saved.OldBde = 7;
  EXPECT_NO_THROW(SetXbaseCodePage(saved));
  EXPECT_TRUE(saved.Refused);
  EXPECT_FALSE(saved.Registered);
  EXPECT_EQ(saved.OldDataCodePage, "");
  EXPECT_EQ(saved.OldBde, 0);
  EXPECT_NO_THROW(RestoreXbaseCodePage(saved));
}

// Where the store cannot be written (a standard user's HKEY_LOCAL_MACHINE), the settings are left
// as they are: the start goes on and says why in one entry, which names the store and the cause.
TEST_F(StoreTest, XbaseOnUnwritableStore) {
  for (const auto& c : UnwritableStores()) {
    SCOPED_TRACE(c.what);
    c.make(dir_);
    UseStore(dir_ / c.store);
    testutil::LogWatch log;
    ExpectLeftAsFound();
    const std::string text = log.Text();
    EXPECT_EQ(Count(text, "оставлены как есть"), 1u) << text;
    EXPECT_EQ(Count(text, "хранилище реестра " + store_.string() + " не "), 1u) << text;
  }
  EXPECT_TRUE(fs::is_empty(dir_ / "registry.reg"));
  EXPECT_EQ(ReadFile(dir_ / "file"), "x");
}

// A store that cannot be read is left alone as one that cannot be written is.
TEST_F(StoreTest, UnreadableStoreIsLoggedWithItsCause) {
  const auto systemText = [](int code) {
    return text::AnsiToUtf8(platform::SystemErrorText(code));
  };
  struct Unreadable {
    const char* name;
    std::function<void(const fs::path&)> make;
    std::string cause;
  } const cases[] = {
      {"garbage", [](const fs::path& p) { WriteFile(p, "garbage\n"); },
       "это не файл реестра (REGEDIT4 или Windows Registry Editor Version 5.00)"},
      {"utf16garbage", [](const fs::path& p) { WriteFile(p, "\xFF\xFEg\0a\0"); },
       "это не файл реестра (REGEDIT4 или Windows Registry Editor Version 5.00)"},
      {"directory", [](const fs::path& p) { fs::create_directory(p); }, systemText(EISDIR)},
  };
  for (const Unreadable& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path store = dir_ / c.name / "registry.reg";
    fs::create_directories(store.parent_path());
    c.make(store);
    UseStore(store);
    testutil::LogWatch log;
    ExpectLeftAsFound();
    const std::string text = log.Text();
    EXPECT_EQ(Count(text, "хранилище реестра"), 1u) << text;
    EXPECT_NE(
        text.find(LeftAsFound("хранилище реестра " + store.string() + " не читается: " + c.cause)),
        std::string::npos)
        << text;
  }
  EXPECT_EQ(ReadFile(dir_ / "garbage/registry.reg"), "garbage\n");
}

// Permission bits bind only an unprivileged user: the log's entry is checked in the child, where
// the log (beside the test, owned by root) cannot be written and the entry reaches OnLost.
TEST_F(StoreTest, StoreWithoutReadPermissionIsLoggedWithItsCause) {
  const std::string before = kHead + kSection + kOem + kBde0;
  // Read by nobody, and read by all but written by its owner only.
  for (const mode_t mode : {0, 0644}) {
    SCOPED_TRACE(mode);
    WriteFile(store_, before);
    ASSERT_EQ(chmod(store_.c_str(), mode), 0);
    // What settles it is the write that the user may not make.
    const std::string want =
        text::Utf8ToAnsi(LeftAsFound("хранилище реестра " + store_.string() + " не записывается: " +
                                     text::AnsiToUtf8(platform::SystemErrorText(EACCES))));
    EXPECT_TRUE(testutil::AsUnprivileged([&want] {
      std::vector<std::string> lost;
      DebugLog.OnLost = [&lost](const std::string& entry) { lost.push_back(entry); };
      testutil::LogWatch log;
      TXbaseSaved saved;
      SetXbaseCodePage(saved);
      RestoreXbaseCodePage(saved);
      if (!saved.Refused) return false;
      for (const auto& entry : lost)
        if (entry == want) return true;
      return log.Text().find(text::AnsiToUtf8(want)) != std::string::npos;
    }));
    chmod(store_.c_str(), 0644);
    EXPECT_EQ(*ReadFile(store_), before);
  }
}

// A store that regedit wrote stays regedit's: UTF-16 with its header, while switched and after.
TEST_F(StoreTest, XbaseOnRegeditsUnicodeStore) {
  const auto utf16 = [](const std::string& utf8) {
    std::string out = "\xFF\xFE";
    for (char16_t c : text::Utf8ToUtf16(utf8)) {
      out += static_cast<char>(c & 0xFF);
      out += static_cast<char>(c >> 8);
    }
    return out;
  };
  const std::string head = "Windows Registry Editor Version 5.00\r\n\r\n";
  const std::string section =
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Jet\\4.0\\Engines\\Xbase]\r\n";
  const std::string before =
      utf16(head + section + "\"DataCodePage\"=\"OEM\"\r\n" + "\"BDE\"=dword:00000005\r\n\r\n");
  WriteFile(store_, before);
  TXbaseSaved saved;
  SetXbaseCodePage(saved);
  EXPECT_EQ(saved.OldDataCodePage, "OEM");
  EXPECT_EQ(saved.OldBde, 5);
  const std::string running =
      utf16(head + section + "\"DataCodePage\"=\"ANSI\"\r\n" + "\"BDE\"=dword:00000002\r\n\r\n");
  EXPECT_EQ(ReadFile(store_)->substr(0, running.size()), running);
  RestoreXbaseCodePage(saved);
  EXPECT_EQ(*ReadFile(store_),
            before + utf16("[HKEY_LOCAL_MACHINE\\SOFTWARE\\KonverterBD\\XbaseSwitch]\r\n"
                           "\"DataCodePage\"=\"OEM\"\r\n\"BDE\"=dword:00000005\r\n"
                           "\"Instances\"=\"\"\r\n\r\n")
                         .substr(2));
}

// The switched values as another program sees them: DataCodePage and BDE.
std::pair<std::string, std::int32_t> Values() {
  TRegistry reg(kKeyRead);
  reg.SetRootKey(TRootKey::LocalMachine);
  if (!reg.OpenKey(kXbaseKey, false)) return {"<no key>", -1};
  try {
    return {reg.ReadString(kDataCodePageValue), reg.ReadInteger(kBdeValue)};
  } catch (const ERegistryException& e) {
    return {e.Message(), -1};
  }
}

// Another instance of the program, in a process of its own: it switches at start, and ends by
// restoring, or is killed.
class Instance {
 public:
  Instance() {
    int up[2], down[2];
    if (pipe(up) != 0 || pipe(down) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(up[0]);
      close(down[1]);
      TXbaseSaved saved;
      try {
        SetXbaseCodePage(saved);
      } catch (...) {
        _exit(3);
      }
      char c = 's';
      if (write(up[1], &c, 1) != 1 || read(down[0], &c, 1) != 1) _exit(4);
      try {
        RestoreXbaseCodePage(saved);
      } catch (...) {
        _exit(5);
      }
      _exit(0);
    }
    close(up[1]);
    close(down[0]);
    toChild_ = down[1];
    char c = 0;
    switched_ = read(up[0], &c, 1) == 1 && c == 's';
    close(up[0]);
  }
  ~Instance() {
    if (toChild_ >= 0) close(toChild_);
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
  }
  bool Switched() const { return switched_; }
  // True when it restored without an error.
  bool End() {
    char c = 'r';
    const bool told = write(toChild_, &c, 1) == 1;
    int status = 0;
    waitpid(std::exchange(pid_, -1), &status, 0);
    return told && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  void Kill() {
    kill(pid_, SIGKILL);
    waitpid(std::exchange(pid_, -1), nullptr, 0);
  }

 private:
  pid_t pid_ = -1;
  int toChild_ = -1;
  bool switched_ = false;
};

const std::pair<std::string, std::int32_t> kSwitched{"ANSI", 2}, kUsers{"OEM", 5};

// Instances start, end and are killed in a random order: while one runs the values are
// switched; when the last one ends they are the user's again, and after the last one was
// killed they are the user's again from the next start on.
TEST_F(StoreTest, ManyInstancesPutBackTheUsersValues) {
  WriteFile(store_, kHead + kSection + kOem + kBde5);
  std::mt19937 random(20261217);
  std::vector<std::unique_ptr<Instance>> running;
  for (int step = 0; step < 60; ++step) {
    SCOPED_TRACE("step " + std::to_string(step));
    const auto roll = random() % 10;
    if (running.empty() || (roll < 5 && running.size() < 6)) {
      running.push_back(std::make_unique<Instance>());
      ASSERT_TRUE(running.back()->Switched());
    } else {
      const auto at = running.begin() + static_cast<std::ptrdiff_t>(random() % running.size());
      if (roll < 8) {
        EXPECT_TRUE((*at)->End());
      } else {
        (*at)->Kill();
      }
      running.erase(at);
      if (running.empty() && roll < 8) {
        EXPECT_EQ(Values(), kUsers);
      }
    }
    if (!running.empty()) {
      EXPECT_EQ(Values(), kSwitched);
    }
  }
  // All killed: the values stay switched until the next instance starts, and after it ends
  // they are the user's.
  for (auto& i : running) i->Kill();
  running.clear();
  running.push_back(std::make_unique<Instance>());
  running.push_back(std::make_unique<Instance>());
  for (auto& i : running) i->Kill();
  EXPECT_EQ(Values(), kSwitched);
  Instance next;
  ASSERT_TRUE(next.Switched());
  EXPECT_EQ(Values(), kSwitched);
  EXPECT_TRUE(next.End());
  EXPECT_EQ(Values(), kUsers);
}

// Instances that cannot change the settings run side by side as any others: each starts and
// ends without an error, and the store is not touched.
TEST_F(StoreTest, InstancesOnUnwritableStore) {
  WriteFile(dir_ / "file", "x");
  UseStore(dir_ / "file/registry.reg");
  Instance first, second;
  ASSERT_TRUE(first.Switched());
  ASSERT_TRUE(second.Switched());
  EXPECT_TRUE(first.End());
  EXPECT_TRUE(second.End());
  EXPECT_EQ(ReadFile(dir_ / "file"), "x");
}

// Instances that start and end at the same moments, over and over: their steps never mix.
TEST_F(StoreTest, SimultaneousInstancesPutBackTheUsersValues) {
  WriteFile(store_, kHead + kSection + kOem + kBde5);
  constexpr int kInstances = 8, kRounds = 5;
  int go[2];
  ASSERT_EQ(pipe(go), 0);
  std::vector<pid_t> children;
  for (int i = 0; i < kInstances; ++i) {
    const pid_t pid = fork();
    if (pid == 0) {
      close(go[1]);
      char c;
      if (read(go[0], &c, 1) != 0) _exit(4);  // all start when the pipe closes
      std::mt19937 random(static_cast<unsigned>(getpid()));
      for (int round = 0; round < kRounds; ++round) {
        TXbaseSaved saved;
        try {
          SetXbaseCodePage(saved);
          usleep(static_cast<useconds_t>(random() % 3000));
          RestoreXbaseCodePage(saved);
        } catch (...) {
          _exit(3);
        }
        usleep(static_cast<useconds_t>(random() % 2000));
      }
      _exit(0);
    }
    children.push_back(pid);
  }
  close(go[0]);
  close(go[1]);
  for (pid_t pid : children) {
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  EXPECT_EQ(Values(), kUsers);
}

// Counts the times a file is replaced by a rename over it, as the store is on every write.
class Replacements {
 public:
  explicit Replacements(const fs::path& file)
      : name_(file.filename()), fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    // The kernel folds an event into a like one still unread; the creations of the new files in
    // between keep the renames apart.
    watching_ = fd_ >= 0 &&
                inotify_add_watch(fd_, file.parent_path().c_str(), IN_MOVED_TO | IN_CREATE) >= 0;
  }
  ~Replacements() {
    if (fd_ >= 0) close(fd_);
  }
  bool Watching() const { return watching_; }
  // The replacements since the last call.
  int Take() {
    int count = 0;
    alignas(inotify_event) char buf[4096];
    ssize_t n;
    while ((n = read(fd_, buf, sizeof buf)) > 0) {
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buf + at);
        if ((event->mask & IN_MOVED_TO) && event->len > 0 && name_ == event->name) ++count;
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    return count;
  }

 private:
  std::string name_;
  int fd_;
  bool watching_ = false;
};

// Every start and every exit rewrites the store once, whatever it finds: each rewrite syncs a
// file to disk, which the window's start waits for.
TEST_F(StoreTest, XbaseRewritesTheStoreOnceAtStartAndOnceAtExit) {
  WriteFile(store_, kHead + kSection + kOem + kBde5);
  Replacements replaced(store_);
  ASSERT_TRUE(replaced.Watching());
  TXbaseSaved saved;
  SetXbaseCodePage(saved);
  EXPECT_EQ(replaced.Take(), 1) << "first start";
  auto other = std::make_unique<Instance>();
  ASSERT_TRUE(other->Switched());
  EXPECT_EQ(replaced.Take(), 1) << "start beside a running instance";
  RestoreXbaseCodePage(saved);
  EXPECT_EQ(replaced.Take(), 1) << "exit while another instance runs";
  other->Kill();
  SetXbaseCodePage(saved);
  EXPECT_EQ(replaced.Take(), 1) << "start after a killed instance";
  RestoreXbaseCodePage(saved);
  EXPECT_EQ(replaced.Take(), 1) << "exit of the last instance";
  EXPECT_EQ(Values(), kUsers);
}

}  // namespace
