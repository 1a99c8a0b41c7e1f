// The window that lists a run's failed rows: a list view with its copy, open-log and close buttons,
// owned by the form.
#include "win32_form.h"

#include <commctrl.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

namespace win32 {

namespace {

constexpr wchar_t kListClass[] = L"TFailureList";
// The failure list's client area, its margins, its buttons' height and widths.
constexpr int kListWidth = 640;
constexpr int kListHeight = 320;
constexpr int kListMargin = 8;
constexpr int kListButtonHeight = 23;
constexpr int kListButtonWidths[] = {100, 110, 100};
// Its columns' widths: row, column, value; the reason takes the rest.
constexpr int kListColumnWidths[] = {50, 150, 160};

}  // namespace

void TWin32Form::CreateFailureList() {
  INITCOMMONCONTROLSEX icc{sizeof icc, ICC_LISTVIEW_CLASSES};
  ::InitCommonControlsEx(&icc);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = ListProc;
  wc.hInstance = instance_;
  wc.hCursor = ::LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  wc.lpszClassName = kListClass;
  ::RegisterClassExW(&wc);  // fails harmlessly when it was made before

  constexpr DWORD listStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU;
  RECT r{0, 0, kListWidth, kListHeight};
  ::AdjustWindowRectEx(&r, listStyle, FALSE, 0);
  // Owned by the form: above it, and gone with it.
  list_ = ::CreateWindowExW(0, kListClass, ControlText(kFailureListTitle).c_str(), listStyle,
                            CW_USEDEFAULT, CW_USEDEFAULT, r.right - r.left, r.bottom - r.top,
                            window_, nullptr, instance_, nullptr);
  if (!list_) return;
  ::SetWindowLongPtrW(list_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  ::SendMessageW(list_, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
  const auto child = [this](const wchar_t* cls, const std::wstring& text, DWORD style, int id,
                            int x, int y, int w, int h, DWORD exStyle = 0) {
    const HWND c = ::CreateWindowExW(
        exStyle, cls, text.c_str(), WS_CHILD | WS_VISIBLE | style, x, y, w, h, list_,
        reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance_, nullptr);
    ::SendMessageW(c, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
    return c;
  };
  const int buttonsTop = kListHeight - kListMargin - kListButtonHeight;
  const HWND view = child(WC_LISTVIEWW, L"", WS_TABSTOP | LVS_REPORT | LVS_SHOWSELALWAYS,
                          kListViewId, kListMargin, kListMargin, kListWidth - 2 * kListMargin,
                          buttonsTop - 2 * kListMargin, WS_EX_CLIENTEDGE);
  ::SendMessageW(view, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_FULLROWSELECT, LVS_EX_FULLROWSELECT);
  int used = 0;
  for (int i = 0; i < static_cast<int>(std::size(kFailureHeadings)); ++i) {
    std::wstring heading = ControlText(kFailureHeadings[i]);
    const int width =
        i < static_cast<int>(std::size(kListColumnWidths))
            ? kListColumnWidths[i]
            : kListWidth - 2 * kListMargin - used - ::GetSystemMetrics(SM_CXVSCROLL) - 4;
    used += width;
    LVCOLUMNW col{};
    col.mask = LVCF_TEXT | LVCF_WIDTH;
    col.cx = width;
    col.pszText = heading.data();
    ::SendMessageW(view, LVM_INSERTCOLUMNW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&col));
  }
  child(L"BUTTON", ControlText(kCopyText), WS_TABSTOP | BS_PUSHBUTTON, kCopyId, kListMargin,
        buttonsTop, kListButtonWidths[0], kListButtonHeight);
  child(L"BUTTON", ControlText(kOpenLogText), WS_TABSTOP | BS_PUSHBUTTON, kOpenLogId,
        2 * kListMargin + kListButtonWidths[0], buttonsTop, kListButtonWidths[1],
        kListButtonHeight);
  child(L"BUTTON", ControlText(kCloseText), WS_TABSTOP | BS_PUSHBUTTON, kCloseId,
        kListWidth - kListMargin - kListButtonWidths[2], buttonsTop, kListButtonWidths[2],
        kListButtonHeight);
}

void TWin32Form::ShowFailureList(const std::vector<FailureLine>& lines) {
  if (!window_) return;
  if (!list_) CreateFailureList();
  if (!list_) return;
  const HWND view = ::GetDlgItem(list_, kListViewId);
  ::SendMessageW(view, LVM_DELETEALLITEMS, 0, 0);
  for (int i = 0; i < static_cast<int>(lines.size()); ++i) {
    const FailureLine& l = lines[static_cast<std::size_t>(i)];
    int column = 0;
    for (const std::string* cell : {&l.row, &l.column, &l.value, &l.reason}) {
      std::wstring text = ControlText(*cell);
      LVITEMW item{};
      item.mask = LVIF_TEXT;
      item.iItem = i;
      item.iSubItem = column;
      item.pszText = text.data();
      ::SendMessageW(view, column == 0 ? LVM_INSERTITEMW : LVM_SETITEMTEXTW, static_cast<WPARAM>(i),
                     reinterpret_cast<LPARAM>(&item));
      ++column;
    }
  }
  // Beside the form, over its lower half, the way an owned window opens; wholly on the form's
  // screen, also when the form stands at its edge.
  RECT form;
  ::GetWindowRect(window_, &form);
  RECT frame;
  ::GetWindowRect(list_, &frame);
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  if (!::GetMonitorInfoW(::MonitorFromWindow(window_, MONITOR_DEFAULTTONEAREST), &monitor))
    monitor.rcWork = {0, 0, ::GetSystemMetrics(SM_CXSCREEN), ::GetSystemMetrics(SM_CYSCREEN)};
  const RECT& work = monitor.rcWork;
  const int x = std::max<int>(
      work.left, std::min<int>(form.left + 40, work.right - (frame.right - frame.left)));
  const int y = std::max<int>(
      work.top, std::min<int>(form.top + 120, work.bottom - (frame.bottom - frame.top)));
  ::SetWindowPos(list_, HWND_TOP, x, y, 0, 0, SWP_NOSIZE);
  ::ShowWindow(list_, SW_SHOW);
  ::SetForegroundWindow(list_);
  ::SetFocus(view);
}

void TWin32Form::CloseFailureList() {
  if (list_) ::DestroyWindow(list_);
  list_ = nullptr;
}

LRESULT CALLBACK TWin32Form::ListProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* self = reinterpret_cast<TWin32Form*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
  if (self) {
    switch (message) {
      case WM_COMMAND:
        if (HIWORD(wParam) != BN_CLICKED) break;
        if (LOWORD(wParam) == kCopyId)
          self->Dispatch([](TMainFormLogic& l) { l.CopyFailuresClick(); });
        if (LOWORD(wParam) == kOpenLogId)
          self->Dispatch([](TMainFormLogic& l) { l.OpenLogClick(); });
        if (LOWORD(wParam) == kCloseId) self->CloseFailureList();
        return 0;
      case WM_CLOSE:
        self->CloseFailureList();
        return 0;
      case WM_NCDESTROY:
        // Also when the form goes and takes the windows it owns with it.
        if (self->list_ == window) self->list_ = nullptr;
        break;
      default:
        break;
    }
  }
  return ::DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace win32
