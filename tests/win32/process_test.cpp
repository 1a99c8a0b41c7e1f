// converter.exe as a process, as a user starts it: from a folder with a Cyrillic name, with its
// paths on the command line (no window, exit code 1 or 0) or without (the window, closed by the
// user: exit code 0); the dBase driver's settings are put back in both modes.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "platform.h"
#include "registry/win_registry.h"
#include "support/testutil.h"
#include "support/win_tempdir.h"
#include "text.h"
#include "win32_form.h"
#include "x_input.h"
#include "xbase.h"

namespace {

using win32::AnsiToWide;

std::string Backslashes(std::string path) {
  for (char& c : path)
    if (c == '/') c = '\\';
  return path;
}

// Sets the driver's settings to known values and puts back what was there.
class XbaseSettings {
 public:
  XbaseSettings() : before_(winreg::ReadValues(kXbaseKey, winreg::kWrapperView)) {
    const winreg::Key key = winreg::Create(kXbaseKey, winreg::kWrapperView);
    winreg::Set(key, "DataCodePage", winreg::Sz("OEM"));
    winreg::Set(key, "BDE", winreg::Dword(0));
  }
  ~XbaseSettings() {
    winreg::DeleteTree(kXbaseKey, winreg::kWrapperView);
    if (!before_) return;
    const winreg::Key key = winreg::Create(kXbaseKey, winreg::kWrapperView);
    for (const auto& [name, value] : *before_) winreg::Set(key, name, value);
  }
  static bool AsSet() {
    const auto now = winreg::ReadValues(kXbaseKey, winreg::kWrapperView);
    return now && now->size() == 2 && now->at("DataCodePage") == winreg::Sz("OEM") &&
           now->at("BDE") == winreg::Dword(0);
  }

 private:
  std::optional<winreg::Values> before_;
};

struct WindowSearch {
  DWORD pid;
  HWND found;
};

BOOL CALLBACK FindMainForm(HWND h, LPARAM p) {
  auto* s = reinterpret_cast<WindowSearch*>(p);
  DWORD pid = 0;
  ::GetWindowThreadProcessId(h, &pid);
  wchar_t cls[32] = {};
  ::GetClassNameW(h, cls, 32);
  if (pid != s->pid || !::IsWindowVisible(h) || std::wstring(cls) != L"TMainForm") return TRUE;
  s->found = h;
  return FALSE;
}

BOOL CALLBACK AppendText(HWND h, LPARAM p) {
  wchar_t buf[512] = {};
  ::GetWindowTextW(h, buf, 512);
  auto* all = reinterpret_cast<std::u16string*>(p);
  all->append(reinterpret_cast<const char16_t*>(buf));
  all->append(u" | ");
  return TRUE;
}

struct WindowTexts {
  DWORD pid;
  std::u16string all;
};

BOOL CALLBACK CollectTexts(HWND h, LPARAM p) {
  auto* t = reinterpret_cast<WindowTexts*>(p);
  DWORD pid = 0;
  ::GetWindowThreadProcessId(h, &pid);
  if (pid != t->pid || !::IsWindowVisible(h)) return TRUE;
  AppendText(h, reinterpret_cast<LPARAM>(&t->all));
  ::EnumChildWindows(h, AppendText, reinterpret_cast<LPARAM>(&t->all));
  return TRUE;
}

// The program (converter.exe unless another is named) copied into a folder of its own, where
// it keeps its log and working table.
class Program {
 public:
  explicit Program(const testutil::AnsiTempDir& dir, const char* built = CONVERTER_EXE,
                   const char* name = "converter.exe")
      : exe_(dir / "Конвертер БД\\" + name) {
    ::CreateDirectoryA((dir / "Конвертер БД").c_str(), nullptr);
    EXPECT_TRUE(::CopyFileA(Backslashes(built).c_str(), exe_.c_str(), FALSE));
  }
  ~Program() {
    if (process_.hProcess) {
      ::TerminateProcess(process_.hProcess, 99);
      Wait();
    }
  }
  // Starts it with these arguments (ANSI), each quoted.
  bool Start(const std::vector<std::string>& args) {
    std::wstring line = L"\"" + AnsiToWide(exe_) + L"\"";
    for (const std::string& a : args) line += L" \"" + AnsiToWide(a) + L"\"";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    return ::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                            &process_);
  }
  // The exit code, or -1 when it did not end within a minute (then what it shows is reported).
  int Wait() {
    DWORD code = static_cast<DWORD>(-1);
    if (::WaitForSingleObject(process_.hProcess, 60000) == WAIT_OBJECT_0) {
      ::GetExitCodeProcess(process_.hProcess, &code);
    } else {
      ADD_FAILURE() << "still running, showing: " << text::Utf16ToUtf8(Showing());
      ::TerminateProcess(process_.hProcess, 99);
    }
    ::CloseHandle(process_.hThread);
    ::CloseHandle(process_.hProcess);
    process_ = {};
    return static_cast<int>(code);
  }
  // Its visible main window, waited for up to 30 s; null when none appeared.
  HWND Window() const {
    WindowSearch search{process_.dwProcessId, nullptr};
    for (int i = 0; i < 300 && !search.found; ++i) {
      ::EnumWindows(FindMainForm, reinterpret_cast<LPARAM>(&search));
      if (!search.found) ::Sleep(100);
    }
    return search.found;
  }
  const std::string& Exe() const { return exe_; }

