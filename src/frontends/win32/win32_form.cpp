#include "win32_form.h"

#include <commctrl.h>
#include <commdlg.h>
#include <shellapi.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iterator>
#include <optional>
#include <utility>
#include <vector>

#include "text.h"
#include "window_place.h"

namespace win32 {

namespace {

constexpr wchar_t kWindowClass[] = L"TMainForm";
// The title bar has the system menu and the close button only; the border is fixed.
constexpr DWORD kWindowStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_CLIPSIBLINGS;
constexpr DWORD kWindowExStyle = 0;
// Control ids: the index in the form description plus this.
constexpr int kFirstId = 100;
// The file name buffer of the common dialogs, in UTF-16 units.
constexpr std::size_t kFileBuffer = 32768;

std::wstring Utf8ToWide(std::string_view utf8) {
  const std::u16string wide = text::Utf8ToUtf16(utf8);
  return {wide.begin(), wide.end()};
}

std::wstring WindowText(HWND window) {
  std::wstring out(static_cast<std::size_t>(::GetWindowTextLengthW(window)) + 1, L'\0');
  out.resize(
      static_cast<std::size_t>(::GetWindowTextW(window, out.data(), static_cast<int>(out.size()))));
  return out;
}

struct ControlClass {
  const wchar_t* name;
  DWORD style;
  DWORD exStyle;
};

ControlClass ClassOf(const form::Control& c) {
  switch (c.kind) {
    case form::Kind::GroupBox:
      // Below the controls it frames, and clipped by them.
      return {L"BUTTON", BS_GROUPBOX | WS_CLIPSIBLINGS, 0};
    case form::Kind::Edit:
      return {L"EDIT", WS_TABSTOP | ES_AUTOHSCROLL | ES_LEFT, WS_EX_CLIENTEDGE};
    case form::Kind::Button:
      // BS_NOTIFY: focus changes are reported, so the focused button can be the default one.
      return {L"BUTTON", WS_TABSTOP | BS_PUSHBUTTON | BS_NOTIFY, 0};
    case form::Kind::Label:
      // The status label breaks lines only where its text does; the others wrap words. Sized to
      // a long text, the status label reaches under the failure list's button: clipped by it, it
      // does not paint over it.
      return {L"STATIC",
              static_cast<DWORD>(SS_NOPREFIX | WS_CLIPSIBLINGS |
                                 (c.role == FormControl::StatusLbl ? SS_LEFTNOWORDWRAP : SS_LEFT)),
              0};
    case form::Kind::Bevel:
      return {L"STATIC", SS_ETCHEDHORZ, 0};
  }
  return {L"STATIC", 0, 0};
}

}  // namespace

std::wstring AnsiToWide(std::string_view ansi) {
  if (ansi.empty()) return {};
  const int n =
      ::MultiByteToWideChar(CP_ACP, 0, ansi.data(), static_cast<int>(ansi.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_ACP, 0, ansi.data(), static_cast<int>(ansi.size()), out.data(), n);
  return out;
}

std::string WideToAnsi(std::wstring_view wide) {
  if (wide.empty()) return {};
  const int n = ::WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()),
                                      nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n,
                        nullptr, nullptr);
  return out;
}

std::wstring ControlText(std::string_view utf8) {
  std::wstring out;
  for (wchar_t c : Utf8ToWide(utf8)) {
    if (c == L'\n') out += L'\r';
    out += c;
  }
  return out;
}

FileDialogSetup MakeFileDialogSetup(const FileDialogRequest& request) {
  FileDialogSetup s;
  for (const FileFilter& f : request.filters) {
    s.filter += Utf8ToWide(f.name + " (" + f.patterns + ")");
    s.filter += L'\0';
    s.filter += Utf8ToWide(f.patterns);
    s.filter += L'\0';
  }
  s.filter += L'\0';
  // Read-only check box hidden, resizable, and nothing else: no overwrite prompt, no
  // must-exist check.
  s.flags = OFN_EXPLORER | OFN_HIDEREADONLY | OFN_ENABLESIZING;
  s.file = AnsiToWide(request.fileName);
  s.file.resize(kFileBuffer, L'\0');
  s.initialDir = AnsiToWide(request.initialDir);
  return s;
}

