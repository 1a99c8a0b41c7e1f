// The release installer of this build's architecture as a user meets it, run silently (/S): it
// installs for the current user only into the local programs folder, with a Start-menu shortcut
// and an uninstall entry; the installed programs run; the silent uninstall takes away all that
// is ours and nothing the user made.
#include <gtest/gtest.h>

#include <shlobj.h>

#include <string>

#include "support/testutil.h"
#include "support/win_tempdir.h"
#include "text.h"
#include "win32_form.h"

namespace {

using win32::AnsiToWide;

constexpr wchar_t kUninstallKey[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\KonverterBD";
constexpr wchar_t kSettingsKey[] = L"Software\\Konverter BD";
constexpr wchar_t kFoldersKey[] = L"Software\\Konverter BD\\Folders";
constexpr wchar_t kSwitchParentKey[] = L"SOFTWARE\\KonverterBD";
constexpr wchar_t kXbaseKey[] = L"SOFTWARE\\Microsoft\\Jet\\4.0\\Engines\\Xbase";

std::string Ansi(const std::wstring& wide) {
  return text::Utf16ToAnsi(
      std::u16string_view(reinterpret_cast<const char16_t*>(wide.data()), wide.size()));
}

std::wstring Folder(int csidl) {
  wchar_t path[MAX_PATH] = {};
  ::SHGetFolderPathW(nullptr, csidl, nullptr, 0, path);
  return path;
}

bool Exists(const std::wstring& path) {
  return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// The program keeps its settings, and switches the dBase driver's, in the registry's 32-bit view
// (which the 32-bit Jet driver reads), whatever its own architecture; so do these.
bool KeyExists(HKEY root, const wchar_t* key) {
  HKEY h;
  if (::RegOpenKeyExW(root, key, 0, KEY_READ | KEY_WOW64_32KEY, &h) != ERROR_SUCCESS) return false;
  ::RegCloseKey(h);
  return true;
}

std::wstring RegText(HKEY root, const wchar_t* key, const wchar_t* name) {
  wchar_t buf[1024] = {};
  DWORD size = sizeof buf;
  if (::RegGetValueW(root, key, name, RRF_RT_REG_SZ | RRF_SUBKEY_WOW6432KEY, nullptr, buf, &size) !=
      ERROR_SUCCESS)
    return L"<none>";
  return buf;
}

DWORD RegNumber(HKEY root, const wchar_t* key, const wchar_t* name) {
  DWORD value = 0xFFFFFFFF, size = sizeof value;
  ::RegGetValueW(root, key, name, RRF_RT_REG_DWORD | RRF_SUBKEY_WOW6432KEY, nullptr, &value, &size);
  return value;
}

void SetRegValue(HKEY root, const wchar_t* key, const wchar_t* name, DWORD type, const void* data,
                 std::size_t size) {
  HKEY h;
  ASSERT_EQ(::RegCreateKeyExW(root, key, 0, nullptr, 0, KEY_SET_VALUE | KEY_WOW64_32KEY, nullptr,
                              &h, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(
      ::RegSetValueExW(h, name, 0, type, static_cast<const BYTE*>(data), static_cast<DWORD>(size)),
      ERROR_SUCCESS);
  ::RegCloseKey(h);
}

void SetRegText(HKEY root, const wchar_t* key, const wchar_t* name, const std::wstring& value) {
  SetRegValue(root, key, name, REG_SZ, value.c_str(), (value.size() + 1) * sizeof(wchar_t));
}

void SetRegNumber(HKEY root, const wchar_t* key, const wchar_t* name, DWORD value) {
  SetRegValue(root, key, name, REG_DWORD, &value, sizeof value);
}

PROCESS_INFORMATION Start(std::wstring line) {
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                        &pi))
    pi.hProcess = pi.hThread = nullptr;
  return pi;
}

// The exit code of the command line, or -1 when it did not end within two minutes.
int RunProcess(std::wstring line) {
  const PROCESS_INFORMATION pi = Start(std::move(line));
  if (!pi.hProcess) return -1;
  DWORD code = static_cast<DWORD>(-1);
  if (::WaitForSingleObject(pi.hProcess, 120000) == WAIT_OBJECT_0)
    ::GetExitCodeProcess(pi.hProcess, &code);
  ::CloseHandle(pi.hThread);
  ::CloseHandle(pi.hProcess);
  return static_cast<int>(code);
}

// The machine an executable is built for (IMAGE_FILE_HEADER.Machine), 0 when unreadable.
unsigned Machine(const std::wstring& exe) {
  const std::string bytes = testutil::ReadFile(Ansi(exe));
  if (bytes.size() < 0x40) return 0;
  const auto at = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const std::size_t pe = at(0x3C) | at(0x3D) << 8 | at(0x3E) << 16 | at(0x3F) << 24;
  if (pe + 6 > bytes.size()) return 0;
  return at(pe + 4) | at(pe + 5) << 8;
}

// Installs and uninstalls the release installer, from the folders of the test's prefix.
class Installer : public ::testing::Test {
 protected:
  void SetUp() override {
    for (wchar_t& c : setup_)
      if (c == L'/') c = L'\\';
    ASSERT_TRUE(Exists(setup_)) << INSTALLER << " is missing: scripts/release.sh makes it";
    // The dBase driver's settings as other tests left them, put back at the end.
    savedDataCodePage_ = RegText(HKEY_LOCAL_MACHINE, kXbaseKey, L"DataCodePage");
    savedBde_ = RegNumber(HKEY_LOCAL_MACHINE, kXbaseKey, L"BDE");
    ASSERT_EQ(RunProcess(L"\"" + setup_ + L"\" /S"), 0);
  }
  void TearDown() override {
    Kill();
    if (Exists(folder_ + L"\\uninstall.exe")) Uninstall();
    testutil::RemoveTree(Ansi(folder_));
    if (savedDataCodePage_ != L"<none>")
      SetRegText(HKEY_LOCAL_MACHINE, kXbaseKey, L"DataCodePage", savedDataCodePage_);
    if (savedBde_ != 0xFFFFFFFF) SetRegNumber(HKEY_LOCAL_MACHINE, kXbaseKey, L"BDE", savedBde_);
  }

  // The uninstaller hands over to a copy of itself and returns at once: wait for its last
  // step, the uninstall entry's going.
  void Uninstall() {
    EXPECT_EQ(RunProcess(L"\"" + folder_ + L"\\uninstall.exe\" /S"), 0);
    for (int i = 0; i < 300 && KeyExists(HKEY_CURRENT_USER, kUninstallKey); ++i) ::Sleep(100);
    ASSERT_FALSE(KeyExists(HKEY_CURRENT_USER, kUninstallKey));
  }

  // Ends the window started by the test, as a crash or the task manager would.
  void Kill() {
    if (!window_.hProcess) return;
    ::TerminateProcess(window_.hProcess, 9);
    ::WaitForSingleObject(window_.hProcess, 10000);
    ::CloseHandle(window_.hThread);
    ::CloseHandle(window_.hProcess);
    window_ = {};
  }

  std::wstring setup_ = AnsiToWide(INSTALLER);
  PROCESS_INFORMATION window_{};
  const std::wstring folder_ = Folder(CSIDL_LOCAL_APPDATA) + L"\\Programs\\Конвертер БД";
  const std::wstring userFolder_ = Folder(CSIDL_LOCAL_APPDATA) + L"\\Конвертер БД";
  const std::wstring shortcut_ = Folder(CSIDL_PROGRAMS) + L"\\Конвертер БД.lnk";
  std::wstring savedDataCodePage_;
  DWORD savedBde_ = 0;
};

TEST_F(Installer, InstallsForTheUserAndUninstallsAllThatIsOurs) {
  for (const wchar_t* file : {L"converter.exe", L"xls2dbf.exe", L"README.txt", L"uninstall.exe"})
    EXPECT_TRUE(Exists(folder_ + L"\\" + file))
        << text::Utf16ToUtf8(reinterpret_cast<const char16_t*>(file));
  EXPECT_TRUE(Exists(shortcut_));
  EXPECT_EQ(RegText(HKEY_CURRENT_USER, kUninstallKey, L"DisplayName"), L"Конвертер БД");
  EXPECT_EQ(RegText(HKEY_CURRENT_USER, kUninstallKey, L"DisplayVersion"),
            AnsiToWide(CONVERTER_VERSION));
  EXPECT_EQ(RegText(HKEY_CURRENT_USER, kUninstallKey, L"UninstallString"),
            L"\"" + folder_ + L"\\uninstall.exe\"");
  // The programs of this build's architecture, not the other one's.
#ifdef _WIN64
  constexpr unsigned kMachine = IMAGE_FILE_MACHINE_AMD64;
#else
  constexpr unsigned kMachine = IMAGE_FILE_MACHINE_I386;
#endif
  EXPECT_EQ(Machine(folder_ + L"\\converter.exe"), kMachine);
  EXPECT_EQ(Machine(folder_ + L"\\xls2dbf.exe"), kMachine);

  // The installed programs convert: the script tool a register, the window's command line its
  // sample record (both keep their logs and working table in their writable folder).
  testutil::AnsiTempDir dir("установка");
  const std::string source = dir / "реестр.xls";
  ASSERT_TRUE(::CopyFileA(SOURCE_DIR "\\tests\\data\\conversion\\edge.xls", source.c_str(), TRUE));
  const std::string table = dir / "таблица.dbf";
  EXPECT_EQ(RunProcess(L"\"" + folder_ + L"\\xls2dbf.exe\" \"" + AnsiToWide(source) + L"\" \"" +
                       AnsiToWide(table) + L"\""),
            0);
  const std::string want =
      testutil::ReadFile(SOURCE_DIR "/tests/data/conversion/edge.expected.dbf");
  const std::string got = testutil::ReadFile(table);
  ASSERT_EQ(got.size(), want.size());
  EXPECT_EQ(got.substr(4), want.substr(4));  // bytes 1..3: the date of the last update
  const std::string sample = dir / "образец.dbf";
  EXPECT_EQ(RunProcess(L"\"" + folder_ + L"\\converter.exe\" \"" + AnsiToWide(source) + L"\" \"" +
                       AnsiToWide(sample) + L"\""),
            1);
  EXPECT_EQ(testutil::ReadFile(sample).size(), 1793u + 695u + 1u);
  EXPECT_TRUE(Exists(folder_ + L"\\xls2dbf.log"));  // the rows that failed

  // What the program keeps for the user, and its log and working table where it puts them when
  // its folder cannot be written; and a table the user saved into the program's folder.
  SetRegText(HKEY_CURRENT_USER, kFoldersKey, L"Source", L"C:\\реестры");
  ::CreateDirectoryW(userFolder_.c_str(), nullptr);
  for (const wchar_t* file : {L"\\converter.log", L"\\temp.dbf"})
    testutil::WriteFile(Ansi(userFolder_ + file), "x");
  const std::wstring usersTable = folder_ + L"\\моя таблица.dbf";
  ASSERT_TRUE(::CopyFileW(AnsiToWide(table).c_str(), usersTable.c_str(), TRUE));

  Uninstall();
  for (const wchar_t* file : {L"converter.exe", L"xls2dbf.exe", L"README.txt", L"converter.log",
                              L"xls2dbf.log", L"temp.dbf"})
    EXPECT_FALSE(Exists(folder_ + L"\\" + file))
        << text::Utf16ToUtf8(reinterpret_cast<const char16_t*>(file));
  EXPECT_TRUE(Exists(usersTable));
  EXPECT_FALSE(Exists(userFolder_));
  EXPECT_FALSE(Exists(shortcut_));
  EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, kUninstallKey));
  EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, kSettingsKey));
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kSwitchParentKey));
}