  // The texts of its visible windows and their children.
  std::u16string Showing() const {
    WindowTexts texts{process_.dwProcessId, {}};
    ::EnumWindows(CollectTexts, reinterpret_cast<LPARAM>(&texts));
    return texts.all;
  }

 private:
  std::string exe_;
  PROCESS_INFORMATION process_{};
};

std::wstring ChildText(HWND window, const char* name) {
  wchar_t buf[512] = {};
  ::SendMessageW(::GetDlgItem(window, win32::TWin32Form::ControlId(name)), WM_GETTEXT, 512,
                 reinterpret_cast<LPARAM>(buf));
  return buf;
}

TEST(ConverterExe, TwoValidPathsRunTheSampleWithoutAWindow) {
  testutil::AnsiTempDir dir("процесс");
  const XbaseSettings settings;
  Program program(dir);
  const std::string source = dir / "реестр ТС.xls";  // not read by the sample run
  testutil::WriteFile(source, "");
  ::CreateDirectoryA((dir / "выгрузка").c_str(), nullptr);
  ::CreateDirectoryA((dir / "занято.dbf").c_str(), nullptr);

  struct Case {
    std::string table;
    int exitCode;
    std::size_t size;  // 0: no table
  };
  // One record of sample values: header, one record, end mark. A destination that is a
  // folder cannot be replaced: the run fails.
  const Case cases[] = {{dir / "выгрузка\\таблица.dbf", 1, 1793 + 695 + 1},
                        {dir / "занято.dbf", 0, 0}};
  const std::string folder = program.Exe().substr(0, program.Exe().rfind('\\') + 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(text::AnsiToUtf8(c.table));
    ASSERT_TRUE(program.Start({source, c.table}));
    EXPECT_EQ(program.Wait(), c.exitCode);
    if (c.size) {
      EXPECT_EQ(testutil::ReadFile(c.table).size(), c.size);
      EXPECT_EQ(::GetFileAttributesA((folder + "temp.dbf").c_str()), INVALID_FILE_ATTRIBUTES);
    }
    EXPECT_TRUE(XbaseSettings::AsSet());
  }
  // The failure's reason went to the log beside the program.
  EXPECT_FALSE(testutil::ReadFile(folder + "converter.log").empty());
}