TWin32Form::TWin32Form(HINSTANCE instance) : instance_(instance) {
  for (std::size_t i = 0; i < form::kControls.size(); ++i) {
    texts_[i] = std::string(form::kControls[i].text);
    enabled_[i] = true;
  }
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = WindowProc;
  wc.hInstance = instance;
  wc.hIcon = ::LoadIconW(instance, L"MAINICON");
  wc.hIconSm = static_cast<HICON>(::LoadImageW(instance, L"MAINICON", IMAGE_ICON,
                                               ::GetSystemMetrics(SM_CXSMICON),
                                               ::GetSystemMetrics(SM_CYSMICON), 0));
  wc.hCursor = ::LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  wc.lpszClassName = kWindowClass;
  ::RegisterClassExW(&wc);  // fails harmlessly when a form made it before

  RECT r{0, 0, form::kClientWidth, form::kClientHeight};
  ::AdjustWindowRectEx(&r, kWindowStyle, FALSE, kWindowExStyle);
  const std::wstring caption = ControlText(form::kCaption);
  window_ = ::CreateWindowExW(kWindowExStyle, kWindowClass, caption.c_str(), kWindowStyle,
                              CW_USEDEFAULT, CW_USEDEFAULT, r.right - r.left, r.bottom - r.top,
                              nullptr, nullptr, instance, this);
  if (!window_) return;
  font_ = ::CreateFontW(-form::kFontPixels, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE,
                        RUSSIAN_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                        DEFAULT_PITCH | FF_DONTCARE, ControlText(form::kFontFace).c_str());
  ::SendMessageW(window_, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
  CreateControls();
  // Files dropped anywhere on the window, its edits included, come here (WM_DROPFILES).
  ::DragAcceptFiles(window_, TRUE);
}

TWin32Form::~TWin32Form() {
  logic_ = nullptr;
  CloseFailureList();
  if (window_) {
    ::SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
    ::DestroyWindow(window_);
  }
  if (font_) ::DeleteObject(font_);
  if (place_) ::CloseHandle(place_);
}

int TWin32Form::ClaimWindowPlace() {
  // A named object per place in the user's session; the system lets go of it when its process
  // ends, also when it ends without closing it.
  for (int place = 0; place <= kMaxWindowPlace; ++place) {
    const std::wstring name = L"Local\\KonverterBD.WindowPlace." + std::to_wstring(place);
    const HANDLE h = ::CreateMutexW(nullptr, FALSE, name.c_str());
    if (!h) return 0;  // no such objects to be had: no cascade, the window is centred
    if (::GetLastError() != ERROR_ALREADY_EXISTS) {
      place_ = h;
      return place;
    }
    ::CloseHandle(h);
  }
  return kMaxWindowPlace;
}

void TWin32Form::CreateControls() {
  // Siblings are made in tab order, which is also their order for the Tab key; the group boxes
  // come last, so that they lie below the controls inside them.
  std::vector<const form::Control*> order = form::TabSequence();
  for (const form::Control& c : form::kControls)
    if (c.kind != form::Kind::GroupBox && std::find(order.begin(), order.end(), &c) == order.end())
      order.push_back(&c);
  for (const form::Control& c : form::kControls)
    if (c.kind == form::Kind::GroupBox) order.push_back(&c);

  for (const form::Control* c : order) {
    const auto index = static_cast<std::size_t>(c - form::kControls.data());
    const ControlClass cls = ClassOf(*c);
    const form::Point at = form::ClientPosition(*c);
    const int height = c->kind == form::Kind::Bevel ? form::kBevelLineHeight : c->height;
    const HWND h = ::CreateWindowExW(
        cls.exStyle, cls.name, ControlText(c->text).c_str(),
        // The failure list's button shows only once a run has failures to list.
        WS_CHILD | (c->role == FormControl::DetailsBtn ? 0 : WS_VISIBLE) | cls.style, at.x, at.y,
        c->width, height, window_,
        reinterpret_cast<HMENU>(static_cast<INT_PTR>(kFirstId + static_cast<int>(index))),
        instance_, nullptr);
    ::SendMessageW(h, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
    controls_[index] = h;
  }
}

HWND TWin32Form::Control(std::string_view name) const {
  const form::Control* c = form::Find(name);
  return c ? controls_[static_cast<std::size_t>(c - form::kControls.data())] : nullptr;
}

int TWin32Form::ControlId(std::string_view name) {
  const form::Control* c = form::Find(name);
  return c ? kFirstId + static_cast<int>(c - form::kControls.data()) : 0;
}

std::size_t TWin32Form::IndexOf(FormControl role) const {
  for (std::size_t i = 0; i < form::kControls.size(); ++i)
    if (form::kControls[i].role == role) return i;
  return 0;
}

HWND TWin32Form::ControlOf(FormControl role) const {
  return controls_[IndexOf(role)];
}

void TWin32Form::Run() {
  MSG msg;
  while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
    if (HandleDialogKeys(msg)) continue;
    ::TranslateMessage(&msg);
    ::DispatchMessageW(&msg);
  }
}

bool TWin32Form::HandleDialogKeys(MSG& msg) {
  // The failure list has the dialog keyboard too: Tab between its controls, Esc closes it.
  if (list_ && (msg.hwnd == list_ || ::IsChild(list_, msg.hwnd)) && ::IsDialogMessageW(list_, &msg))
    return true;
  if (!window_ || !::IsDialogMessageW(window_, &msg)) return false;
  // The dialog keyboard may have moved the focus (Tab) and, as for a dialog box, reset the
  // default button to the one the window names; the focused button is the default one again.
  if (window_) MarkDefaultButton();
  return true;
}

std::optional<std::size_t> TWin32Form::FocusedButton() const {
  const HWND focus = ::GetFocus();
  for (std::size_t i = 0; i < form::kControls.size(); ++i)
    if (focus && controls_[i] == focus && form::kControls[i].kind == form::Kind::Button) return i;
  return std::nullopt;
}

void TWin32Form::MarkDefaultButton() {
  const std::optional<std::size_t> focused = FocusedButton();
  for (std::size_t i = 0; i < form::kControls.size(); ++i) {
    if (form::kControls[i].kind != form::Kind::Button) continue;
    const bool isDefault = (::SendMessageW(controls_[i], WM_GETDLGCODE, 0, 0) & DLGC_DEFPUSHBUTTON);
    if (isDefault != (focused == i))
      ::SendMessageW(controls_[i], BM_SETSTYLE, focused == i ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON,
                     TRUE);
  }
}

void TWin32Form::ProcessMessages() {
  MSG msg;
  while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {
      // Left for the message loop to end on.
      ::PostQuitMessage(static_cast<int>(msg.wParam));
      return;
    }
    if (HandleDialogKeys(msg)) continue;
    ::TranslateMessage(&msg);
    ::DispatchMessageW(&msg);
  }
}

