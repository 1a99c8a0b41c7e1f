// The window's behaviour without any toolkit: a fake view records what the form logic asks of it
// and answers its dialogs and message pumps.
#include "mainform_logic.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "dbg.h"
#include "field_mapping.h"
#include "outcome_texts.h"
#include "platform.h"
#include "support/form_stand_ins.h"
#include "support/held_open.h"
#include "support/testutil.h"
#include "text.h"

using namespace testutil;

namespace {

// The five controls a run turns off and back on, in the order the logic is expected to switch
// them: the want list in ARunTurnsTheControlsOffAndShowsItsOutcome has them in this same order,
// and FailedOrRaisingRunsShowTheFailureText checks that each of them is on again after a run that
// throws.
constexpr FormControl kInputs[] = {FormControl::DstEdit, FormControl::SrcEdit,
                                   FormControl::ConvertBtn, FormControl::SelectSrcBtn,
                                   FormControl::SelectDstBtn};

// Keeps each request from the logic in a plain field that the tests read back. The calls vector
// holds only the requests whose order is asserted. Dialog answers and message pumps come from the
// optional onDialog and onPump callbacks, so a test can inject events in the middle of a run.
class FakeView : public MainFormView {
 public:
  // Set by Logic's constructor. While it is null, changing an edit reaches no handler and
  // SetEnabled records nothing in calls.
  TMainFormLogic* logic = nullptr;
  // The text of each edit. Path reads a control that was never set as an empty string.
  std::map<FormControl, std::string> paths;
  // Read through operator[], so a control that was never switched reads as false. A test that
  // checks the convert button before any SetEnabled therefore sees it off.
  std::map<FormControl, bool> enabled;
  std::string status;
  std::vector<std::string> messages;
  // What the logic asked, in order: "status:…", "off:…"/"on:…", "pump", "convert".
  std::vector<std::string> calls;
  // What ShowForm answers. False stands for a start with no display, as in
  // WithoutADisplayItSaysWhatToDoAndEnds.
  bool display = true;
  bool shown = false;
  bool terminated = false;
  int exitCode = -1;
  // When unset, ExecuteDialog returns false, so every dialog counts as cancelled and chosen is
  // left untouched.
  std::function<bool(const FileDialogRequest&, std::string&)> onDialog;
  // Runs from both ProcessMessages and DiscardInput, so whatever it does arrives while the run is
  // still inside its pumps.
  std::function<void()> onPump;

  // As the toolkits do, a new text in an edit runs its change handler.
  void SetPath(FormControl edit, const std::string& path) override {
    // The text is stored before the handler runs, so a handler that reads Path sees the new text.
    paths[edit] = path;
    Changed(edit);
  }
  // Stands for the user typing. It takes the same route as the logic's own SetPath, so both fire
  // the change handler.
  void Type(FormControl edit, const std::string& path) { SetPath(edit, path); }
  std::string Path(FormControl edit) const override {
    const auto it = paths.find(edit);
    return it == paths.end() ? std::string() : it->second;
  }
  void SetStatus(const std::string& utf8) override {
    status = utf8;
    calls.push_back("status:" + utf8);
  }
  void SetEnabled(FormControl control, bool on) override {
    enabled[control] = on;
    // Only changes made while a run is going are recorded. This keeps start-up and typing out of
    // the want list, but still records the "on:" calls, because Running() is still true when the
    // controls come back on.
    if (logic && logic->Running()) calls.push_back((on ? "on:" : "off:") + Name(control));
  }
  void ShowMessage(const std::string& utf8) override { messages.push_back(utf8); }
  void ProcessMessages() override {
    calls.push_back("pump");
    if (onPump) onPump();
  }
  // Logged apart from "pump", so a test can see that queued input is dropped after the outcome and
  // before the controls are turned on again.
  void DiscardInput() override {
    calls.push_back("discard");
    if (onPump) onPump();
  }
  std::optional<FormControl> focus;
  // Empty means nothing has focus. Tests set this field directly to stand for the toolkit moving
  // focus.
  std::optional<FormControl> FocusedControl() const override { return focus; }
  void FocusControl(FormControl control) override {
    focus = control;
    calls.push_back("focus:" + Name(control));
  }
  bool ExecuteDialog(const FileDialogRequest& request, std::string& chosen) override {
    // Only a true return means the path in chosen was taken.
    return onDialog && onDialog(request, chosen);
  }
  // The assignment both records whether the form appeared and returns that answer to the logic.
  bool ShowForm() override { return shown = display; }
  void SetExitCode(int code) override { exitCode = code; }
  void Terminate() override { terminated = true; }
  std::map<FormControl, bool> visible;
  // Empty while no list is shown. ShowFailureList replaces it with the given lines, and
  // CloseFailureList empties it again.
  std::optional<std::vector<FailureLine>> list;  // the failure list while it is shown
  std::string clipboard;
  std::vector<std::string> opened;
  // OpenInViewer's answer. A false answer makes OpenLogClick show a message instead of succeeding.
  bool viewerStarts = true;
  void SetVisible(FormControl control, bool on) override { visible[control] = on; }
  void ShowFailureList(const std::vector<FailureLine>& lines) override { list = lines; }
  void CloseFailureList() override { list.reset(); }
  void SetClipboard(const std::string& utf8) override { clipboard = utf8; }
  bool OpenInViewer(const std::string& path) override {
    opened.push_back(path);
    return viewerStarts;
  }

