// The main window on Qt: the form description's controls, and the view through which the form's
// behaviour (TMainFormLogic) reads and sets them.
#pragma once

#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QLockFile>
#include <QMimeData>
#include <QString>
#include <QWidget>
#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "failure_list.h"
#include "mainform_logic.h"
#include "mainform_view.h"
#include "ui_mainform.h"

// A browse dialog kept for the form's life.
class TFileDialog : public QFileDialog {
  Q_OBJECT

 public:
  TFileDialog(QWidget* parent, AcceptMode mode);
  // The file the dialog opened with last: its last choice or a proposed name; may be empty.
  QString FileName;
};

class TMainForm : public QWidget,
                  public MainFormView,
                  public TMainFormLogic,
                  protected Ui::TMainForm {
  Q_OBJECT

 public:
  // Builds the form from its description and runs FormCreate, which shows the window or, in
  // command-line mode, runs the sample and asks the application to end.
  explicit TMainForm(QWidget* parent = nullptr);
  // Runs FormDestroy.
  ~TMainForm() override;

  // Native path <-> edit text. A native path that is no valid text in the system's encoding
  // comes back from its edit text unchanged (see Path).
  static std::string NativePath(const QString& text);
  static QString PathText(const std::string& path);

  // MainFormView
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
  void SetExitCode(int code) override;
  void Terminate() override;
  void SetVisible(FormControl control, bool visible) override;
  void ShowFailureList(const std::vector<FailureLine>& lines) override;
  void CloseFailureList() override;
  void SetClipboard(const std::string& utf8) override;
  // Through the desktop's handler for the file's kind; tests replace it.
  bool OpenInViewer(const std::string& nativePath) override;

 protected:
  TFileDialog* OpenDlg;
  TFileDialog* SaveDlg;
  // Made when first shown.
  TFailureList* FailureList = nullptr;

  // Runs a browse dialog; true with the chosen file when the user confirmed one. The seam
  // through which tests answer dialogs.
  virtual bool ExecuteDialog(QFileDialog& dialog, QString& chosen);

  bool eventFilter(QObject* watched, QEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  QWidget* Control(FormControl control) const;
  QLineEdit* Edit(FormControl edit) const;
  // Keeps right-anchored controls at their distance from their parent's right edge.
  void SetUpAnchors();
  void ApplyAnchors(QWidget* parent);
  // A drag's files as native paths; a single entry that names no local file makes the list
  // one that no edit takes.
  static std::vector<std::string> DraggedFiles(const QMimeData* mime);
  // Drag events of the window and of its edits: files are the form's to place.
  bool HandleDrag(QEvent* event);
  // This instance's place among the windows of the program's running instances (see
  // window_place.h): the lowest number that no other one holds, held until the form goes.
  int ClaimWindowPlace();

  // The native path each edit was last given, and the text it showed then.
  struct Given {
    std::string path;
    QString text;
  };
  std::array<Given, 2> given_;
  std::unique_ptr<QLockFile> place_;
};

// The one main form, set while it exists.
extern TMainForm* MainForm;
