#include "mainform_logic.h"

#include <algorithm>
#include <exception>
#include <string_view>

#include "dbg.h"
#include "failure_text.h"
#include "outcome_texts.h"
#include "platform.h"
#include "text.h"
#include "work_folder.h"

const char TMainFormLogic::kNoDisplayText[] =
    "нет дисплея, окно показать нельзя. Для преобразования без окна запустите xls2dbf "
    "ИСТОЧНИК.xls ТАБЛИЦА.dbf";

const char TMainFormLogic::kSourceFolder[] = "Source";
const char TMainFormLogic::kTableFolder[] = "Table";

namespace {

// Log entries are 1251 text.
const std::string kRunRaised = text::Utf8ToAnsi("преобразование прервано исключением: %s");
const std::string kUnknownException = text::Utf8ToAnsi("неизвестное исключение");

const std::vector<FileFilter> kOpenFilters = {{"Excel", "*.xls;*.xlsx;*.xlsm"},
                                              {"OpenDocument", "*.ods"}};
const std::vector<FileFilter> kSaveFilters = {{"dBase", "*.dbf"}};

// What a dropped file must end in (upper case) to go into SrcEdit or DstEdit.
const char* const kWorkbookExts[] = {".XLS", ".XLSX", ".XLSM", ".ODS"};
constexpr char kTableExt[] = ".DBF";

const char kRunFailed[] = "таблица не сформирована";
const char kRunFailedNoLog[] = "таблица не сформирована; журнал не удалось записать";
const char kSeeLog[] = "таблица не сформирована, причина записана в журнал ";
const char kLogNotOpened[] = "Не удалось открыть журнал ";

FailureLine LineOf(const RowFailure& f) {
  const failure_text::Parts parts = failure_text::Describe(f);
  std::string column = parts.columns;
  if (!parts.meaning.empty()) column += (column.empty() ? "" : " ") + ("(" + parts.meaning + ")");
  std::string value = parts.value;
  if (!parts.kind.empty() && parts.kind != text::Utf8ToAnsi("текст"))
    value += " (" + parts.kind + ")";
  return {std::to_string(f.row), text::AnsiToUtf8(column), text::AnsiToUtf8(value),
          text::AnsiToUtf8(parts.reason.empty() ? f.message : parts.reason)};
}

// The log's name for a message (UTF-8).
std::string LogNameText() {
  const std::string log = DebugLog.FileName();
  return log.empty() ? std::string("converter.log") : platform::PathToUtf8(log);
}

// A cell's tabs and line breaks would start a new column or line where it is pasted, and a
// spreadsheet would run a value from the register that begins like a formula: it gets an
// apostrophe, which keeps it text.
std::string OneCell(std::string s) {
  std::replace_if(
      s.begin(), s.end(), [](char c) { return c == '\t' || c == '\n' || c == '\r'; }, ' ');
  if (!s.empty() && std::string_view("=+-@").find(s[0]) != std::string_view::npos)
    s.insert(0, 1, '\'');
  return s;
}

std::string Param(const std::vector<std::string>& params, std::size_t n) {
  return n < params.size() ? params[n] : std::string();
}

}  // namespace

TMainFormLogic::TMainFormLogic(MainFormView& view)
    : View(view),
      conversion_([](TConverter& converter) { return converter.Run(); }),
      settings_(UserFormSettings()) {}

void TMainFormLogic::FormCreate(const std::string& exeName,
                                const std::vector<std::string>& params) {
  try {
    Create(exeName, params);
  } catch (const std::exception& e) {
    View.ShowMessage(text::AnsiToUtf8(e.what()));
    View.Terminate();
  }
}

void TMainFormLogic::Create(const std::string& exeName, const std::vector<std::string>& params) {
  TConverter& conv = converter_;
  conv.AppDir = workfolder::For(exeName);
  // Each assignment to an edit runs its change handler, which sets the convert button.
  conv.SrcFileName = Param(params, 1);
  View.SetPath(FormControl::SrcEdit, conv.SrcFileName);
  conv.DstFileName = Param(params, 2);
  View.SetPath(FormControl::DstEdit, conv.DstFileName);
  View.SetStatus("");
  View.SetVisible(FormControl::DetailsBtn, false);
  conv.SetXbaseCodePage();
  conv.SetConnection();
  if (conv.CheckFileNames()) {
    View.SetExitCode(conv.ConvertSample() ? 1 : 0);
    View.Terminate();
  } else if (!View.ShowForm()) {
    View.ShowMessage(kNoDisplayText);
    View.Terminate();
  }
}