 private:
  // A change in SrcEdit goes to SrcEditChange. A change in any other control goes to
  // DstEditChange.
  void Changed(FormControl edit) {
    if (!logic) return;
    if (edit == FormControl::SrcEdit)
      logic->SrcEditChange();
    else
      logic->DstEditChange();
  }
  // Gives the label used in calls. "?" covers any value the switch does not list.
  static std::string Name(FormControl c) {
    switch (c) {
      case FormControl::SrcEdit:
        return "SrcEdit";
      case FormControl::DstEdit:
        return "DstEdit";
      case FormControl::SelectSrcBtn:
        return "SelectSrcBtn";
      case FormControl::SelectDstBtn:
        return "SelectDstBtn";
      case FormControl::ConvertBtn:
        return "ConvertBtn";
      case FormControl::StatusLbl:
        return "StatusLbl";
      case FormControl::DetailsBtn:
        return "DetailsBtn";
    }
    return "?";
  }
};

// Wires TMainFormLogic to the fake view. It links the view back to the logic, stores settings in
// the folders map, and wraps each conversion so the tests can count runs, log them, and replace
// them.
class Logic : public TMainFormLogic {
 public:
  explicit Logic(FakeView& view) : TMainFormLogic(view) {
    view.logic = this;
    // Tests seed and read the remembered folders (kSourceFolder, kTableFolder) through this map
    // instead of a real store.
    SetSettings(std::make_unique<FakeSettings>(folders));
    SetConversion([this](TConverter& converter) {
      // Counts every conversion that actually starts. ClicksQueuedDuringARunAreDropped relies on
      // this count.
      ++runs;
      // Lands in the view's calls between the run's "pump" and its outcome status, which fixes
      // where the run sits in the want list.
      calls().push_back("convert");
      // Without onConvert the real converter runs on the edits' files, as in
      // DestinationOpenInAnotherProgramIsNamed.
      return onConvert ? onConvert(*this) : converter.Run();
    });
  }
  // Stands in for the run when set; the converter's own run otherwise.
  std::function<TRunResult(Logic&)> onConvert;
  int runs = 0;
  std::map<std::string, std::string> folders;
  // Returned by the LostLogEntries override. Tests raise it inside onConvert to stand for entries
  // the log lost during that run.
  std::size_t lostLogEntries = 0;
  std::size_t LostLogEntries() const override { return lostLogEntries; }

 private:
  // View is the base-class reference. The cast holds because a Logic is only ever built from a
  // FakeView.
  std::vector<std::string>& calls() { return static_cast<FakeView&>(View).calls; }
};

class FormLogicTest : public ::testing::Test {
 protected:
  TempDir dir;
  FakeView view;
  Logic logic{view};