void TWin32Form::DiscardInput() {
  // Keys and clicks, in the client area and on the frame, made while a run held the thread.
  MSG msg;
  for (const auto& [first, last] : {std::pair<UINT, UINT>{WM_KEYFIRST, WM_KEYLAST},
                                    {WM_MOUSEFIRST, WM_MOUSELAST},
                                    {WM_NCMOUSEMOVE, WM_NCXBUTTONDBLCLK}})
    while (::PeekMessageW(&msg, nullptr, first, last, PM_REMOVE)) {
    }
  ProcessMessages();
}

void TWin32Form::Terminate() {
  ::PostQuitMessage(0);
}

bool TWin32Form::ShowForm() {
  if (!window_) return false;
  RECT frame;
  ::GetWindowRect(window_, &frame);
  RECT work;
  if (!::SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0))
    work = {0, 0, ::GetSystemMetrics(SM_CXSCREEN), ::GetSystemMetrics(SM_CYSCREEN)};
  if (placeNumber_ < 0) placeNumber_ = ClaimWindowPlace();
  // Cascaded as the system cascades windows: a title bar and a frame further each time.
  const ScreenPoint at =
      CascadedPosition(placeNumber_, frame.right - frame.left, frame.bottom - frame.top,
                       {work.left, work.top, work.right - work.left, work.bottom - work.top},
                       ::GetSystemMetrics(SM_CYCAPTION) + ::GetSystemMetrics(SM_CYFRAME));
  ::SetWindowPos(window_, nullptr, at.x, at.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  ::ShowWindow(window_, SW_SHOW);
  // The first control the Tab key would reach that takes input.
  if (const HWND first = ::GetNextDlgTabItem(window_, nullptr, FALSE)) ::SetFocus(first);
  ::UpdateWindow(window_);
  return true;
}

void TWin32Form::SetPath(FormControl edit, const std::string& nativePath) {
  const std::size_t i = IndexOf(edit);
  if (!window_) {
    // As an edit does: an equal text changes nothing and notifies nobody.
    if (texts_[i] == nativePath) return;
    texts_[i] = nativePath;
    OnCommand(i, EN_CHANGE);
    return;
  }
  const std::wstring wide = AnsiToWide(nativePath);
  if (WindowText(controls_[i]) == wide) return;
  // The edit reports the change (EN_CHANGE), which runs the logic's change handler.
  ::SetWindowTextW(controls_[i], wide.c_str());
}

std::string TWin32Form::Path(FormControl edit) const {
  const std::size_t i = IndexOf(edit);
  return window_ ? WideToAnsi(WindowText(controls_[i])) : texts_[i];
}

