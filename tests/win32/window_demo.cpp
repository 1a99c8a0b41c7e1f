// The real Win32 window with two paths typed in and one conversion run, left open: what
// scripts/screenshot-windows.sh photographs. With --failures the run's failure list is opened
// after it. Usage: win32_window_demo [--failures] SOURCE.xls DESTINATION.dbf
#include <cstdio>
#include <string>
#include <vector>

#include "command_line.h"
#include "platform.h"
#include "win32_form.h"

namespace {

bool openList = false;

void CALLBACK ClickConvert(HWND window, UINT, UINT_PTR id, DWORD) {
  ::KillTimer(window, id);
  ::SendMessageW(::GetDlgItem(window, win32::TWin32Form::ControlId("ConvertBtn")), BM_CLICK, 0, 0);
  const HWND details = ::GetDlgItem(window, win32::TWin32Form::ControlId("DetailsBtn"));
  if (openList && ::IsWindowVisible(details)) ::SendMessageW(details, BM_CLICK, 0, 0);
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
  std::vector<std::wstring> args = win32::SplitCommandLine(::GetCommandLineW());
  openList = args.size() == 4 && args[1] == L"--failures";
  if (openList) args.erase(args.begin() + 1);
  if (args.size() != 3) {
    std::fprintf(stderr, "usage: win32_window_demo [--failures] SOURCE.xls DESTINATION.dbf\n");
    return 2;
  }
  win32::TWin32Form form(instance);
  TMainFormLogic logic(form);
  form.SetLogic(&logic);
  // Started as with no arguments, so the window shows; then the paths go in as if typed.
  const std::string exe = platform::ExecutablePath();
  logic.FormCreate(exe, {exe});
  ::SendMessageW(form.Control("SrcEdit"), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(args[1].c_str()));
  ::SendMessageW(form.Control("DstEdit"), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(args[2].c_str()));
  ::SetFocus(form.Control("ConvertBtn"));
  // The click once the window has shown.
  ::SetTimer(form.Handle(), 1, 500, ClickConvert);
  form.Run();
  logic.FormDestroy();
  return 0;
}
