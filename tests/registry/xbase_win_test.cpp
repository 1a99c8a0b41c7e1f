// The code-page switch on the system registry: the dBase driver's machine-wide key, in the
// 32-bit view where the 32-bit Jet driver reads it. The key is shared by the whole machine (in
// the CI run: Wine's prefix), so ctest runs these tests one at a time (a resource lock), and
// each test puts back what it found.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform.h"
#include "standard_user.h"
#include "support/testutil.h"
#include "text.h"
#include "win_registry.h"
#include "xbase.h"

namespace {

// While set, the keys below HKEY_LOCAL_MACHINE whose path starts with it open as a standard
// user's do ("" for all of them); else as the administrator's that the tests run as.
std::optional<std::string> gStandardUserBelow;

}  // namespace

// In place of the program's own (registry_win_open.cpp).
namespace winregistry {

LONG OpenSystemKey(HKEY root, const std::string& path, bool canCreate, REGSAM access, HKEY& key) {
  if (!gStandardUserBelow) return standard_user::SystemOpen(root, path, canCreate, access, key);
  return standard_user::Open(root, path, canCreate, access, key, *gStandardUserBelow);
}

}  // namespace winregistry

namespace {

using winreg::Dword;
using winreg::kOtherView;
using winreg::kWrapperView;
using winreg::Sz;
using winreg::Values;

// The key's ancestors that a test may create, from the top.
const char* const kAncestors[] = {
    "SOFTWARE\\Microsoft\\Jet",
    "SOFTWARE\\Microsoft\\Jet\\4.0",
    "SOFTWARE\\Microsoft\\Jet\\4.0\\Engines",
};

// What the tests change, and how to put it back.
struct Snapshot {
  std::string created_from;  // the topmost missing ancestor, "" when all existed
  std::optional<Values> values;
  std::optional<Values> other_view;

  static Snapshot Take() {
    Snapshot s;
    for (const char* key : kAncestors)
      if (!winreg::Exists(key, kWrapperView)) {
        s.created_from = key;
        break;
      }
    s.values = winreg::ReadValues(kXbaseKey, kWrapperView);
    s.other_view = winreg::ReadValues(kXbaseKey, kOtherView);
    return s;
  }

  void PutBack() const {
    winreg::DeleteTree(created_from.empty() ? kXbaseKey : created_from, kWrapperView);
    if (values) {
      const winreg::Key key = winreg::Create(kXbaseKey, kWrapperView);
      for (const auto& [name, value] : *values) winreg::Set(key, name, value);
    }
  }
};

void SetState(const std::optional<Values>& state) {
  winreg::DeleteTree(kXbaseKey, kWrapperView);
  if (!state) return;
  const winreg::Key key = winreg::Create(kXbaseKey, kWrapperView);
  ASSERT_TRUE(key);
  for (const auto& [name, value] : *state) ASSERT_TRUE(winreg::Set(key, name, value)) << name;
}

struct Case {
  const char* name;
  std::optional<Values> before;  // nullopt: the key is absent
  Values running;                // after SetXbaseCodePage
  Values after;                  // after RestoreXbaseCodePage
  std::string error;             // what SetXbaseCodePage raises
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

const TRegValue kAnsi = Sz("ANSI"), kOem = Sz("OEM"), kEmpty = Sz("");
const TRegValue kBde0 = Dword(0), kBde2 = Dword(2), kBde5 = Dword(5);
// A setting of the driver that the switch leaves alone.
const TRegValue kWin32 = Sz("C:\\Windows\\SysWOW64\\msxbde40.dll");

class XbaseWin : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    // A key with subkeys would not come back whole from a deletion.
    if (winreg::HasSubkeys(kXbaseKey, kWrapperView)) GTEST_SKIP() << "the key has subkeys";
    snapshot_ = Snapshot::Take();
    winreg::DeleteTree(kHoldersRoot, kWrapperView);
  }
  void TearDown() override {
    gStandardUserBelow.reset();
    if (snapshot_) snapshot_->PutBack();
    winreg::DeleteTree(kHoldersRoot, kWrapperView);
  }
  // The switch's own key, which no test leaves behind.
  static constexpr const char* kHoldersRoot = "SOFTWARE\\KonverterBD";
  std::optional<Snapshot> snapshot_;
};