  // Runs before each test body, so every Start finds the registry path, the sample workbooks and
  // the program's folder already in place.
  void SetUp() override {
    // The code-page switch at start-up writes to a store of this test's own.
    SetEnv("CONVERTER_REGISTRY", (dir / "registry.reg").c_str());
    // book.xls exists so the two-path start sees a real .xls source. The empty book.xlsx serves
    // the case where the source is not .xls.
    WriteFile(dir / "book.xls", "not read by the sample run");
    WriteFile(dir / "book.xlsx", "");
    // The program's folder under the temp dir. Exe() points into it, and AppDir is checked against
    // it.
    std::filesystem::create_directories(dir.path / "prog");
  }
  void Start(std::vector<std::string> args) {
    // argv[0] is the program's path, so a test lists only the real command-line arguments.
    args.insert(args.begin(), Exe());
    logic.FormCreate(Exe(), args);
  }
  std::string Exe() const { return (dir.path / "prog" / "converter").string(); }
};

TEST_F(FormLogicTest, TwoValidPathsRunTheSampleWithoutTheWindow) {
  Start({dir / "book.xls", dir / "out.dbf"});
  EXPECT_FALSE(view.shown);
  EXPECT_TRUE(view.terminated);
  EXPECT_EQ(view.exitCode, 1);
  // The sample run writes a table of exactly 2489 bytes whatever book.xls holds, since that file
  // is not read.
  EXPECT_EQ(ReadFile(dir / "out.dbf").size(), 2489u);
  // AppDir ends with a separator: the folder "…/prog/" followed by "converter" gives Exe() back.
  EXPECT_EQ(logic.Converter().AppDir + "converter", Exe());
  logic.FormDestroy();
}

TEST_F(FormLogicTest, AnythingElseShowsTheWindow) {
  const struct {
    const char* what;
    std::vector<std::string> args;
    bool canConvert;  // the window converts every workbook kind; the sample run takes .xls only
  } cases[] = {
      {"no arguments", {}, false},
      {"one argument", {dir / "book.xls"}, false},
      {"not .xls", {dir / "book.xlsx", dir / "out.dbf"}, true},
      {"destination folder missing", {dir / "book.xls", dir / "none/out.dbf"}, false},
  };
  // Each case gets a fresh view and logic, so paths or enable states from one case cannot leak
  // into the next.
  for (const auto& c : cases) {
    FakeView v;
    Logic l(v);
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), Exe());
    l.FormCreate(Exe(), args);
    EXPECT_TRUE(v.shown) << c.what;
    EXPECT_FALSE(v.terminated) << c.what;
    EXPECT_EQ(v.exitCode, -1) << c.what;
    // Only "not .xls" has both an existing workbook and a .dbf path in an existing folder. The
    // window accepts it even though the sample run refuses it.
    EXPECT_EQ(v.enabled[FormControl::ConvertBtn], c.canConvert) << c.what;
    // The first argument, if there is one, fills the source edit whatever its kind.
    EXPECT_EQ(v.Path(FormControl::SrcEdit), args.size() > 1 ? args[1] : "") << c.what;
    EXPECT_EQ(v.status, "") << c.what;
    l.FormDestroy();
  }
}

TEST_F(FormLogicTest, WithoutADisplayItSaysWhatToDoAndEnds) {
  view.display = false;
  Start({});
  ASSERT_EQ(view.messages.size(), 1u);
  EXPECT_NE(view.messages[0].find("xls2dbf"), std::string::npos) << view.messages[0];
  EXPECT_TRUE(view.terminated);
  // Without a display, one message names xls2dbf and the program ends.
  EXPECT_EQ(view.exitCode, -1);  // the exit code stays the program's 0
  logic.FormDestroy();
}

TEST_F(FormLogicTest, ConvertButtonFollowsTheEdits) {
  Start({});
  // A source alone is not enough: the button stays off until a .dbf destination is also typed.
  view.Type(FormControl::SrcEdit, dir / "book.xls");
  EXPECT_FALSE(view.enabled[FormControl::ConvertBtn]);
  view.Type(FormControl::DstEdit, dir / "out.dbf");
  EXPECT_TRUE(view.enabled[FormControl::ConvertBtn]);
  EXPECT_EQ(logic.Converter().SrcFileName, dir / "book.xls");
  EXPECT_EQ(logic.Converter().DstFileName, dir / "out.dbf");
  // A destination that is not .dbf turns the button off again.
  view.Type(FormControl::DstEdit, dir / "out.txt");
  EXPECT_FALSE(view.enabled[FormControl::ConvertBtn]);
  view.Type(FormControl::DstEdit, dir / "out.dbf");
  // The extension check ignores case (.XLSM passes). .xlsb below is refused even though the file
  // exists.
  for (const char* source : {"book.xlsx", "book.XLSM", "book.ods"}) {
    WriteFile(dir / source, "");
    view.Type(FormControl::SrcEdit, dir / source);
    EXPECT_TRUE(view.enabled[FormControl::ConvertBtn]) << source;
  }
  WriteFile(dir / "book.xlsb", "");
  view.Type(FormControl::SrcEdit, dir / "book.xlsb");
  EXPECT_FALSE(view.enabled[FormControl::ConvertBtn]);
  logic.FormDestroy();
}