// A window left open keeps the uninstaller from deleting anything; once it is killed without
// putting the dBase driver's settings back, the uninstaller puts them back for it.
TEST_F(Installer, RefusesWhileTheProgramRunsAndPutsBackWhatAKilledOneSwitched) {
  SetRegText(HKEY_LOCAL_MACHINE, kXbaseKey, L"DataCodePage", L"OEM");
  SetRegNumber(HKEY_LOCAL_MACHINE, kXbaseKey, L"BDE", 0);
  window_ = Start(L"\"" + folder_ + L"\\converter.exe\"");
  ASSERT_TRUE(window_.hProcess);
  for (int i = 0; i < 300 && RegText(HKEY_LOCAL_MACHINE, kXbaseKey, L"DataCodePage") != L"ANSI";
       ++i)
    ::Sleep(100);
  ASSERT_EQ(RegText(HKEY_LOCAL_MACHINE, kXbaseKey, L"DataCodePage"), L"ANSI");

  // Run in place (_?=), so that its exit code is the uninstaller's own.
  EXPECT_EQ(RunProcess(L"\"" + folder_ + L"\\uninstall.exe\" /S _?=" + folder_), 3);
  EXPECT_TRUE(Exists(folder_ + L"\\converter.exe"));
  EXPECT_TRUE(Exists(shortcut_));
  EXPECT_EQ(RegText(HKEY_LOCAL_MACHINE, kXbaseKey, L"DataCodePage"), L"ANSI");

  Kill();
  Uninstall();
  EXPECT_FALSE(Exists(folder_));
  EXPECT_EQ(RegText(HKEY_LOCAL_MACHINE, kXbaseKey, L"DataCodePage"), L"OEM");
  EXPECT_EQ(RegNumber(HKEY_LOCAL_MACHINE, kXbaseKey, L"BDE"), 0u);
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kSwitchParentKey));
}

}  // namespace
