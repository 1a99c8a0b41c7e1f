// The Win32 window over the form logic, in this process on a real display (Xvfb under Wine):
// the controls as the form description places them, the enable rule as the edits change, a run
// started by a click, the file dialogs (answered by the test) and the dialog keyboard.
#include "win32_form.h"

#include <gtest/gtest.h>

#include <commctrl.h>
#include <commdlg.h>
#include <shlobj.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "dbg.h"
#include "outcome_texts.h"
#include "platform.h"
#include "support/testutil.h"
#include "support/win_tempdir.h"
#include "text.h"
#include "x_input.h"

namespace {

using win32::ControlText;

constexpr const char* kInputs[] = {"DstEdit", "SrcEdit", "ConvertBtn", "SelectSrcBtn",
                                   "SelectDstBtn"};

std::string Backslashes(std::string path) {
  for (char& c : path)
    if (c == '/') c = '\\';
  return path;
}

std::wstring Text(HWND h) {
  wchar_t buf[1024] = {};
  ::GetWindowTextW(h, buf, 1024);
  return buf;
}

// A form whose dialogs the test answers and whose error boxes it collects.
class TestForm : public win32::TWin32Form {
 public:
  TestForm() : TWin32Form(::GetModuleHandleW(nullptr)) {}
  std::vector<FileDialogRequest> requests;
  std::function<bool(const FileDialogRequest&, std::string&)> answer;
  std::vector<std::string> messages;

  bool ExecuteDialog(const FileDialogRequest& request, std::string& chosen) override {
    requests.push_back(request);
    return answer && answer(request, chosen);
  }
  void ShowMessage(const std::string& utf8) override { messages.push_back(utf8); }
  std::vector<std::string> opened;
  bool OpenInViewer(const std::string& path) override {
    opened.push_back(path);
    return true;
  }
};

// The logic with a look at the window while its run goes on.
class TestLogic : public TMainFormLogic {
 public:
  explicit TestLogic(MainFormView& view) : TMainFormLogic(view) {
    SetConversion([this](TConverter& converter) {
      if (duringRun) duringRun();
      return standIn ? standIn() : converter.Run();
    });
  }
  std::function<void()> duringRun;
  std::function<TRunResult()> standIn;  // stands in for the run when set
};

class Win32Form : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(form.Handle()) << "no window: the tests need a display";
    form.SetLogic(&logic);
    logic.Converter().AppDir = dir.path + "\\";
    logic.Converter().SetConnection();
    ASSERT_TRUE(form.ShowForm());
  }
  HWND Get(const char* name) const { return form.Control(name); }
  void Type(const char* edit, const std::string& ansi) {
    ::SendMessageW(Get(edit), WM_SETTEXT, 0,
                   reinterpret_cast<LPARAM>(win32::AnsiToWide(ansi).c_str()));
  }
  void Key(UINT message, WPARAM key, LPARAM flags = 0) {
    MSG msg{::GetFocus(), message, key, flags, 0, {}};
    if (!form.HandleDialogKeys(msg)) {
      ::TranslateMessage(&msg);
      ::DispatchMessageW(&msg);
    }
  }

  testutil::AnsiTempDir dir{"окно"};
  TestForm form;
  TestLogic logic{form};
};