TEST_F(FormLogicTest, EachDialogOpensWithItsLastChoice) {
  Start({});
  std::vector<FileDialogRequest> asked;
  std::string answer;
  view.onDialog = [&](const FileDialogRequest& r, std::string& chosen) {
    asked.push_back(r);
    // An empty answer stands for Cancel, so the edits and the remembered choices stay as they
    // were.
    if (answer.empty()) return false;
    chosen = answer;
    return true;
  };
  answer = dir / "book.xls";
  logic.SelectSrcBtnClick();
  answer = dir / "out.dbf";
  logic.SelectDstBtnClick();
  answer.clear();  // cancelled: the edits keep their paths
  logic.SelectSrcBtnClick();
  logic.SelectDstBtnClick();

  ASSERT_EQ(asked.size(), 4u);
  EXPECT_EQ(asked[0].kind, FileDialogKind::Open);
  ASSERT_EQ(asked[0].filters.size(), 2u);
  EXPECT_EQ(asked[0].filters[0].name, "Excel");
  EXPECT_EQ(asked[0].filters[0].patterns, "*.xls;*.xlsx;*.xlsm");
  EXPECT_EQ(asked[0].filters[1].name, "OpenDocument");
  EXPECT_EQ(asked[0].filters[1].patterns, "*.ods");
  EXPECT_EQ(asked[0].fileName, "");
  EXPECT_EQ(asked[1].kind, FileDialogKind::Save);
  EXPECT_EQ(asked[1].filters[0].patterns, "*.dbf");
  // After a cancel, the next dialog still opens on the last path actually chosen, not on an empty
  // name.
  EXPECT_EQ(asked[2].fileName, dir / "book.xls");
  EXPECT_EQ(asked[3].fileName, dir / "out.dbf");
  EXPECT_EQ(view.Path(FormControl::SrcEdit), dir / "book.xls");
  EXPECT_EQ(view.Path(FormControl::DstEdit), dir / "out.dbf");
  EXPECT_TRUE(view.enabled[FormControl::ConvertBtn]);
  logic.FormDestroy();
}

TEST_F(FormLogicTest, ARunTurnsTheControlsOffAndShowsItsOutcome) {
  Start({});
  // Start-up calls are cleared, so want covers the run alone.
  view.calls.clear();
  logic.onConvert = [](Logic&) { return Ran(true, 2, 1); };
  logic.ConvertBtnClick();
  // Status first, then the five controls off, then one pump so the window repaints before the
  // blocking run. After the run: the outcome status, then queued input discarded, then the
  // controls on again and a final pump.
  const std::vector<std::string> want = {
      "status:Выполняется преобразование...\nПожалуйста подождите.",
      "off:DstEdit",
      "off:SrcEdit",
      "off:ConvertBtn",
      "off:SelectSrcBtn",
      "off:SelectDstBtn",
      "pump",
      "convert",
      "status:Преобразрвание выполнено.\nСтрок преобразовано: 2\nКоличество сбоев: 1",
      "discard",
      "on:DstEdit",
      "on:SrcEdit",
      "on:ConvertBtn",
      "on:SelectSrcBtn",
      "on:SelectDstBtn",
      "pump"};
  EXPECT_EQ(view.calls, want);
  EXPECT_FALSE(logic.Running());
}

// The log a failure text names: its file name, and the folder on the line below.
std::string LogNamedIn(const std::string& status) {
  const std::string name = "обратитесь к файлу журнала ", folder = "\nв папке ";
  const auto at = status.find(name), in = status.find(folder);
  // Returns an empty string when either marker is missing, so comparing with a real log path fails
  // visibly.
  if (at == std::string::npos || in == std::string::npos) return {};
  std::string dir = status.substr(in + folder.size());
  if (dir.back() != platform::kPathSeparator) dir += platform::kPathSeparator;
  return dir + status.substr(at + name.size(), in - at - name.size());
}

// The text sends the user to the file that holds the run's reasons, wherever that is.
TEST_F(FormLogicTest, FailedOrRaisingRunsShowTheFailureText) {
  Start({});
  const std::string failed =
      "В процессе преобразрвания возник сбой.\nСтрок преобразовано: 3\nЗа "
      "более подробной информацией\nобратитесь к файлу журнала ";
  logic.onConvert = [](Logic&) {
    // The reason goes to the shared DebugLog, so the failure text must name DebugLog's actual
    // file.
    DebugLog.Print("run failed: %s", "reason");
    return Ran(false, 3);
  };
  LogWatch log;
  logic.ConvertBtnClick();
  // rfind(failed, 0) == 0 is a prefix check: the status must start with the failure text.
  EXPECT_EQ(view.status.rfind(failed, 0), 0u) << view.status;
  const std::string named = LogNamedIn(view.status);
  EXPECT_EQ(named, platform::PathToUtf8(DebugLog.FileName())) << view.status;
  EXPECT_NE(log.Text().find("run failed: reason"), std::string::npos);
  EXPECT_NE(ReadFile(DebugLog.FileName()).find("run failed: reason"), std::string::npos) << named;

  const std::string first = view.status;
  logic.onConvert = [](Logic& l) -> TRunResult {
    // RowCount is set to 3 before the throw, so a run that raises reports the same text as the
    // failed run above with its 3 rows.
    l.Converter().RowCount = 3;
    throw std::runtime_error("boom");
  };
  logic.ConvertBtnClick();
  EXPECT_EQ(view.status, first);
  for (FormControl c : kInputs) EXPECT_TRUE(view.enabled[c]);
}

