// The main window as native Win32 controls: the form description's controls made from
// form_layout.h, a view for the form logic (MainFormView), and the dialog keyboard (Tab, Enter on
// the focused button, Alt+F4). Works without a window too, where none can be made (no display):
// then the controls' state lives in the object and the command-line mode still runs.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <array>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "form_layout.h"
#include "mainform_logic.h"
#include "mainform_view.h"
#include "text.h"

namespace win32 {

// Native paths (the ANSI code page) and UTF-16.
std::wstring AnsiToWide(std::string_view ansi);
std::string WideToAnsi(std::wstring_view wide);
// A form text (UTF-8, "\n" between lines) as a control's text (UTF-16, CR LF between lines).
std::wstring ControlText(std::string_view utf8);

// What a common file dialog is opened with: the filter list in the dialog's format (pairs of
// shown text and pattern, each ended by a zero, then one more zero), the options, and the buffer
// holding the file name it opens with and returns.
struct FileDialogSetup {
  std::wstring filter;
  DWORD flags;
  std::wstring file;
  std::wstring initialDir;
};
FileDialogSetup MakeFileDialogSetup(const FileDialogRequest& request);

class TWin32Form : public MainFormView {
 public:
  // Makes the window, hidden, with its controls. Without a display there is no window
  // (Handle() is null) and the form keeps its state in itself.
  explicit TWin32Form(HINSTANCE instance);
  ~TWin32Form() override;
  TWin32Form(const TWin32Form&) = delete;
  TWin32Form& operator=(const TWin32Form&) = delete;

  // Where the controls' events go; null drops them.
  void SetLogic(TMainFormLogic* logic) { logic_ = logic; }

  HWND Handle() const { return window_; }
  // The control of that name in the form description; null when there is none.
  HWND Control(std::string_view name) const;
  // Its id among the window's children (GetDlgItem); 0 when there is none.
  static int ControlId(std::string_view name);
  int ExitCode() const { return exitCode_; }

  // The message loop, until Terminate or the window is closed.
  void Run();
  // The dialog keys of one message of the loop; true when it was handled so.
  bool HandleDialogKeys(MSG& msg);

  void SetPath(FormControl edit, const std::string& nativePath) override;
  std::string Path(FormControl edit) const override;
  void SetStatus(const std::string& utf8) override;
  void SetEnabled(FormControl control, bool enabled) override;
  void ShowMessage(const std::string& utf8) override;
  void ProcessMessages() override;
  void DiscardInput() override;
  std::optional<FormControl> FocusedControl() const override;
  void FocusControl(FormControl control) override;
  bool ExecuteDialog(const FileDialogRequest& request, std::string& chosen) override;
  bool ShowForm() override;
  void SetExitCode(int code) override { exitCode_ = code; }
  void Terminate() override;
  void SetVisible(FormControl control, bool visible) override;
  void ShowFailureList(const std::vector<FailureLine>& lines) override;
  void CloseFailureList() override;
  void SetClipboard(const std::string& utf8) override;
  // Through the shell (ShellExecute); tests replace it.
  bool OpenInViewer(const std::string& nativePath) override;

  // The failure list's window while it is shown (null otherwise), and its controls' ids.
  HWND FailureList() const { return list_; }
  static constexpr int kListViewId = 100;
  static constexpr int kCopyId = 101;
  static constexpr int kOpenLogId = 102;
  static constexpr int kCloseId = IDCANCEL;  // Esc presses it too

 private:
  static LRESULT CALLBACK ListProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  void CreateFailureList();
  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT Handle(UINT message, WPARAM wParam, LPARAM lParam);
  void CreateControls();
  void OnCommand(std::size_t index, WORD code);
  // Runs an event handler of the logic; an exception from it is shown in the error box, as
  // the platform shows one that escapes an event.
  template <typename F>
  void Dispatch(F handler);
  HWND ControlOf(FormControl role) const;
  std::size_t IndexOf(FormControl role) const;
  void SizeStatusToText();
  // The button that has the keyboard focus, as an index into the form description.
  std::optional<std::size_t> FocusedButton() const;
  // Shows the focused button, and only it, as the default one.
  void MarkDefaultButton();
  // This instance's place among the windows of the program's running instances (see
  // window_place.h): the lowest number that no other one holds, held until the form goes.
  int ClaimWindowPlace();

  HINSTANCE instance_;
  HWND window_ = nullptr;
  HFONT font_ = nullptr;
  std::array<HWND, form::kControls.size()> controls_{};
  TMainFormLogic* logic_ = nullptr;
  int exitCode_ = 0;
  HANDLE place_ = nullptr;
  HWND list_ = nullptr;
  int placeNumber_ = -1;
  // Without a window: the edits' texts, the status and the enabled states.
  std::array<std::string, form::kControls.size()> texts_{};
  std::array<bool, form::kControls.size()> enabled_{};
};

template <typename F>
void TWin32Form::Dispatch(F handler) {
  if (!logic_) return;
  try {
    handler(*logic_);
  } catch (const std::exception& e) {
    ShowMessage(text::AnsiToUtf8(e.what()));
  }
}

}  // namespace win32