TEST_P(XbaseWin, SwitchedWhileRunningAndPutBackAtExit) {
  const Case& c = GetParam();
  SetState(c.before);
  TXbaseSaved saved;
  std::string error;
  try {
    SetXbaseCodePage(saved);
  } catch (const ERegistryException& e) {
    error = e.Message();
  }
  EXPECT_EQ(error, c.error);
  EXPECT_EQ(winreg::ReadValues(kXbaseKey, kWrapperView), c.running);
  RestoreXbaseCodePage(saved);
  EXPECT_EQ(winreg::ReadValues(kXbaseKey, kWrapperView), c.after);
  // The 64-bit view's settings, if there are any, are not the driver's: they stay as they were.
  EXPECT_EQ(winreg::ReadValues(kXbaseKey, kOtherView), snapshot_->other_view);
}

INSTANTIATE_TEST_SUITE_P(
    System, XbaseWin,
    ::testing::Values(
        Case{"SubkeyAbsent",
             std::nullopt,
             {{"DataCodePage", kAnsi}, {"BDE", kBde2}},
             {{"DataCodePage", kEmpty}, {"BDE", kBde0}},
             ""},
        Case{"OemAndZero",
             Values{{"DataCodePage", kOem}, {"BDE", kBde0}, {"win32", kWin32}},
             {{"DataCodePage", kAnsi}, {"BDE", kBde2}, {"win32", kWin32}},
             {{"DataCodePage", kOem}, {"BDE", kBde0}, {"win32", kWin32}},
             ""},
        Case{"DataCodePageMissing",
             Values{{"BDE", kBde5}},
             {{"DataCodePage", kAnsi}, {"BDE", kBde2}},
             {{"DataCodePage", kEmpty}, {"BDE", kBde5}},
             ""},
        Case{"BdeMissing",
             Values{{"DataCodePage", kOem}},
             {{"DataCodePage", kAnsi}, {"BDE", kBde2}},
             {{"DataCodePage", kOem}, {"BDE", kBde0}},
             ""},
        // Values that cannot be read as their type hold exactly what they held before.
        Case{"BdeText",
             Values{{"DataCodePage", kOem}, {"BDE", Sz("2")}},
             {{"DataCodePage", kAnsi}, {"BDE", kBde2}},
             {{"DataCodePage", kOem}, {"BDE", Sz("2")}},
             ""},
        Case{"DataCodePageDword",
             Values{{"DataCodePage", Dword(0x362)}, {"BDE", kBde5}},
             {{"DataCodePage", Dword(0x362)}, {"BDE", kBde5}},
             {{"DataCodePage", Dword(0x362)}, {"BDE", kBde5}},
             "Invalid data type for 'DataCodePage'"},
        Case{"ExpandSzBackAsPlainText",
             Values{{"DataCodePage", {kRegExpandSz, std::string("OEM\0", 4)}}, {"BDE", kBde0}},
             {{"DataCodePage", kAnsi}, {"BDE", kBde2}},
             {{"DataCodePage", kOem}, {"BDE", kBde0}},
             ""}),
    [](const ::testing::TestParamInfo<Case>& param) { return std::string(param.param.name); });

// Another instance of the program in a process of its own (xbase_instance).
class Instance {
 public:
  explicit Instance(const std::string& args) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE inRead = nullptr, outWrite = nullptr;
    if (!::CreatePipe(&inRead, &in_, &inherit, 0) || !::CreatePipe(&out_, &outWrite, &inherit, 0))
      return;
    ::SetHandleInformation(in_, HANDLE_FLAG_INHERIT, 0);
    ::SetHandleInformation(out_, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOA si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = inRead;
    si.hStdOutput = outWrite;
    si.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
    std::string exe = XBASE_INSTANCE;
    for (char& c : exe)
      if (c == '/') c = '\\';
    std::string cmd = "\"" + exe + "\" " + args;
    started_ = ::CreateProcessA(nullptr, cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                                &si, &pi_) != 0;
    ::CloseHandle(inRead);
    ::CloseHandle(outWrite);
  }
  ~Instance() {
    for (HANDLE h : {in_, out_, pi_.hThread, pi_.hProcess})
      if (h) ::CloseHandle(h);
  }
  // "hold": waits until it has switched.
  bool Switched() {
    std::string got;
    char c;
    DWORD n = 0;
    while (started_ && got.find('\n') == std::string::npos &&
           ::ReadFile(out_, &c, 1, &n, nullptr) && n == 1)
      got += c;
    return got.rfind("switched", 0) == 0;
  }
  // Tells a "hold" to restore, and waits for the end; true when it exited with 0.
  bool End() {
    DWORD n = 0;
    if (in_) ::WriteFile(in_, "r\n", 2, &n, nullptr);
    return Wait() == 0;
  }
  void Kill() {
    ::TerminateProcess(pi_.hProcess, 9);
    Wait();
  }
  DWORD Wait() {
    DWORD code = 1;
    if (!started_) return code;
    ::WaitForSingleObject(pi_.hProcess, INFINITE);
    ::GetExitCodeProcess(pi_.hProcess, &code);
    return code;
  }