void TMainFormLogic::FormDestroy() {
  converter_.RestoreXbaseCodePage();
}

void TMainFormLogic::SrcEditChange() {
  converter_.SrcFileName = View.Path(FormControl::SrcEdit);
  View.SetEnabled(FormControl::ConvertBtn,
                  converter_.CheckFileNames(TConverter::SourceKinds::Workbooks));
}

void TMainFormLogic::DstEditChange() {
  converter_.DstFileName = View.Path(FormControl::DstEdit);
  View.SetEnabled(FormControl::ConvertBtn,
                  converter_.CheckFileNames(TConverter::SourceKinds::Workbooks));
}

void TMainFormLogic::SelectSrcBtnClick() {
  FileDialogRequest request{FileDialogKind::Open, kOpenFilters, OpenDlgFileName, {}};
  if (request.fileName.empty()) request.initialDir = RememberedFolder(kSourceFolder);
  std::string chosen;
  if (!View.ExecuteDialog(request, chosen)) return;
  OpenDlgFileName = chosen;
  RememberFolder(kSourceFolder, chosen);
  View.SetPath(FormControl::SrcEdit, chosen);
}

// Until a table was chosen in it, the save dialog starts in the source's folder and, with no
// destination yet, proposes the source's name for the table.
FileDialogRequest TMainFormLogic::SaveDialogRequest() {
  FileDialogRequest request{FileDialogKind::Save, kSaveFilters, SaveDlgFileName, {}};
  if (!request.fileName.empty()) return request;
  const std::string& src = converter_.SrcFileName;
  const std::string srcDir = platform::ExtractFilePath(src);
  if (!srcDir.empty() && platform::DirectoryExists(srcDir))
    request.initialDir = srcDir;
  else
    request.initialDir = RememberedFolder(kTableFolder);
  if (converter_.DstFileName.empty() && platform::FileExists(src)) {
    const std::string ext = platform::ExtractFileExt(src);
    request.fileName = src.substr(0, src.size() - ext.size()) + ".dbf";
  }
  return request;
}

void TMainFormLogic::SelectDstBtnClick() {
  std::string chosen;
  if (!View.ExecuteDialog(SaveDialogRequest(), chosen)) return;
  SaveDlgFileName = chosen;
  RememberFolder(kTableFolder, chosen);
  View.SetPath(FormControl::DstEdit, chosen);
}

bool TMainFormLogic::DropTarget(const std::vector<std::string>& paths, FormControl& edit) const {
  if (running_ || paths.size() != 1 || !platform::FileExists(paths[0])) return false;
  const std::string ext = text::AnsiUpperCase(platform::ExtractFileExt(paths[0]));
  for (const char* workbook : kWorkbookExts) {
    if (ext == workbook) {
      edit = FormControl::SrcEdit;
      return true;
    }
  }
  edit = FormControl::DstEdit;
  return ext == kTableExt;
}

bool TMainFormLogic::CanDropFiles(const std::vector<std::string>& paths) const {
  FormControl edit;
  return DropTarget(paths, edit);
}

void TMainFormLogic::DropFiles(const std::vector<std::string>& paths) {
  FormControl edit;
  if (!DropTarget(paths, edit)) return;
  RememberFolder(edit == FormControl::SrcEdit ? kSourceFolder : kTableFolder, paths[0]);
  View.SetPath(edit, paths[0]);
}

void TMainFormLogic::RememberFolder(const char* name, const std::string& path) {
  const std::string dir = platform::ExtractFilePath(path);
  if (!dir.empty() && platform::DirectoryExists(dir)) settings_->SetFolder(name, dir);
}

std::string TMainFormLogic::RememberedFolder(const char* name) {
  std::string dir = settings_->Folder(name);
  return !dir.empty() && platform::DirectoryExists(dir) ? dir : std::string();
}

std::size_t TMainFormLogic::LostLogEntries() const {
  return DebugLog.LostEntries();
}

void TMainFormLogic::EnableControls(bool enabled) {
  for (FormControl c : {FormControl::DstEdit, FormControl::SrcEdit, FormControl::ConvertBtn,
                        FormControl::SelectSrcBtn, FormControl::SelectDstBtn})
    View.SetEnabled(c, enabled);
  View.ProcessMessages();
}

