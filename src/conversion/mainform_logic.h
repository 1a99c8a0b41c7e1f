// What the main window does, written once for every toolkit: start-up and the command-line
// decision, the edits' change handlers, browsing, the enable rule and the conversion started from
// the window. A front end builds its controls, implements MainFormView and calls these handlers
// from its controls' events. The runs it starts are a converter's: it holds one and is given how
// to run it.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "converter.h"
#include "form_settings.h"
#include "mainform_view.h"

class TMainFormLogic {
 public:
  // One conversion run with the converter's paths, and what it did. A window's run is the
  // converter's own (TConverter::Run); the window's tests give one that stands in for it.
  using Conversion = std::function<TRunResult(TConverter& converter)>;

  // `view` must outlive the logic; it is only stored here.
  explicit TMainFormLogic(MainFormView& view);
  virtual ~TMainFormLogic() = default;
  TMainFormLogic(const TMainFormLogic&) = delete;
  TMainFormLogic& operator=(const TMainFormLogic&) = delete;

  // The converter the window's runs go through: the two paths as the edits hold them, the
  // program folder, the dBase driver's settings.
  TConverter& Converter() { return converter_; }
  const TConverter& Converter() const { return converter_; }
  // How ConvertBtnClick runs a conversion (TConverter::Run unless replaced).
  void SetConversion(Conversion conversion) { conversion_ = std::move(conversion); }

  // Takes the program path (its folder, or the user's own where that cannot be written, holds
  // the working table) and the command line ([0] the program), fills the edits, switches the
  // dBase driver's code page, points the query at the program directory, then either runs the
  // sample (two valid paths: exit code 1 or 0, and the loop is asked to end) or shows the window.
  // An exception ending it is shown and ends the program with the exit code still 0.
  void FormCreate(const std::string& exeName, const std::vector<std::string>& params);
  // Puts the dBase driver's code page back; the front end calls it when the form goes.
  void FormDestroy();

  void SrcEditChange();
  void DstEditChange();
  void SelectSrcBtnClick();
  void SelectDstBtnClick();
  void ConvertBtnClick();
  void EnableControls(bool enabled);
  // The failure list of the last run from the window, and its buttons.
  void DetailsBtnClick();
  void CopyFailuresClick();
  void OpenLogClick();

  // That run's failures, the run's own first, then the rows in row order; empty after a clean
  // run and before any.
  const std::vector<FailureLine>& Failures() const { return failures_; }
  // The list as the clipboard takes it: a heading line, then a line per failure, the cells
  // separated by tabs, so that a spreadsheet pastes it as columns.
  static std::string FailuresAsTabText(const std::vector<FailureLine>& lines);

  // A run from the window goes on: input that reaches the form now is not for it.
  bool Running() const { return running_; }

  // Files dragged onto the window (native paths). One workbook goes into SrcEdit, one table into
  // DstEdit; several files, a file of another kind, or anything during a run, nowhere.
  // CanDropFiles tells whether the drop would be taken, for the drag's feedback.
  bool CanDropFiles(const std::vector<std::string>& paths) const;
  void DropFiles(const std::vector<std::string>& paths);

  // Where the folders the user last worked in are remembered (the user's registry unless
  // replaced).
  void SetSettings(std::unique_ptr<FormSettings> settings) { settings_ = std::move(settings); }
  // The names they are kept under.
  static const char kSourceFolder[];
  static const char kTableFolder[];

  // The file each dialog opens with: its last choice, kept for the form's life.
  std::string OpenDlgFileName;
  std::string SaveDlgFileName;

  // Without a display the window cannot show; this says what to do instead.
  static const char kNoDisplayText[];

 protected:
  MainFormView& View;

  // How many entries the log could not take so far; a run that adds to them left its reasons
  // unwritten, and the window must not send the user to the log.
  virtual std::size_t LostLogEntries() const;

 private:
  void Create(const std::string& exeName, const std::vector<std::string>& params);
  // The edit a single dropped file belongs in; false when it belongs nowhere.
  bool DropTarget(const std::vector<std::string>& paths, FormControl& edit) const;
  // Remembers the folder of a path when it names an existing one.
  void RememberFolder(const char* name, const std::string& path);
  // A remembered folder that still exists, or "".
  std::string RememberedFolder(const char* name);
  FileDialogRequest SaveDialogRequest();

  // Runs the conversion; a run that raises all the same is a failed one.
  TRunResult RunConversion();
  // The failure list of a run: why the run failed, when it did, then its rows in row order.
  static std::vector<FailureLine> FailureLines(const TRunResult& run, bool logLost);

  TConverter converter_;
  Conversion conversion_;
  std::unique_ptr<FormSettings> settings_;
  bool running_ = false;
  std::vector<FailureLine> failures_;
};