void TWin32Form::SetStatus(const std::string& utf8) {
  const std::size_t i = IndexOf(FormControl::StatusLbl);
  texts_[i] = utf8;
  if (!window_) return;
  ::SetWindowTextW(controls_[i], ControlText(utf8).c_str());
  SizeStatusToText();
}

void TWin32Form::SizeStatusToText() {
  const HWND label = ControlOf(FormControl::StatusLbl);
  std::wstring caption = WindowText(label);
  // An empty label keeps the height of one line.
  if (caption.empty()) caption = L" ";
  const HDC dc = ::GetDC(label);
  const HGDIOBJ old = ::SelectObject(dc, font_);
  RECT r{0, 0, 0, 0};
  ::DrawTextW(dc, caption.c_str(), static_cast<int>(caption.size()), &r,
              DT_CALCRECT | DT_LEFT | DT_NOPREFIX | DT_EXPANDTABS);
  ::SelectObject(dc, old);
  ::ReleaseDC(label, dc);
  ::SetWindowPos(label, nullptr, 0, 0, r.right - r.left, r.bottom - r.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  // The old, larger text's area is the window's background again.
  ::InvalidateRect(window_, nullptr, TRUE);
}

void TWin32Form::SetEnabled(FormControl control, bool enabled) {
  const std::size_t i = IndexOf(control);
  enabled_[i] = enabled;
  if (!window_) return;
  const HWND h = controls_[i];
  // A disabled control loses the focus; the window keeps it, so that the keys still reach the
  // dialog keyboard.
  if (!enabled && ::GetFocus() == h) ::SetFocus(window_);
  ::EnableWindow(h, enabled);
}

std::optional<FormControl> TWin32Form::FocusedControl() const {
  const HWND focus = ::GetFocus();
  for (std::size_t i = 0; i < form::kControls.size(); ++i)
    if (focus && controls_[i] == focus && form::kControls[i].tabOrder >= 0)
      return form::kControls[i].role;
  return std::nullopt;
}

void TWin32Form::FocusControl(FormControl control) {
  if (window_) ::SetFocus(ControlOf(control));
}

void TWin32Form::ShowMessage(const std::string& utf8) {
  if (!window_) {
    std::fprintf(stderr, "%s\n", text::Utf8ToAnsi(utf8).c_str());
    return;
  }
  ::MessageBoxW(::IsWindowVisible(window_) ? window_ : nullptr, ControlText(utf8).c_str(),
                ControlText(form::kCaption).c_str(), MB_OK | MB_ICONERROR);
}

bool TWin32Form::ExecuteDialog(const FileDialogRequest& request, std::string& chosen) {
  FileDialogSetup s = MakeFileDialogSetup(request);
  OPENFILENAMEW ofn{};
  ofn.lStructSize = sizeof ofn;
  ofn.hwndOwner = window_;
  ofn.lpstrFilter = s.filter.c_str();
  ofn.nFilterIndex = 1;
  ofn.lpstrFile = s.file.data();
  ofn.nMaxFile = static_cast<DWORD>(s.file.size());
  ofn.lpstrInitialDir = s.initialDir.empty() ? nullptr : s.initialDir.c_str();
  ofn.Flags = s.flags;
  const BOOL ok =
      request.kind == FileDialogKind::Open ? ::GetOpenFileNameW(&ofn) : ::GetSaveFileNameW(&ofn);
  if (!ok) return false;
  chosen = WideToAnsi(s.file.c_str());
  return true;
}

void TWin32Form::OnCommand(std::size_t index, WORD code) {
  const std::optional<FormControl> role = form::kControls[index].role;
  if (!role) return;
  if (code == EN_CHANGE) {
    if (*role == FormControl::SrcEdit) Dispatch([](TMainFormLogic& l) { l.SrcEditChange(); });
    if (*role == FormControl::DstEdit) Dispatch([](TMainFormLogic& l) { l.DstEditChange(); });
    return;
  }
  if (form::kControls[index].kind != form::Kind::Button) return;
  // As in a dialog box, the focused button is the default one: Enter presses it.
  if (code == BN_SETFOCUS) {
    MarkDefaultButton();
    return;
  }
  if (code == BN_KILLFOCUS) {
    ::SendMessageW(controls_[index], BM_SETSTYLE, BS_PUSHBUTTON, TRUE);
    return;
  }
  if (code != BN_CLICKED || (logic_ && logic_->Running())) return;
  switch (*role) {
    case FormControl::SelectSrcBtn:
      Dispatch([](TMainFormLogic& l) { l.SelectSrcBtnClick(); });
      break;
    case FormControl::SelectDstBtn:
      Dispatch([](TMainFormLogic& l) { l.SelectDstBtnClick(); });
      break;
    case FormControl::ConvertBtn:
      Dispatch([](TMainFormLogic& l) { l.ConvertBtnClick(); });
      break;
    case FormControl::DetailsBtn:
      Dispatch([](TMainFormLogic& l) { l.DetailsBtnClick(); });
      break;
    default:
      break;
  }
}

void TWin32Form::SetVisible(FormControl control, bool visible) {
  if (window_) ::ShowWindow(ControlOf(control), visible ? SW_SHOWNA : SW_HIDE);
}

void TWin32Form::SetClipboard(const std::string& utf8) {
  const std::wstring text = ControlText(utf8);
  const std::size_t bytes = (text.size() + 1) * sizeof(wchar_t);
  if (!::OpenClipboard(window_)) return;
  ::EmptyClipboard();
  if (const HGLOBAL memory = ::GlobalAlloc(GMEM_MOVEABLE, bytes)) {
    if (void* p = ::GlobalLock(memory)) {
      std::memcpy(p, text.c_str(), bytes);
      ::GlobalUnlock(memory);
      // The clipboard owns it from now on, unless it refused it.
      if (!::SetClipboardData(CF_UNICODETEXT, memory)) ::GlobalFree(memory);
    } else {
      ::GlobalFree(memory);
    }
  }
  ::CloseClipboard();
}

bool TWin32Form::OpenInViewer(const std::string& nativePath) {
  const std::wstring path = AnsiToWide(nativePath);
  const auto result = reinterpret_cast<INT_PTR>(
      ::ShellExecuteW(window_, L"open", path.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  return result > 32;  // smaller values are errors
}

LRESULT CALLBACK TWin32Form::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
    auto* form = static_cast<TWin32Form*>(create->lpCreateParams);
    form->window_ = window;
    ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(form));
  }
  auto* self = reinterpret_cast<TWin32Form*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
  if (!self) return ::DefWindowProcW(window, message, wParam, lParam);
  return self->Handle(message, wParam, lParam);
}