TEST_F(Win32Form, PlacesTheControlsOfTheFormDescription) {
  const HWND w = form.Handle();
  RECT client;
  ::GetClientRect(w, &client);
  EXPECT_EQ(client.right, 466);
  EXPECT_EQ(client.bottom, 348);
  EXPECT_EQ(Text(w), ControlText("Конвертер БД"));
  const auto style = static_cast<DWORD>(::GetWindowLongPtrW(w, GWL_STYLE));
  EXPECT_TRUE(style & WS_SYSMENU);
  EXPECT_FALSE(style & (WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX));

  // Centred in the work area.
  RECT frame, work;
  ::GetWindowRect(w, &frame);
  ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  EXPECT_NEAR(frame.left - work.left, work.right - frame.right, 1);
  EXPECT_NEAR(frame.top - work.top, work.bottom - frame.bottom, 1);

  for (const form::Control& c : form::kControls) {
    SCOPED_TRACE(std::string(c.name));
    const HWND h = form.Control(c.name);
    ASSERT_TRUE(h);
    RECT r;
    ::GetWindowRect(h, &r);
    ::MapWindowPoints(nullptr, w, reinterpret_cast<POINT*>(&r), 2);
    const form::Point at = form::ClientPosition(c);
    EXPECT_EQ(r.left, at.x);
    EXPECT_EQ(r.top, at.y);
    if (c.kind == form::Kind::Bevel) {
      EXPECT_EQ(r.bottom - r.top, form::kBevelLineHeight);
    } else if (c.name != "StatusLbl") {  // it sizes itself to its text
      EXPECT_EQ(r.right - r.left, c.width);
      EXPECT_EQ(r.bottom - r.top, c.height);
    }
    if (c.kind == form::Kind::Bevel) continue;  // no text, no font
    EXPECT_EQ(Text(h), ControlText(c.text));
    LOGFONTW font{};
    ::GetObjectW(reinterpret_cast<HFONT>(::SendMessageW(h, WM_GETFONT, 0, 0)), sizeof font, &font);
    EXPECT_EQ(std::wstring(font.lfFaceName), L"Tahoma");
    EXPECT_EQ(font.lfHeight, -11);
    EXPECT_EQ(font.lfCharSet, RUSSIAN_CHARSET);
  }

  // The face the system really uses for it, not a substitute.
  const HDC dc = ::GetDC(w);
  ::SelectObject(dc, reinterpret_cast<HFONT>(::SendMessageW(Get("SrcEdit"), WM_GETFONT, 0, 0)));
  wchar_t face[LF_FACESIZE] = {};
  ::GetTextFaceW(dc, LF_FACESIZE, face);
  EXPECT_EQ(std::wstring(face), L"Tahoma");
  // InfoLabel's text is grey, the others the system's window text.
  ::SendMessageW(w, WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc),
                 reinterpret_cast<LPARAM>(Get("InfoLabel")));
  EXPECT_EQ(::GetTextColor(dc), RGB(128, 128, 128));
  ::SendMessageW(w, WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc),
                 reinterpret_cast<LPARAM>(Get("StatusLbl")));
  EXPECT_EQ(::GetTextColor(dc), ::GetSysColor(COLOR_WINDOWTEXT));
  ::ReleaseDC(w, dc);
}

TEST_F(Win32Form, ConvertButtonFollowsTheEditedPaths) {
  const std::string source = dir / "реестр.xls";
  testutil::WriteFile(source, "not read here");
  ::CreateDirectoryA((dir / "каталог.xls").c_str(), nullptr);
  struct Step {
    const char* edit;
    std::string text;
    bool enabled;
  };
  const Step steps[] = {
      {"SrcEdit", source, false},          {"DstEdit", dir / "таблица.dbf", true},
      {"DstEdit", dir / "таблица", false}, {"DstEdit", dir / "нет\\таблица.dbf", false},
      {"DstEdit", "ТАБЛИЦА.DBF", true},    {"SrcEdit", dir / "каталог.xls", false},
      {"SrcEdit", source, true},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(text::AnsiToUtf8(s.text));
    Type(s.edit, s.text);
    EXPECT_EQ(::IsWindowEnabled(Get("ConvertBtn")) != FALSE, s.enabled);
  }
  // The fields hold the edits' texts as native paths: the ANSI code page's bytes.
  EXPECT_EQ(logic.Converter().SrcFileName, source);
  EXPECT_EQ(logic.Converter().DstFileName, "ТАБЛИЦА.DBF");
  EXPECT_EQ(form.Path(FormControl::SrcEdit), source);
}