TEST_F(FormLogicTest, ClicksQueuedDuringARunAreDropped) {
  Start({});
  logic.onConvert = [](Logic&) { return Ran(true, 0); };
  // Every pump delivers another click on the convert button, as a queue holding clicks made
  // while the run went on would.
  view.onPump = [&] { logic.ConvertBtnClick(); };
  logic.ConvertBtnClick();
  EXPECT_EQ(logic.runs, 1);
}

TEST_F(FormLogicTest, FocusComesBackAfterARun) {
  Start({});
  logic.onConvert = [&](Logic&) {
    view.focus.reset();  // the toolkit moved it off the disabled controls
    return Ran(true, 0);
  };
  view.focus = FormControl::DstEdit;
  logic.ConvertBtnClick();
  // Focus goes back to the control that held it before the run.
  EXPECT_EQ(view.focus, FormControl::DstEdit);
  // Given back once the controls are on again.
  ASSERT_GE(view.calls.size(), 2u);
  // Focus is given back last, after the controls are on again, since a disabled control cannot
  // take it.
  EXPECT_EQ(view.calls.back(), "focus:DstEdit");
  // No focus before, none forced after.
  view.calls.clear();
  // With no focus before the run, the logic must not call FocusControl at all.
  view.focus.reset();
  logic.ConvertBtnClick();
  for (const auto& c : view.calls) EXPECT_NE(c.rfind("focus:", 0), 0u) << c;
  logic.FormDestroy();
}

TEST_F(FormLogicTest, FailureTextWhenTheLogTookNothing) {
  Start({});
  logic.lostLogEntries = 7;  // lost before the run: not this run's concern
  logic.onConvert = [](Logic&) { return Ran(false, 3); };
  logic.ConvertBtnClick();
  EXPECT_EQ(LogNamedIn(view.status), platform::PathToUtf8(DebugLog.FileName())) << view.status;
  // The lost count is compared with its value before the run. Only a rise during this run, here 7
  // to 8, switches the text from naming the log to saying that the log could not be written.
  logic.onConvert = [](Logic& l) {
    ++l.lostLogEntries;
    return Ran(false, 3);
  };
  logic.ConvertBtnClick();
  EXPECT_EQ(view.status,
            "В процессе преобразрвания возник сбой.\nСтрок преобразовано: 3\nЖурнал не удалось "
            "записать.");
  logic.FormDestroy();
}

// Splits the clipboard's text into lines of tab-separated cells.
std::vector<std::vector<std::string>> Cells(const std::string& text) {
  std::vector<std::vector<std::string>> out;
  std::size_t start = 0;
  for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
    std::vector<std::string> line(1);
    for (std::size_t i = start; i < nl; ++i) {
      if (text[i] == '\t')
        line.emplace_back();
      else
        line.back() += text[i];
    }
    out.push_back(line);
  }
  EXPECT_EQ(start, text.size()) << "the last line ends in a line break";
  return out;
}