LRESULT TWin32Form::Handle(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_COMMAND: {
      const int id = LOWORD(wParam);
      // IDOK and IDCANCEL come from the dialog keyboard (Enter in an edit, Esc): no button
      // stands for them.
      if (lParam && id >= kFirstId && id < kFirstId + static_cast<int>(form::kControls.size()))
        OnCommand(static_cast<std::size_t>(id - kFirstId), HIWORD(wParam));
      return 0;
    }
    case WM_DROPFILES: {
      // A name the ANSI code page cannot hold comes out altered and names no file: the logic
      // takes it nowhere.
      const auto drop = reinterpret_cast<HDROP>(wParam);
      std::vector<std::string> files;
      const UINT count = ::DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
      for (UINT i = 0; i < count; ++i) {
        std::wstring name(::DragQueryFileW(drop, i, nullptr, 0), L'\0');
        ::DragQueryFileW(drop, i, name.data(), static_cast<UINT>(name.size() + 1));
        files.push_back(WideToAnsi(name));
      }
      ::DragFinish(drop);
      Dispatch([&files](TMainFormLogic& l) { l.DropFiles(files); });
      return 0;
    }
    case DM_GETDEFID: {
      // The dialog keyboard asks which button Enter presses when the focused control does not
      // say it is the default one (Tab, under Wine, leaves none marked): the focused button;
      // none while an edit has the focus.
      const std::optional<std::size_t> focused = FocusedButton();
      return focused ? MAKELRESULT(kFirstId + static_cast<int>(*focused), DC_HASDEFID) : 0;
    }
    case WM_CTLCOLORSTATIC: {
      const auto dc = reinterpret_cast<HDC>(wParam);
      const bool info = reinterpret_cast<HWND>(lParam) == Control("InfoLabel");
      ::SetTextColor(dc, info ? RGB(form::kInfoGrey, form::kInfoGrey, form::kInfoGrey)
                              : ::GetSysColor(COLOR_WINDOWTEXT));
      ::SetBkColor(dc, ::GetSysColor(COLOR_BTNFACE));
      return reinterpret_cast<LRESULT>(::GetSysColorBrush(COLOR_BTNFACE));
    }
    case WM_CLOSE:
      // A run processes no input; the window closes after it.
      if (logic_ && logic_->Running()) return 0;
      ::DestroyWindow(window_);
      return 0;
    case WM_DESTROY:
      window_ = nullptr;
      ::PostQuitMessage(0);
      return 0;
    default:
      return ::DefWindowProcW(window_, message, wParam, lParam);
  }
}

}  // namespace win32