TEST_F(Win32Form, ClickRunsAConversionWithTheControlsOff) {
  const std::string source = dir / "реестр ТС.xls";
  const std::string table = dir / "таблица.dbf";
  ASSERT_TRUE(::CopyFileA(Backslashes(SOURCE_DIR "/tests/data/conversion/edge.xls").c_str(),
                          source.c_str(), FALSE));
  Type("SrcEdit", source);
  Type("DstEdit", table);
  ASSERT_TRUE(::IsWindowEnabled(Get("ConvertBtn")));

  std::vector<bool> enabledDuringRun;
  std::wstring statusDuringRun;
  int runs = 0;
  logic.duringRun = [&] {
    ++runs;
    for (const char* name : kInputs) enabledDuringRun.push_back(::IsWindowEnabled(Get(name)));
    statusDuringRun = Text(Get("StatusLbl"));
    // The window cannot be closed while the run goes on.
    ::SendMessageW(form.Handle(), WM_CLOSE, 0, 0);
    // The space bar pressed on the button meanwhile waits in the queue; it starts no second run.
    ::PostMessageW(Get("ConvertBtn"), WM_KEYDOWN, VK_SPACE, 0);
    ::PostMessageW(Get("ConvertBtn"), WM_KEYUP, VK_SPACE, 0);
  };
  ::SetFocus(Get("ConvertBtn"));
  ::SendMessageW(Get("ConvertBtn"), BM_CLICK, 0, 0);
  form.ProcessMessages();
  EXPECT_EQ(runs, 1);
  // The focus is where it was.
  EXPECT_EQ(::GetFocus(), Get("ConvertBtn"));

  EXPECT_EQ(enabledDuringRun, std::vector<bool>(5, false));
  EXPECT_EQ(statusDuringRun, ControlText(texts::kProgress));
  ASSERT_TRUE(::IsWindow(form.Handle()));
  EXPECT_EQ(Text(Get("StatusLbl")), ControlText("Преобразрвание выполнено.\nСтрок преобразовано: "
                                                "3\nКоличество сбоев: 4"));
  for (const char* name : kInputs) EXPECT_TRUE(::IsWindowEnabled(Get(name))) << name;
  EXPECT_EQ(testutil::ReadFile(table).size(),
            testutil::ReadFile(SOURCE_DIR "/tests/data/conversion/edge.expected.dbf").size());

  // The label has grown to its three lines.
  RECT r;
  ::GetClientRect(Get("StatusLbl"), &r);
  EXPECT_GE(r.bottom, 3 * 11);
  EXPECT_GT(r.right, 44);
}

TEST_F(Win32Form, FailedRunShowsTheFailureText) {
  // The rows are written, but a folder stands where the table should go.
  const std::string source = dir / "реестр.xls";
  const std::string table = dir / "таблица.dbf";
  ASSERT_TRUE(::CopyFileA(Backslashes(SOURCE_DIR "/tests/data/conversion/edge.xls").c_str(),
                          source.c_str(), FALSE));
  ::CreateDirectoryA(table.c_str(), nullptr);
  Type("SrcEdit", source);
  Type("DstEdit", table);
  ::SendMessageW(Get("ConvertBtn"), BM_CLICK, 0, 0);
  // The text sends the user to the file that holds the run's entries, in the folder it is in.
  EXPECT_EQ(Text(Get("StatusLbl")),
            ControlText(texts::Outcome(false, 3, 0, platform::PathToUtf8(DebugLog.FileName()))));
  EXPECT_EQ(Text(Get("StatusLbl")).rfind(ControlText("В процессе преобразрвания возник сбой."), 0),
            0u);
  EXPECT_EQ(::GetFileAttributesA(table.c_str()), static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY));
  for (const char* name : kInputs) EXPECT_TRUE(::IsWindowEnabled(Get(name))) << name;
}