TEST_F(FormLogicTest, FailedRowsAreListedByRowAndCopiedAsColumns) {
  Start({});
  EXPECT_FALSE(view.visible[FormControl::DetailsBtn]) << "no run yet";
  // The fields are set in this order: row, message, kind, target field, column letter, value.
  RowFailure tooLong{12,  "value too long",  FailureKind::DoesNotFit, mapping::FieldOfColumn('R'),
                     'R', Variant(1234567.0)};
  RowFailure brokenText{7,
                        "Invalid variant type conversion",
                        FailureKind::NotANumber,
                        mapping::FieldOfColumn('N'),
                        'N',
                        Variant("12\t34\n5")};
  RowFailure formula{9,
                     "Invalid variant type conversion",
                     FailureKind::NotANumber,
                     mapping::FieldOfColumn('Q'),
                     'Q',
                     Variant("=1+1")};
  // Out of row order: the list puts them in order whatever the run gives.
  logic.onConvert = [&](Logic&) { return Ran(true, 1, 3, {tooLong, brokenText, formula}); };
  logic.ConvertBtnClick();
  EXPECT_EQ(view.status, "Преобразрвание выполнено.\nСтрок преобразовано: 1\nКоличество сбоев: 3");
  EXPECT_TRUE(view.visible[FormControl::DetailsBtn]);
  // A run with failures only shows the Details button. The list itself appears on the button's
  // click.
  EXPECT_FALSE(view.list) << "the list waits for the button";

  logic.DetailsBtnClick();
  ASSERT_TRUE(view.list);
  const std::vector<FailureLine>& lines = *view.list;
  ASSERT_EQ(lines.size(), 3u);
  // The rows are sorted by number: 7, 9, 12. In plain string order "12" would come before "7" and
  // "9".
  EXPECT_EQ(lines[0].row, "7");
  EXPECT_EQ(lines[1].row, "9");
  EXPECT_EQ(lines[2].row, "12");
  EXPECT_EQ(lines[0].column.rfind("N", 0), 0u) << lines[0].column;
  // The tab and line break inside "12\t34\n5" are shown as spaces.
  EXPECT_NE(lines[0].value.find("12 34"), std::string::npos) << lines[0].value;
  EXPECT_EQ(lines[1].value.rfind("=1+1", 0), 0u) << lines[1].value;
  EXPECT_EQ(lines[2].column.rfind("R", 0), 0u) << lines[2].column;
  EXPECT_NE(lines[2].value.find("1234567"), std::string::npos) << lines[2].value;
  // The reason names the destination field that column R maps to.
  EXPECT_NE(lines[2].reason.find("MAXMASSA"), std::string::npos) << lines[2].reason;

  logic.CopyFailuresClick();
  const auto cells = Cells(view.clipboard);
  // One header row plus one row for each of the 3 failures.
  ASSERT_EQ(cells.size(), 4u) << view.clipboard;
  EXPECT_EQ(cells[0], (std::vector<std::string>{"Строка", "Столбец", "Значение", "Что не так"}));
  for (std::size_t i = 1; i < cells.size(); ++i) {
    const FailureLine& l = lines[i - 1];
    ASSERT_EQ(cells[i].size(), 4u) << view.clipboard;
    EXPECT_EQ(cells[i][0], l.row);
    EXPECT_EQ(cells[i][3], l.reason);
  }
  // A cell's own tab and line break are spaces there, so the columns hold.
  EXPECT_EQ(Cells(TMainFormLogic::FailuresAsTabText({{"5", "A", "x\ty\r\nz", "r"}}))[1],
            (std::vector<std::string>{"5", "A", "x y  z", "r"}));
  // Pasted, a value that looks like a formula stays text.
  EXPECT_EQ(cells[2][2].rfind("'=1+1", 0), 0u) << cells[2][2];

  // A clean run takes the button and the list away.
  logic.onConvert = [](Logic&) { return Ran(true, 1); };
  // A run with no failures hides the button, closes the list and empties Failures().
  logic.ConvertBtnClick();
  EXPECT_FALSE(view.visible[FormControl::DetailsBtn]);
  EXPECT_FALSE(view.list);
  EXPECT_TRUE(logic.Failures().empty());
  logic.FormDestroy();
}

TEST_F(FormLogicTest, AFailedRunIsListedWithItsReason) {
  Start({});
  const struct {
    const char* what;
    std::string openError;
    std::string failure;  // the run's own reason, 1251
    std::size_t lost;
    const char* reason;
  } cases[] = {
      {"workbook not read", "файл повреждён", "", 0, "таблица не сформирована: файл повреждён"},
      {"the run's reason", "", text::Utf8ToAnsi("нет места на диске"), 0,
       "таблица не сформирована: нет места на диске"},
      {"reason in the log", "", "", 0, "причина записана в журнал"},
      {"log lost", "", "", 1, "журнал не удалось записать"},
  };
  for (const auto& c : cases) {
    // A failure of the whole table, with no field and no column.
    RowFailure row{8, "bad", FailureKind::Table, nullptr, 0, Variant()};
    logic.onConvert = [&](Logic& l) {
      l.lostLogEntries += c.lost;
      TRunResult r = Ran(false, 0, 0);
      r.openError = c.openError;
      r.failure = c.failure;
      // Row failures are given only when the workbook opened. An open error ends the run before
      // any row.
      if (c.openError.empty()) r.failures = {row};
      return r;
    };
    logic.ConvertBtnClick();
    EXPECT_TRUE(view.visible[FormControl::DetailsBtn]) << c.what;
    const std::vector<FailureLine>& lines = logic.Failures();
    // The first line has an empty row and holds the run's own reason. The row failure follows it,
    // unless the workbook did not open.
    ASSERT_EQ(lines.size(), c.openError.empty() ? 2u : 1u) << c.what;
    EXPECT_EQ(lines[0].row, "") << c.what;
    EXPECT_NE(lines[0].reason.find(c.reason), std::string::npos)
        << c.what << ": " << lines[0].reason;
  }
  logic.FormDestroy();
}

TEST_F(FormLogicTest, OpenLogHandsTheLogToTheViewer) {
  Start({});
  // The entry makes sure the log file exists before the viewer is asked to open it.
  DebugLog.Print("%s", "an entry, so that the log exists");
  logic.OpenLogClick();
  ASSERT_EQ(view.opened.size(), 1u);
  EXPECT_EQ(view.opened[0], DebugLog.FileName());
  EXPECT_TRUE(view.messages.empty());
  // With the viewer refusing to start, the user gets one message naming the log.
  view.viewerStarts = false;
  logic.OpenLogClick();
  ASSERT_EQ(view.messages.size(), 1u);
  EXPECT_EQ(view.messages[0].rfind("Не удалось открыть журнал ", 0), 0u) << view.messages[0];
  logic.FormDestroy();
}