void TMainFormLogic::ConvertBtnClick() {
  // The queue is pumped while the controls change: a click waiting there must not start a
  // second run inside this one or right after it.
  if (running_) return;
  running_ = true;
  const std::optional<FormControl> focus = View.FocusedControl();
  RememberFolder(kSourceFolder, converter_.SrcFileName);
  RememberFolder(kTableFolder, converter_.DstFileName);
  View.SetStatus(texts::kProgress);
  // The last run's failures go with it.
  failures_.clear();
  View.CloseFailureList();
  View.SetVisible(FormControl::DetailsBtn, false);
  EnableControls(false);
  const std::size_t lostBefore = LostLogEntries();
  const TRunResult run = RunConversion();
  const bool logLost = LostLogEntries() != lostBefore;
  const bool heldOpen = !run.done && run.dstHeldOpen;
  if (heldOpen) {
    // What the user can do about it, in the window itself.
    const std::string& dst = converter_.DstFileName;
    const std::string name = dst.substr(platform::ExtractFilePath(dst).size());
    View.SetStatus(texts::OutcomeHeldOpen(text::AnsiToUtf8(platform::PathToAnsi(name))));
  } else {
    View.SetStatus(!run.done && logLost
                       ? texts::OutcomeLogLost(run.rowCount)
                       : texts::Outcome(run.done, run.rowCount, run.errorCount,
                                        platform::PathToUtf8(DebugLog.FileName())));
  }
  failures_ = FailureLines(run, logLost);
  // A table held open: the outcome says what to do, and the run that follows lists its rows. The
  // outcome names the file on a line of its own beside the button, which would cover a long name.
  View.SetVisible(FormControl::DetailsBtn, !failures_.empty() && !heldOpen);
  // Clicks and keys made during the run wait in the queue; taken while the controls are still
  // disabled, they are dropped instead of acting on the form the run left.
  View.DiscardInput();
  EnableControls(true);
  if (focus) View.FocusControl(*focus);
  running_ = false;
}

TRunResult TMainFormLogic::RunConversion() {
  // A run reports its failures through its result; should one raise all the same, the window
  // shows the failure text and takes input again.
  try {
    return conversion_(converter_);
  } catch (const std::exception& e) {
    DebugLog.Print(kRunRaised.c_str(), e.what());
  } catch (...) {
    DebugLog.Print(kRunRaised.c_str(), kUnknownException.c_str());
  }
  TRunResult failed;
  failed.rowCount = converter_.RowCount;
  return failed;
}

std::vector<FailureLine> TMainFormLogic::FailureLines(const TRunResult& run, bool logLost) {
  std::vector<FailureLine> lines;
  if (!run.done) {
    std::string why = !run.openError.empty() ? std::string(kRunFailed) + ": " + run.openError
                      : logLost              ? std::string(kRunFailedNoLog)
                      : !run.failure.empty()
                          ? std::string(kRunFailed) + ": " + text::AnsiToUtf8(run.failure)
                          : kSeeLog + LogNameText();
    lines.push_back(FailureLine{"", "", "", std::move(why)});
  }
  std::vector<RowFailure> rows = run.failures;
  std::stable_sort(rows.begin(), rows.end(),
                   [](const RowFailure& a, const RowFailure& b) { return a.row < b.row; });
  for (const RowFailure& f : rows) lines.push_back(LineOf(f));
  return lines;
}

void TMainFormLogic::DetailsBtnClick() {
  if (!failures_.empty()) View.ShowFailureList(failures_);
}

void TMainFormLogic::CopyFailuresClick() {
  View.SetClipboard(FailuresAsTabText(failures_));
}

void TMainFormLogic::OpenLogClick() {
  const std::string log = DebugLog.FileName();
  if (log.empty() || !View.OpenInViewer(log)) View.ShowMessage(kLogNotOpened + LogNameText());
}

std::string TMainFormLogic::FailuresAsTabText(const std::vector<FailureLine>& lines) {
  std::string out;
  for (const char* heading : kFailureHeadings)
    out += std::string(out.empty() ? "" : "\t") + heading;
  out += '\n';
  for (const FailureLine& l : lines)
    out += OneCell(l.row) + '\t' + OneCell(l.column) + '\t' + OneCell(l.value) + '\t' +
           OneCell(l.reason) + '\n';
  return out;
}