TEST_F(Win32Form, DialogsReopenWithTheirLastFile) {
  const std::string source = dir / "реестр.xls";
  testutil::WriteFile(source, "");
  form.answer = [&](const FileDialogRequest& r, std::string& chosen) {
    chosen = r.kind == FileDialogKind::Open ? source : dir / "выгрузка";
    return true;
  };
  ::SendMessageW(Get("SelectSrcBtn"), BM_CLICK, 0, 0);
  ::SendMessageW(Get("SelectDstBtn"), BM_CLICK, 0, 0);
  EXPECT_EQ(form.Path(FormControl::SrcEdit), source);
  // A name without an extension goes in as chosen; it is no table name.
  EXPECT_EQ(form.Path(FormControl::DstEdit), dir / "выгрузка");
  EXPECT_FALSE(::IsWindowEnabled(Get("ConvertBtn")));

  form.answer = nullptr;  // cancelled: nothing changes
  ::SendMessageW(Get("SelectSrcBtn"), BM_CLICK, 0, 0);
  ::SendMessageW(Get("SelectDstBtn"), BM_CLICK, 0, 0);
  EXPECT_EQ(form.Path(FormControl::SrcEdit), source);
  ASSERT_EQ(form.requests.size(), 4u);
  EXPECT_EQ(form.requests[0].kind, FileDialogKind::Open);
  EXPECT_EQ(form.requests[0].fileName, "");
  EXPECT_EQ(form.requests[1].kind, FileDialogKind::Save);
  EXPECT_EQ(form.requests[2].fileName, source);
  EXPECT_EQ(form.requests[3].fileName, dir / "выгрузка");

  // What the common dialogs are opened with.
  const win32::FileDialogSetup open = win32::MakeFileDialogSetup(form.requests[2]);
  const wchar_t kOpenFilter[] =
      L"Excel (*.xls;*.xlsx;*.xlsm)\0*.xls;*.xlsx;*.xlsm\0OpenDocument (*.ods)\0*.ods\0";
  EXPECT_EQ(open.filter, std::wstring(kOpenFilter, std::size(kOpenFilter)));
  EXPECT_EQ(open.flags, static_cast<DWORD>(OFN_EXPLORER | OFN_HIDEREADONLY | OFN_ENABLESIZING));
  EXPECT_EQ(std::wstring(open.file.c_str()), win32::AnsiToWide(source));
  EXPECT_EQ(win32::MakeFileDialogSetup(form.requests[1]).filter,
            std::wstring(L"dBase (*.dbf)\0*.dbf\0\0", 21));
}

// Files dropped as the shell drops them: a workbook goes into SrcEdit, a table into DstEdit;
// several files, or a file of another kind, nowhere.
TEST_F(Win32Form, DroppedFiles) {
  for (const char* name : {"книга.xls", "книга.ods", "таблица.dbf", "заметки.txt"})
    testutil::WriteFile(dir / name, "");
  auto drop = [&](const std::vector<std::string>& names) {
    std::wstring list;
    for (const std::string& n : names) list += win32::AnsiToWide(Backslashes(dir / n)) + L'\0';
    list += L'\0';
    const HGLOBAL memory = ::GlobalAlloc(GHND, sizeof(DROPFILES) + list.size() * sizeof(wchar_t));
    auto* files = static_cast<DROPFILES*>(::GlobalLock(memory));
    files->pFiles = sizeof(DROPFILES);
    files->fWide = TRUE;
    std::copy(list.begin(), list.end(), reinterpret_cast<wchar_t*>(files + 1));
    ::GlobalUnlock(memory);
    ::SendMessageW(form.Handle(), WM_DROPFILES, reinterpret_cast<WPARAM>(memory), 0);
  };
  struct Case {
    std::vector<std::string> names;
    std::string src, dst;  // the edits afterwards
  };
  const Case cases[] = {
      {{"книга.xls"}, "книга.xls", ""},
      {{"книга.ods"}, "книга.ods", ""},
      {{"таблица.dbf"}, "", "таблица.dbf"},
      {{"книга.xls", "таблица.dbf"}, "", ""},
      {{"заметки.txt"}, "", ""},
  };
  for (const Case& c : cases) {
    Type("SrcEdit", "");
    Type("DstEdit", "");
    drop(c.names);
    EXPECT_EQ(form.Path(FormControl::SrcEdit), c.src.empty() ? "" : Backslashes(dir / c.src))
        << c.names[0];
    EXPECT_EQ(form.Path(FormControl::DstEdit), c.dst.empty() ? "" : Backslashes(dir / c.dst))
        << c.names[0];
  }
  EXPECT_TRUE(::GetWindowLongW(form.Handle(), GWL_EXSTYLE) & WS_EX_ACCEPTFILES);
}