// A table that another program holds open is left as it was, and the window says what to do,
// naming the file (its folder stands in the edit above).
TEST_F(FormLogicTest, DestinationOpenInAnotherProgramIsNamed) {
  const std::string table = dir / "table.dbf";
  WriteFile(table, "old");
  Start({});
  view.Type(FormControl::SrcEdit, TEST_DATA_DIR "/conversion/edge.xls");
  view.Type(FormControl::DstEdit, table);
  // While other holds the table, the run must fail without touching it.
  HeldOpen other(table);
  ASSERT_TRUE(other.held());
  logic.ConvertBtnClick();
  EXPECT_EQ(view.status,
            "В процессе преобразрвания возник сбой.\nФайл table.dbf\nоткрыт в другой "
            "программе;\nзакройте её и повторите.");
  EXPECT_FALSE(view.visible[FormControl::DetailsBtn]) << "a long name would run under it";
  // The old contents survive, so nothing was truncated before the failure was seen.
  EXPECT_EQ(ReadFile(table), "old");
  other.Release();
  // Once the table is released, the same paths convert normally.
  logic.ConvertBtnClick();
  EXPECT_EQ(view.status.rfind("Преобразрвание выполнено.", 0), 0u) << view.status;
  logic.FormDestroy();
}

// Where the save dialog starts and what it proposes, by what the form holds.
TEST_F(FormLogicTest, SaveDialogStartsBesideTheSource) {
  std::filesystem::create_directories(dir.path / "tables");
  WriteFile(dir / "book", "");
  const std::string tables = dir / "tables/";
  const std::string here = platform::ExtractFilePath(dir / "book.xls");
  struct Case {
    const char* what;
    std::string src, dst, lastChoice;
    std::string fileName, initialDir;
  };
  // The dialog proposes the source's name with .dbf, even for a source with no extension, and
  // starts in the source's folder. A typed destination means no proposal. A missing or empty
  // source makes it start in the remembered table folder. A previous choice is proposed as it is,
  // with no start folder.
  const Case cases[] = {
      {"no destination", dir / "book.xls", "", "", dir / "book.dbf", here},
      {"source without extension", dir / "book", "", "", dir / "book.dbf", here},
      {"destination typed", dir / "book.xls", dir / "x.dbf", "", "", here},
      {"source missing", dir / "none/book.xls", "", "", "", tables},
      {"no source", "", "", "", "", tables},
      {"a table chosen before", dir / "book.xls", "", tables + "t.dbf", tables + "t.dbf", ""},
  };
  for (const Case& c : cases) {
    FakeView v;
    Logic l(v);
    l.folders[TMainFormLogic::kTableFolder] = tables;
    l.Converter().SrcFileName = c.src;
    l.Converter().DstFileName = c.dst;
    l.SaveDlgFileName = c.lastChoice;
    // Zero-initialised, so if no dialog is opened the kind check below fails.
    FileDialogRequest asked{};
    v.onDialog = [&](const FileDialogRequest& r, std::string&) {
      asked = r;
      return false;
    };
    l.SelectDstBtnClick();
    EXPECT_EQ(asked.kind, FileDialogKind::Save) << c.what;
    EXPECT_EQ(asked.fileName, c.fileName) << c.what;
    EXPECT_EQ(asked.initialDir, c.initialDir) << c.what;
  }
}

TEST_F(FormLogicTest, FoldersAreRememberedFromChoicesDropsAndRuns) {
  for (const char* d : {"a", "b", "c", "d"}) std::filesystem::create_directories(dir.path / d);
  WriteFile(dir / "a/book.xls", "");
  WriteFile(dir / "c/book.ods", "");
  WriteFile(dir / "d/t.dbf", "");
  Start({});
  logic.folders[TMainFormLogic::kSourceFolder] = dir / "gone/";
  FileDialogRequest asked{};
  std::string answer;
  view.onDialog = [&](const FileDialogRequest& r, std::string& chosen) {
    asked = r;
    chosen = answer;
    return !answer.empty();
  };
  logic.SelectSrcBtnClick();  // a folder that is gone is not offered
  EXPECT_EQ(asked.initialDir, "");
  answer = dir / "a/book.xls";
  logic.SelectSrcBtnClick();
  EXPECT_EQ(logic.folders[TMainFormLogic::kSourceFolder], dir / "a/");
  answer = dir / "b/out.dbf";
  logic.SelectDstBtnClick();
  EXPECT_EQ(logic.folders[TMainFormLogic::kTableFolder], dir / "b/");

  // A dropped workbook updates the source folder, and a dropped .dbf updates the table folder.
  logic.DropFiles({dir / "c/book.ods"});
  EXPECT_EQ(logic.folders[TMainFormLogic::kSourceFolder], dir / "c/");
  logic.DropFiles({dir / "d/t.dbf"});
  EXPECT_EQ(logic.folders[TMainFormLogic::kTableFolder], dir / "d/");

  // Paths typed in count once a run uses them.
  view.Type(FormControl::SrcEdit, dir / "a/book.xls");
  logic.onConvert = [](Logic&) { return Ran(true, 0); };
  logic.ConvertBtnClick();
  // A typed source counts only after the run uses it: here the source folder goes from c/ back to
  // a/.
  EXPECT_EQ(logic.folders[TMainFormLogic::kSourceFolder], dir / "a/");
  logic.FormDestroy();
}