 private:
  HANDLE in_ = nullptr, out_ = nullptr;
  PROCESS_INFORMATION pi_{};
  bool started_ = false;
};

const Values kUsers{{"DataCodePage", kOem}, {"BDE", kBde5}};
const Values kSwitched{{"DataCodePage", kAnsi}, {"BDE", kBde2}};

// Instances that overlap, end in another order than they started, or are killed: the user's
// values come back when the last one ends, or at the next start after the last was killed.
TEST_F(XbaseWin, InstancesThatOverlapOrAreKilled) {
  SetState(kUsers);
  {
    Instance a("hold"), b("hold");
    ASSERT_TRUE(a.Switched());
    ASSERT_TRUE(b.Switched());
    a.Kill();
    EXPECT_EQ(winreg::ReadValues(kXbaseKey, kWrapperView), kSwitched);
    Instance c("hold");
    ASSERT_TRUE(c.Switched());
    EXPECT_TRUE(b.End());
    EXPECT_EQ(winreg::ReadValues(kXbaseKey, kWrapperView), kSwitched);
    EXPECT_TRUE(c.End());
    EXPECT_EQ(winreg::ReadValues(kXbaseKey, kWrapperView), kUsers);
  }
  {
    Instance a("hold"), b("hold");
    ASSERT_TRUE(a.Switched());
    ASSERT_TRUE(b.Switched());
    b.Kill();
    a.Kill();
    EXPECT_EQ(winreg::ReadValues(kXbaseKey, kWrapperView), kSwitched);
    Instance next("hold");
    ASSERT_TRUE(next.Switched());
    EXPECT_TRUE(next.End());
    EXPECT_EQ(winreg::ReadValues(kXbaseKey, kWrapperView), kUsers);
  }
  // Instances that switch and restore at the same moments, over and over.
  std::vector<std::unique_ptr<Instance>> busy;
  for (int i = 0; i < 4; ++i) busy.push_back(std::make_unique<Instance>("cycle 10"));
  for (auto& i : busy) EXPECT_EQ(i->Wait(), 0u);
  EXPECT_EQ(winreg::ReadValues(kXbaseKey, kWrapperView), kUsers);
}

// A standard user may only read HKEY_LOCAL_MACHINE; where IT opened the driver's key to users,
// our own key still cannot be made. Either way the settings are left as they are: the start goes
// on and logs why in one entry, the exit has nothing to put back, and our key is not made.
TEST_F(XbaseWin, StandardUserLeavesTheSettingsAsTheyAre) {
  const std::string reason = text::AnsiToUtf8(platform::SystemErrorText(ERROR_ACCESS_DENIED));
  for (const char* below : {"", kHoldersRoot}) {
    SCOPED_TRACE(std::string("refused below '") + below + "'");
    SetState(kUsers);
    gStandardUserBelow = below;
    testutil::LogWatch log;
    TXbaseSaved saved;
    EXPECT_NO_THROW(SetXbaseCodePage(saved));
    EXPECT_TRUE(saved.Refused);
    EXPECT_EQ(winreg::ReadValues(kXbaseKey, kWrapperView), kUsers);
    EXPECT_NO_THROW(RestoreXbaseCodePage(saved));
    EXPECT_EQ(winreg::ReadValues(kXbaseKey, kWrapperView), kUsers);
    EXPECT_FALSE(winreg::Exists(kHoldersRoot, kWrapperView));
    const std::string text = log.Text();
    const std::string entry =
        "параметры драйвера dBase DataCodePage и BDE оставлены как есть: изменить их в "
        "HKEY_LOCAL_MACHINE нельзя (" +
        reason + "); таблицы программы от них не зависят";
    EXPECT_NE(text.find(entry), std::string::npos) << text;
    EXPECT_EQ(text.find("DataCodePage", text.find(entry) + entry.size()), std::string::npos)
        << text;
    gStandardUserBelow.reset();
  }
}

}  // namespace