TEST_F(Win32Form, KeyboardAsInADialogBox) {
  // Tab visits ConvertBtn, the source group (edit, button), the destination group (button,
  // edit), and skips a disabled control.
  ::SetFocus(Get("ConvertBtn"));
  std::vector<HWND> visited;
  for (int i = 0; i < 5; ++i) {
    Key(WM_KEYDOWN, VK_TAB);
    visited.push_back(::GetFocus());
  }
  EXPECT_EQ(visited, (std::vector<HWND>{Get("SrcEdit"), Get("SelectSrcBtn"), Get("SelectDstBtn"),
                                        Get("DstEdit"), Get("ConvertBtn")}));
  ::EnableWindow(Get("ConvertBtn"), FALSE);
  ::SetFocus(Get("DstEdit"));
  Key(WM_KEYDOWN, VK_TAB);
  EXPECT_EQ(::GetFocus(), Get("SrcEdit"));

  // Enter presses the focused button, which shows itself as the default one; in an edit it
  // does nothing.
  Key(WM_KEYDOWN, VK_RETURN);
  EXPECT_TRUE(form.requests.empty());
  ::SetFocus(Get("SelectDstBtn"));
  EXPECT_TRUE(::SendMessageW(Get("SelectDstBtn"), WM_GETDLGCODE, 0, 0) & DLGC_DEFPUSHBUTTON);
  Key(WM_KEYDOWN, VK_RETURN);
  ASSERT_EQ(form.requests.size(), 1u);
  EXPECT_EQ(form.requests[0].kind, FileDialogKind::Save);
  Key(WM_KEYDOWN, VK_TAB);
  EXPECT_FALSE(::SendMessageW(Get("SelectDstBtn"), WM_GETDLGCODE, 0, 0) & DLGC_DEFPUSHBUTTON);

  // Alt+F4 closes the window and ends the message loop.
  constexpr LPARAM kAltDown = LPARAM{1} << 29;
  const HWND window = form.Handle();
  Key(WM_SYSKEYDOWN, VK_F4, kAltDown);
  form.ProcessMessages();
  EXPECT_FALSE(::IsWindow(window));
  MSG quit;
  EXPECT_TRUE(::PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
}

// The keyboard as a user's keys reach it: real key presses on the display (xdotool), one step
// after the other, each waited for until its effect shows. Enter and Space press the focused
// button however the focus got there; Enter in an edit presses nothing.
TEST_F(Win32Form, KeysPressedOnTheKeyboard) {
  ASSERT_NE(::GetFileAttributesA("Z:" XINPUT_XDOTOOL), INVALID_FILE_ATTRIBUTES)
      << "xdotool is missing: scripts/deps.sh installs it";
  const std::string source = dir / "реестр ТС.xls";
  const std::string table = dir / "таблица.dbf";
  ASSERT_TRUE(::CopyFileA(Backslashes(SOURCE_DIR "/tests/data/conversion/edge.xls").c_str(),
                          source.c_str(), FALSE));
  Type("SrcEdit", source);
  Type("DstEdit", table);
  int runs = 0;
  logic.duringRun = [&] { ++runs; };
  ::SetForegroundWindow(form.Handle());
  ::SetFocus(Get("ConvertBtn"));
  const auto pump = [&] { form.ProcessMessages(); };
  ASSERT_TRUE(xinput::WaitFor([&] { return ::GetForegroundWindow() == form.Handle(); }, pump));

  struct Step {
    const char* keys;
    const char* focus;  // where the focus is afterwards
    std::size_t dialogs;
    int runs;
  };
  const Step steps[] = {
      {"Tab", "SrcEdit", 0, 0},
      {"Tab", "SelectSrcBtn", 0, 0},
      {"Return", "SelectSrcBtn", 1, 0},
      {"space", "SelectSrcBtn", 2, 0},
      {"Tab", "SelectDstBtn", 2, 0},
      {"Return", "SelectDstBtn", 3, 0},
      {"Tab", "DstEdit", 3, 0},
      {"Return shift+Tab", "SelectDstBtn", 3, 0},  // nothing from Enter in the edit
      {"Tab", "DstEdit", 3, 0},
      {"Tab", "ConvertBtn", 3, 0},
      {"Return", "ConvertBtn", 3, 1},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.keys);
    ASSERT_TRUE(xinput::Keys(s.keys));
    const bool reached = xinput::WaitFor(
        [&] {
          return ::GetFocus() == Get(s.focus) && form.requests.size() == s.dialogs &&
                 runs == s.runs;
        },
        pump);
    ASSERT_TRUE(reached) << "focus on " << (::GetFocus() == Get(s.focus) ? "" : "not ") << s.focus
                         << ", " << form.requests.size() << " dialogs, " << runs << " runs";
  }
  EXPECT_EQ(form.requests[0].kind, FileDialogKind::Open);
  EXPECT_EQ(form.requests[2].kind, FileDialogKind::Save);
  EXPECT_EQ(Text(Get("StatusLbl")), ControlText("Преобразрвание выполнено.\nСтрок преобразовано: "
                                                "3\nКоличество сбоев: 4"));
  EXPECT_EQ(testutil::ReadFile(table).size(),
            testutil::ReadFile(SOURCE_DIR "/tests/data/conversion/edge.expected.dbf").size());

  // Alt+F4 closes the window and ends the message loop.
  const HWND window = form.Handle();
  ASSERT_TRUE(xinput::Keys("alt+F4"));
  EXPECT_TRUE(xinput::WaitFor([&] { return !::IsWindow(window); }, pump));
  MSG quit;
  EXPECT_TRUE(::PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
}

std::wstring ClipboardText() {
  std::wstring out;
  if (!::OpenClipboard(nullptr)) return out;
  if (const HANDLE h = ::GetClipboardData(CF_UNICODETEXT)) {
    if (const auto* p = static_cast<const wchar_t*>(::GlobalLock(h))) {
      out = p;
      ::GlobalUnlock(h);
    }
  }
  ::CloseClipboard();
  return out;
}

// Presses a button as a user does from the keyboard: the focus on it, then Space on the display.
bool Press(HWND button, const std::function<void()>& pump) {
  const HWND top = ::GetAncestor(button, GA_ROOT);
  ::SetForegroundWindow(top);
  ::SetFocus(button);
  if (!xinput::WaitFor([&] { return ::GetFocus() == button; }, pump)) return false;
  return xinput::Keys("space");
}

// After a run with failed rows a button beside the outcome opens their list, which copies
// itself as tab-separated text and hands the log to the viewer; a clean run hides the button.
TEST_F(Win32Form, FailureListAfterARunWithFailedRows) {
  ASSERT_NE(::GetFileAttributesA("Z:" XINPUT_XDOTOOL), INVALID_FILE_ATTRIBUTES)
      << "xdotool is missing: scripts/deps.sh installs it";
  const HWND details = Get("DetailsBtn");
  ASSERT_TRUE(details);
  EXPECT_FALSE(::IsWindowVisible(details)) << "nothing to show before a run";
  const std::string source = dir / "реестр.xls";
  ASSERT_TRUE(::CopyFileA(Backslashes(SOURCE_DIR "/tests/data/conversion/edge.xls").c_str(),
                          source.c_str(), FALSE));
  Type("SrcEdit", source);
  Type("DstEdit", dir / "таблица.dbf");
  const auto pump = [&] { form.ProcessMessages(); };
  ::SetForegroundWindow(form.Handle());
  ASSERT_TRUE(xinput::WaitFor([&] { return ::GetForegroundWindow() == form.Handle(); }, pump));
  ASSERT_TRUE(Press(Get("ConvertBtn"), pump));
  ASSERT_TRUE(xinput::WaitFor([&] { return ::IsWindowVisible(details) != FALSE; }, pump));
  EXPECT_EQ(Text(Get("StatusLbl")), ControlText("Преобразрвание выполнено.\nСтрок преобразовано: "
                                                "3\nКоличество сбоев: 4"));

  // The form at the screen's lower right corner: the list still opens wholly on the screen.
  RECT work, frame;
  ASSERT_TRUE(::SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0));
  ::GetWindowRect(form.Handle(), &frame);
  ::SetWindowPos(form.Handle(), nullptr, work.right - (frame.right - frame.left),
                 work.bottom - (frame.bottom - frame.top), 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  ASSERT_TRUE(Press(details, pump));
  ASSERT_TRUE(xinput::WaitFor([&] { return form.FailureList() != nullptr; }, pump));
  const HWND list = form.FailureList();
  ::GetWindowRect(list, &frame);
  EXPECT_TRUE(frame.left >= work.left && frame.top >= work.top && frame.right <= work.right &&
              frame.bottom <= work.bottom)
      << frame.left << "," << frame.top << " - " << frame.right << "," << frame.bottom;
  const HWND view = ::GetDlgItem(list, win32::TWin32Form::kListViewId);
  const std::vector<FailureLine>& lines = logic.Failures();
  ASSERT_EQ(::SendMessageW(view, LVM_GETITEMCOUNT, 0, 0), 4);
  ASSERT_EQ(lines.size(), 4u);
  for (int i = 0; i < 4; ++i) {
    const FailureLine& l = lines[static_cast<std::size_t>(i)];
    if (i > 0) {
      EXPECT_LT(std::stoi(lines[static_cast<std::size_t>(i) - 1].row), std::stoi(l.row))
          << "sorted by row";
    }
    int column = 0;
    for (const std::string* cell : {&l.row, &l.column, &l.value, &l.reason}) {
      wchar_t buf[512] = {};
      LVITEMW item{};
      item.iSubItem = column++;
      item.pszText = buf;
      item.cchTextMax = 512;
      ::SendMessageW(view, LVM_GETITEMTEXTW, static_cast<WPARAM>(i),
                     reinterpret_cast<LPARAM>(&item));
      EXPECT_EQ(std::wstring(buf), ControlText(*cell)) << "line " << i << ", column " << column;
    }
    EXPECT_FALSE(l.column.empty()) << "line " << i;
  }

  ASSERT_TRUE(Press(::GetDlgItem(list, win32::TWin32Form::kCopyId), pump));
  const std::wstring copied = ControlText(TMainFormLogic::FailuresAsTabText(lines));
  EXPECT_TRUE(xinput::WaitFor([&] { return ClipboardText() == copied; }, pump))
      << text::Utf16ToUtf8(std::u16string(ClipboardText().begin(), ClipboardText().end()));
  ASSERT_TRUE(Press(::GetDlgItem(list, win32::TWin32Form::kOpenLogId), pump));
  ASSERT_TRUE(xinput::WaitFor([&] { return !form.opened.empty(); }, pump));
  EXPECT_EQ(form.opened, std::vector<std::string>{DebugLog.FileName()});

  // Esc closes the list; the form stays.
  ::SetForegroundWindow(list);
  ASSERT_TRUE(xinput::WaitFor([&] { return ::GetForegroundWindow() == list; }, pump));
  ASSERT_TRUE(xinput::Keys("Escape"));
  ASSERT_TRUE(xinput::WaitFor([&] { return form.FailureList() == nullptr; }, pump));
  EXPECT_TRUE(::IsWindow(form.Handle()));

  // A run with nothing failed takes the button away.
  logic.standIn = [] {
    TRunResult clean;
    clean.done = true;
    return clean;
  };
  ::SendMessageW(Get("ConvertBtn"), BM_CLICK, 0, 0);
  EXPECT_FALSE(::IsWindowVisible(details));
  EXPECT_TRUE(logic.Failures().empty());
}

}  // namespace
