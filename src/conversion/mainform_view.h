// The main window as its behaviour sees it: a front end implements MainFormView over its toolkit
// and forwards its controls' events to TMainFormLogic (mainform_logic.h).
#pragma once

#include <optional>
#include <string>
#include <vector>

// DetailsBtn opens the list of the last run's failures; it shows only when there are some.
enum class FormControl {
  SrcEdit,
  DstEdit,
  SelectSrcBtn,
  SelectDstBtn,
  ConvertBtn,
  StatusLbl,
  DetailsBtn
};
enum class FileDialogKind { Open, Save };

struct FileFilter {
  std::string name;      // UTF-8, e.g. "Excel"
  std::string patterns;  // e.g. "*.xls" (several separated by ';')
};

struct FileDialogRequest {
  FileDialogKind kind;
  std::vector<FileFilter> filters;
  // Native path the dialog opens with: its last choice, or a proposed file; may be empty.
  std::string fileName;
  std::string initialDir;  // native directory to start in when fileName is empty; may be empty
};

// One line of the failure list (UTF-8): a failed row, or, without a row, the run's own failure.
struct FailureLine {
  std::string row;     // the sheet's row number; "" for the run as a whole
  std::string column;  // the column letter(s) and what the column holds; "" with no cell
  std::string value;   // the cell as read, its kind named where it is no text
  std::string reason;  // what was expected or what went wrong
};

// The failure list's column headings, and its buttons: copy the list, open the log.
inline constexpr const char* kFailureHeadings[] = {"Строка", "Столбец", "Значение", "Что не так"};
inline constexpr char kFailureListTitle[] = "Сбои преобразования";
inline constexpr char kDetailsText[] = "подробнее...";
inline constexpr char kCopyText[] = "Копировать";
inline constexpr char kOpenLogText[] = "Открыть журнал";
inline constexpr char kCloseText[] = "Закрыть";

class MainFormView {
 public:
  virtual ~MainFormView() = default;
  // Edits hold native paths (UTF-8 on Linux, the ANSI code page on Windows). Setting an edit's
  // text must deliver its change notification to the logic, as the toolkits do.
  virtual void SetPath(FormControl edit, const std::string& nativePath) = 0;
  virtual std::string Path(FormControl edit) const = 0;
  // The status label's caption (UTF-8; "\n" separates lines); the label sizes itself to it.
  virtual void SetStatus(const std::string& utf8) = 0;
  virtual void SetEnabled(FormControl control, bool enabled) = 0;
  // An error box with the application's title (UTF-8); text on stderr when there is no display.
  virtual void ShowMessage(const std::string& utf8) = 0;
  // Pumps the toolkit's pending messages once.
  virtual void ProcessMessages() = 0;
  // Throws away the keyboard and mouse input waiting in the queue (made while a run held the
  // thread) and handles the other messages. Called while the input controls are still
  // disabled, so pumping the queue once, the default, drops what was aimed at them.
  virtual void DiscardInput() { ProcessMessages(); }
  // The input control that has the keyboard focus (nullopt when none has), and moving the focus
  // to one: a run keeps the focus where it was. The defaults know of no focus.
  virtual std::optional<FormControl> FocusedControl() const { return std::nullopt; }
  virtual void FocusControl(FormControl /*control*/) {}
  // Shows or hides a control.
  virtual void SetVisible(FormControl control, bool visible) = 0;
  // The failure list, a window of its own beside the form: shows it with these lines (or puts
  // them into the one shown), and closes it. Its buttons run the logic's CopyFailuresClick and
  // OpenLogClick.
  virtual void ShowFailureList(const std::vector<FailureLine>& lines) = 0;
  virtual void CloseFailureList() = 0;
  // Puts text (UTF-8, "\n" between lines) on the clipboard.
  virtual void SetClipboard(const std::string& utf8) = 0;
  // Opens a file in the program the system has for its kind; false when none could be started.
  virtual bool OpenInViewer(const std::string& nativePath) = 0;
  // Runs a file dialog; true with `chosen` (native) when the user confirmed a file.
  virtual bool ExecuteDialog(const FileDialogRequest& request, std::string& chosen) = 0;
  // Shows the window centred on the screen; false when there is no display to show it on.
  virtual bool ShowForm() = 0;
  // The process exit code, and the request to end the message loop (posted: a request made
  // before the loop runs still ends it).
  virtual void SetExitCode(int code) = 0;
  virtual void Terminate() = 0;
};