TEST_F(FormLogicTest, NothingIsDroppedDuringARun) {
  Start({});
  bool accepted = true;
  logic.onConvert = [&](Logic& l) {
    // Called from inside the run, when drops must be both refused and ignored.
    accepted = l.CanDropFiles({dir / "book.xls"});
    l.DropFiles({dir / "book.xls"});
    return Ran(true, 0);
  };
  logic.ConvertBtnClick();
  EXPECT_FALSE(accepted);
  EXPECT_EQ(view.Path(FormControl::SrcEdit), "");
  // After the run ends, the same drop is accepted again.
  EXPECT_TRUE(logic.CanDropFiles({dir / "book.xls"}));
  logic.FormDestroy();
}

#ifndef _WIN32
// A user who may not change the dBase driver's settings (a store path through a regular file)
// gets the window, converts and closes it as anyone else: no message at start, after the run or
// at exit, and the settings are left as they are.
TEST_F(FormLogicTest, SettingsThatCannotBeChangedStopNothing) {
  WriteFile(dir / "file", "x");
  SetEnv("CONVERTER_REGISTRY", (dir / "file/registry.reg").c_str());
  Start({});
  EXPECT_TRUE(view.shown);
  // The settings store lies below a regular file, so the change is refused and start-up goes on.
  EXPECT_TRUE(logic.Converter().Xbase.Refused);
  view.Type(FormControl::SrcEdit, TEST_DATA_DIR "/conversion/edge.xls");
  view.Type(FormControl::DstEdit, dir / "out.dbf");
  logic.ConvertBtnClick();
  // The edge workbook gives 3 rows converted and 4 failures, the same as with writable settings.
  EXPECT_EQ(view.status, "Преобразрвание выполнено.\nСтрок преобразовано: 3\nКоличество сбоев: 4");
  EXPECT_NO_THROW(logic.FormDestroy());
  EXPECT_TRUE(view.messages.empty());
  // The regular file in the store's path is left as it was.
  EXPECT_EQ(ReadFile(dir / "file"), "x");
}
#endif

TEST(OutcomeTexts, DoneAndFailed) {
  EXPECT_EQ(texts::Outcome(true, 0, 0, "x.log"),
            "Преобразрвание выполнено.\nСтрок преобразовано: 0\nКоличество сбоев: 0");
  const std::string failed =
      "В процессе преобразрвания возник сбой.\nСтрок преобразовано: 12\nЗа "
      "более подробной информацией\nобратитесь к файлу журнала ";
  const struct {
    const char* log;
    const char* named;
  } cases[] = {
      {"/home/user/.local/state/konverter-bd/xls2dbf.log",
       "xls2dbf.log\nв папке /home/user/.local/state/konverter-bd"},
      {"/xls2dbf.log", "xls2dbf.log\nв папке /"},
      {"converter.log", "converter.log"},
#ifdef _WIN32
      {"C:\\Users\\Иванов\\AppData\\Local\\Конвертер БД\\converter.log",
       "converter.log\nв папке C:\\Users\\Иванов\\AppData\\Local\\Конвертер БД"},
      {"D:\\converter.log", "converter.log\nв папке D:\\"},
#endif
  };
  // The log path is split into the file name and its folder on the next line. A root folder stays
  // "/" or "D:\\". A bare name with no folder is given alone, with no folder line.
  for (const auto& c : cases) EXPECT_EQ(texts::Outcome(false, 12, 5, c.log), failed + c.named);
  // Used when the run's entries reached no log. The text then names no file.
  EXPECT_EQ(texts::OutcomeLogLost(12),
            "В процессе преобразрвания возник сбой.\nСтрок преобразовано: 12\nЖурнал не удалось "
            "записать.");
}

}  // namespace