// Where the program's folder cannot be written, the working table and the log go together to
// the user's own folder, under its Russian name in the ANSI code page.
TEST(ConverterExe, ProgramFolderThatCannotBeWrittenUsesTheUsersOwn) {
  testutil::AnsiTempDir dir("папка");
  const XbaseSettings settings;
  Program program(dir, READONLY_FOLDER_EXE);
  const std::string local = dir / "Пользователь";
  ::CreateDirectoryA(local.c_str(), nullptr);
  char before[MAX_PATH] = {};
  const bool had = ::GetEnvironmentVariableA("LOCALAPPDATA", before, MAX_PATH) > 0;
  ::SetEnvironmentVariableA("LOCALAPPDATA", local.c_str());
  const std::string users = local + "\\" + text::Utf8ToAnsi("Конвертер БД") + "\\";
  const std::string source = dir / "реестр.xls";
  testutil::WriteFile(source, "");
  ::CreateDirectoryA((dir / "занято.dbf").c_str(), nullptr);

  ASSERT_TRUE(program.Start({source, dir / "таблица.dbf"}));
  EXPECT_EQ(program.Wait(), 1);
  EXPECT_EQ(testutil::ReadFile(dir / "таблица.dbf").size(), 1793u + 695 + 1);
  // A destination that is a folder fails the run: its reason and the working table stay behind.
  ASSERT_TRUE(program.Start({source, dir / "занято.dbf"}));
  EXPECT_EQ(program.Wait(), 0);
  ::SetEnvironmentVariableA("LOCALAPPDATA", had ? before : nullptr);

  EXPECT_NE(testutil::ReadFile(users + "converter.log")
                .find(text::Utf8ToAnsi("не удаётся записать файл ") + (dir / "занято.dbf")),
            std::string::npos);
  EXPECT_NE(::GetFileAttributesA((users + "temp.dbf").c_str()), INVALID_FILE_ATTRIBUTES);
  // Nothing was made beside the program.
  const std::string folder = program.Exe().substr(0, program.Exe().rfind('\\') + 1);
  WIN32_FIND_DATAA f;
  const HANDLE h = ::FindFirstFileA((folder + "*").c_str(), &f);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  std::vector<std::string> names;
  do {
    if (std::string(f.cFileName) != "." && std::string(f.cFileName) != "..")
      names.push_back(f.cFileName);
  } while (::FindNextFileA(h, &f));
  ::FindClose(h);
  EXPECT_EQ(names, std::vector<std::string>{"converter.exe"});
}

TEST(ConverterExe, WindowShowsTheArgumentsAndClosingEndsWithZero) {
  testutil::AnsiTempDir dir("окно");
  const XbaseSettings settings;
  Program program(dir);
  const std::string missing = dir / "нет такого\\реестр.xls";
  ASSERT_TRUE(program.Start({missing}));
  const HWND window = program.Window();
  ASSERT_TRUE(window);
  wchar_t caption[64] = {};
  ::GetWindowTextW(window, caption, 64);
  EXPECT_EQ(std::wstring(caption), L"Конвертер БД");
  RECT client;
  ::GetClientRect(window, &client);
  EXPECT_EQ(client.right, 466);
  EXPECT_EQ(client.bottom, 348);
  EXPECT_EQ(ChildText(window, "SrcEdit"), AnsiToWide(missing));
  EXPECT_EQ(ChildText(window, "DstEdit"), L"");
  EXPECT_EQ(ChildText(window, "StatusLbl"), L"");
  EXPECT_FALSE(::IsWindowEnabled(::GetDlgItem(window, win32::TWin32Form::ControlId("ConvertBtn"))));
  EXPECT_FALSE(XbaseSettings::AsSet());  // switched while the program runs

  ::PostMessageW(window, WM_CLOSE, 0, 0);
  EXPECT_EQ(program.Wait(), 0);
  EXPECT_TRUE(XbaseSettings::AsSet());
}

// Two instances started one after the other: the second window is a title bar and a frame
// down and to the right of the first, not on top of it.
TEST(ConverterExe, SecondWindowIsOffsetFromTheFirst) {
  testutil::AnsiTempDir firstDir("первый");
  testutil::AnsiTempDir secondDir("второй");
  const XbaseSettings settings;
  Program first(firstDir);
  Program second(secondDir);
  ASSERT_TRUE(first.Start({}));
  const HWND firstWindow = first.Window();
  ASSERT_TRUE(firstWindow);
  ASSERT_TRUE(second.Start({}));
  const HWND secondWindow = second.Window();
  ASSERT_TRUE(secondWindow);
  RECT a, b;
  ::GetWindowRect(firstWindow, &a);
  ::GetWindowRect(secondWindow, &b);
  const int step = ::GetSystemMetrics(SM_CYCAPTION) + ::GetSystemMetrics(SM_CYFRAME);
  EXPECT_EQ(b.left - a.left, step);
  EXPECT_EQ(b.top - a.top, step);
  for (Program* p : {&first, &second}) {
    ::PostMessageW(p == &first ? firstWindow : secondWindow, WM_CLOSE, 0, 0);
    EXPECT_EQ(p->Wait(), 0);
  }
}

TEST(ConverterExe, IsAWindowProgramWithItsResources) {
  const std::string exe = Backslashes(CONVERTER_EXE);
  const std::string image = testutil::ReadFile(exe);
  ASSERT_GT(image.size(), 0x200u);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(image.data());
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(image.data() + dos->e_lfanew);
  EXPECT_EQ(nt->OptionalHeader.Subsystem, IMAGE_SUBSYSTEM_WINDOWS_GUI);

  const HMODULE m = ::LoadLibraryExA(exe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_TRUE(m);
  EXPECT_TRUE(::FindResourceA(m, "TEMPDBF", MAKEINTRESOURCEA(10)));            // RT_RCDATA
  EXPECT_TRUE(::FindResourceA(m, "MAINICON", MAKEINTRESOURCEA(14)));           // RT_GROUP_ICON
  EXPECT_TRUE(::FindResourceA(m, MAKEINTRESOURCEA(1), MAKEINTRESOURCEA(16)));  // RT_VERSION
  ::FreeLibrary(m);
}

// The window as a user works it with the keyboard alone: the paths typed in (Cyrillic), Tab to
// the convert button, Enter converts, Alt+F4 ends the program with exit code 0.
TEST(ConverterExe, KeyboardAloneConverts) {
  ASSERT_NE(::GetFileAttributesA("Z:" XINPUT_XDOTOOL), INVALID_FILE_ATTRIBUTES)
      << "xdotool is missing: scripts/deps.sh installs it";
  testutil::AnsiTempDir dir("клавиатура");
  const XbaseSettings settings;
  Program program(dir);
  const std::string source = dir / "реестр ТС.xls";
  const std::string table = dir / "выгрузка.dbf";
  ASSERT_TRUE(::CopyFileA(Backslashes(SOURCE_DIR "/tests/data/conversion/edge.xls").c_str(),
                          source.c_str(), FALSE));
  ASSERT_TRUE(program.Start({}));
  const HWND window = program.Window();
  ASSERT_TRUE(window);
  const DWORD thread = ::GetWindowThreadProcessId(window, nullptr);
  const auto control = [&](const char* name) {
    return ::GetDlgItem(window, win32::TWin32Form::ControlId(name));
  };
  const auto focusOn = [&](const char* name) {
    return [&, name] {
      GUITHREADINFO info{};
      info.cbSize = sizeof info;
      return ::GetGUIThreadInfo(thread, &info) && info.hwndFocus == control(name);
    };
  };
  const auto shows = [&](const char* name, const std::wstring& text) {
    return [&, name, text] { return ChildText(window, name) == text; };
  };
  ASSERT_TRUE(xinput::WaitFor([&] { return ::GetForegroundWindow() == window; }, nullptr));
  ASSERT_TRUE(xinput::WaitFor(focusOn("SrcEdit"), nullptr));

  const auto typed = [&](const char* name) {
    return [&, name] { return text::AnsiToUtf8(win32::WideToAnsi(ChildText(window, name))); };
  };
  ASSERT_TRUE(xinput::TypeInto(text::AnsiToUtf8(source), typed("SrcEdit"), nullptr))
      << typed("SrcEdit")();
  ASSERT_TRUE(xinput::Keys("Tab Tab Tab"));
  ASSERT_TRUE(xinput::WaitFor(focusOn("DstEdit"), nullptr));
  ASSERT_TRUE(xinput::TypeInto(text::AnsiToUtf8(table), typed("DstEdit"), nullptr))
      << typed("DstEdit")();
  EXPECT_TRUE(::IsWindowEnabled(control("ConvertBtn")));
  ASSERT_TRUE(xinput::Keys("Tab"));
  ASSERT_TRUE(xinput::WaitFor(focusOn("ConvertBtn"), nullptr));

  ASSERT_TRUE(xinput::Keys("Return"));
  EXPECT_TRUE(xinput::WaitFor(shows("StatusLbl",
                                    L"Преобразрвание выполнено.\r\nСтрок преобразовано: 3\r\n"
                                    L"Количество сбоев: 4"),
                              nullptr))
      << text::AnsiToUtf8(win32::WideToAnsi(ChildText(window, "StatusLbl")));
  EXPECT_EQ(testutil::ReadFile(table).size(),
            testutil::ReadFile(SOURCE_DIR "/tests/data/conversion/edge.expected.dbf").size());

  ASSERT_TRUE(xinput::Keys("alt+F4"));
  EXPECT_EQ(program.Wait(), 0);
  EXPECT_TRUE(XbaseSettings::AsSet());
}

// The programs as a standard user on 64-bit Windows runs them, who may only read
// HKEY_LOCAL_MACHINE: built from the front ends' own code with a key opening that refuses what
// Windows refuses such a user. They work as for anyone else; the driver's settings and the
// instances' key stay as they were, and each start logs why.
class StandardUser : public ::testing::Test {
 protected:
  testutil::AnsiTempDir dir{"пользователь"};
  const XbaseSettings settings;
  const std::optional<winreg::Values> holders =
      winreg::ReadValues(kXbaseHoldersKey, winreg::kWrapperView);

  void ExpectUntouched() const {
    EXPECT_TRUE(XbaseSettings::AsSet());
    EXPECT_EQ(winreg::ReadValues(kXbaseHoldersKey, winreg::kWrapperView), holders);
  }
  // How many entries of the log beside `program` say that the settings were left as they are,
  // with the system's reason; any other entry about them counts as -1000.
  static int EntriesLeftAsFound(const Program& program) {
    const std::string& exe = program.Exe();
    const std::string log = testutil::ReadFile(exe.substr(0, exe.rfind('.')) + ".log");
    const std::string about = text::Utf8ToAnsi("DataCodePage");
    const std::string entry =
        text::Utf8ToAnsi(
            "параметры драйвера dBase DataCodePage и BDE оставлены как есть: изменить их в "
            "HKEY_LOCAL_MACHINE нельзя (") +
        platform::SystemErrorText(ERROR_ACCESS_DENIED) +
        text::Utf8ToAnsi("); таблицы программы от них не зависят\r\n");
    int n = 0;
    for (auto at = log.find(about); at != std::string::npos; at = log.find(about, at + 1)) {
      const auto start = log.find(entry.substr(0, 40), at - std::min<std::size_t>(at, 40));
      n += start != std::string::npos && log.compare(start, entry.size(), entry) == 0 ? 1 : -1000;
    }
    return n;
  }
};

TEST_F(StandardUser, CommandLineWritesTheSample) {
  Program program(dir, STANDARD_USER_EXE);
  const std::string source = dir / "реестр ТС.xls", table = dir / "таблица.dbf";
  testutil::WriteFile(source, "");  // not read by the sample run
  ASSERT_TRUE(program.Start({source, table}));
  EXPECT_EQ(program.Wait(), 1);
  EXPECT_EQ(testutil::ReadFile(table).size(), 1793u + 695 + 1);
  ExpectUntouched();
  EXPECT_EQ(EntriesLeftAsFound(program), 1);
}

// Two windows at once, one converting, closed in the other order than they opened.
TEST_F(StandardUser, WindowsConvertAndCloseWithZero) {
  Program first(dir, STANDARD_USER_EXE), second(dir, STANDARD_USER_EXE);
  ASSERT_TRUE(first.Start({}));
  const HWND window = first.Window();
  ASSERT_TRUE(window);
  ASSERT_TRUE(second.Start({}));
  ASSERT_TRUE(second.Window());
  ExpectUntouched();

  const std::string table = dir / "таблица.dbf";
  const auto type = [window](const char* edit, const std::string& path) {
    const std::wstring text = AnsiToWide(path);
    ::SendMessageW(::GetDlgItem(window, win32::TWin32Form::ControlId(edit)), WM_SETTEXT, 0,
                   reinterpret_cast<LPARAM>(text.c_str()));
  };
  type("SrcEdit", Backslashes(SOURCE_DIR "/tests/data/conversion/edge.xls"));
  type("DstEdit", table);
  ::SendMessageW(::GetDlgItem(window, win32::TWin32Form::ControlId("ConvertBtn")), BM_CLICK, 0, 0);
  EXPECT_EQ(ChildText(window, "StatusLbl"),
            win32::ControlText("Преобразрвание выполнено.\nСтрок преобразовано: 3\nКоличество "
                               "сбоев: 4"));
  EXPECT_EQ(testutil::ReadFile(table).size(), 1793u + 3 * 695 + 1);

  ::PostMessageW(second.Window(), WM_CLOSE, 0, 0);
  EXPECT_EQ(second.Wait(), 0);
  ::PostMessageW(window, WM_CLOSE, 0, 0);
  EXPECT_EQ(first.Wait(), 0);
  ExpectUntouched();
  EXPECT_EQ(EntriesLeftAsFound(first), 2);
}

TEST_F(StandardUser, Xls2dbfConverts) {
  Program program(dir, STANDARD_USER_XLS2DBF, "xls2dbf.exe");
  const std::string table = dir / "таблица.dbf";
  ASSERT_TRUE(program.Start({Backslashes(SOURCE_DIR "/tests/data/conversion/edge.xls"), table}));
  EXPECT_EQ(program.Wait(), 0);
  EXPECT_EQ(testutil::ReadFile(table).size(), 1793u + 3 * 695 + 1);
  ExpectUntouched();
}

}  // namespace
