#include "mainform.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPalette>
#include <QScreen>
#include <QStyle>
#include <QUrl>

#include "application.h"
#include "outcome_texts.h"
#include "text.h"
#include "window_place.h"

TMainForm* MainForm = nullptr;

namespace {

// Dynamic property of the form description: the control keeps its distance from its parent's
// right edge (anchored left, top and right).
constexpr char kAnchorRight[] = "anchorRight";
constexpr char kRightMargin[] = "anchorRightMargin";

// The title bar carries the system menu and the close button only; the border is fixed.
constexpr Qt::WindowFlags kWindowFlags =
    Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
    Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint;

// A lowered top line: the bevel's two etched lines sit at its top edge.
constexpr int kBevelLineHeight = 2;

QString FilterText(const std::vector<FileFilter>& filters) {
  QStringList list;
  for (const FileFilter& f : filters) {
    QString patterns = QString::fromStdString(f.patterns);
    patterns.replace(QLatin1Char(';'), QLatin1Char(' '));
    list << QString::fromStdString(f.name) + QStringLiteral(" (") + patterns + QLatin1Char(')');
  }
  return list.join(QStringLiteral(";;"));
}

}  // namespace

TFileDialog::TFileDialog(QWidget* parent, AcceptMode mode) : QFileDialog(parent) {
  setAcceptMode(mode);
  // No must-exist check and no default extension; the save dialog asks nothing about an
  // existing file. Qt's dialog has no read-only check box to hide.
  setFileMode(AnyFile);
  setOption(DontConfirmOverwrite, true);
}

TMainForm::TMainForm(QWidget* parent)
    : QWidget(parent), TMainFormLogic(static_cast<MainFormView&>(*this)) {
  setupUi(this);
  setWindowFlags(kWindowFlags);
  setFont(TApplication::FormFont());
  QPalette face = palette();
  face.setColor(QPalette::Window, face.color(QPalette::Button));
  setPalette(face);
  setAutoFillBackground(true);
  Bevel1->setFrameRect(QRect(0, 0, Bevel1->width(), kBevelLineHeight));
  SetUpAnchors();

  OpenDlg = new TFileDialog(this, QFileDialog::AcceptOpen);
  SaveDlg = new TFileDialog(this, QFileDialog::AcceptSave);

  // Enter presses the focused button, as in the system's dialogs. (autoDefault would do it too,
  // but reserves room for a default-button frame that a form which is no dialog never draws.)
  for (QPushButton* b : {SelectSrcBtn, SelectDstBtn, ConvertBtn}) b->installEventFilter(this);
  // Files dropped anywhere on the window go where they belong, also when dropped on an edit;
  // the edits keep taking dropped text.
  setAcceptDrops(true);
  for (QLineEdit* e : {SrcEdit, DstEdit}) e->installEventFilter(this);

  connect(SrcEdit, &QLineEdit::textChanged, this, [this] { SrcEditChange(); });
  connect(DstEdit, &QLineEdit::textChanged, this, [this] { DstEditChange(); });
  connect(SelectSrcBtn, &QPushButton::clicked, this, [this] { SelectSrcBtnClick(); });
  connect(SelectDstBtn, &QPushButton::clicked, this, [this] { SelectDstBtnClick(); });
  connect(ConvertBtn, &QPushButton::clicked, this, [this] { ConvertBtnClick(); });
  connect(DetailsBtn, &QPushButton::clicked, this, [this] { DetailsBtnClick(); });
  DetailsBtn->installEventFilter(this);

  MainForm = this;
  FormCreate(Application->ExeName, Application->Params);
}

TMainForm::~TMainForm() {
  try {
    FormDestroy();
  } catch (const std::exception& e) {
    if (Application) Application->ShowException(e);
  }
  if (MainForm == this) MainForm = nullptr;
}

std::string TMainForm::NativePath(const QString& text) {
  return QFile::encodeName(text).toStdString();
}

QString TMainForm::PathText(const std::string& path) {
  return QFile::decodeName(QByteArray::fromStdString(path));
}

QWidget* TMainForm::Control(FormControl control) const {
  switch (control) {
    case FormControl::SrcEdit:
      return SrcEdit;
    case FormControl::DstEdit:
      return DstEdit;
    case FormControl::SelectSrcBtn:
      return SelectSrcBtn;
    case FormControl::SelectDstBtn:
      return SelectDstBtn;
    case FormControl::ConvertBtn:
      return ConvertBtn;
    case FormControl::StatusLbl:
      return StatusLbl;
    case FormControl::DetailsBtn:
      return DetailsBtn;
  }
  return nullptr;
}

QLineEdit* TMainForm::Edit(FormControl edit) const {
  return edit == FormControl::SrcEdit ? SrcEdit : DstEdit;
}

// A command-line argument that is no valid text in the system's encoding reaches its edit
// altered; while the edit still shows it so, the path keeps the argument's own bytes.
void TMainForm::SetPath(FormControl edit, const std::string& nativePath) {
  Given& g = given_[edit == FormControl::SrcEdit ? 0 : 1];
  g.path = nativePath;
  g.text = PathText(nativePath);
  Edit(edit)->setText(g.text);
}

std::string TMainForm::Path(FormControl edit) const {
  const Given& g = given_[edit == FormControl::SrcEdit ? 0 : 1];
  const QString text = Edit(edit)->text();
  return text == g.text ? g.path : NativePath(text);
}

void TMainForm::SetStatus(const std::string& utf8) {
  StatusLbl->setText(QString::fromStdString(utf8));
  StatusLbl->adjustSize();
}

void TMainForm::SetEnabled(FormControl control, bool enabled) {
  Control(control)->setEnabled(enabled);
}

void TMainForm::ShowMessage(const std::string& utf8) {
  Application->ShowMessage(QString::fromStdString(utf8));
}

void TMainForm::ProcessMessages() {
  QCoreApplication::processEvents();
}

void TMainForm::DiscardInput() {
  // The window system's queue holds the input made during the run; delivered now, it meets
  // disabled controls, which drop it.
  QCoreApplication::processEvents();
  QCoreApplication::sendPostedEvents();
}

std::optional<FormControl> TMainForm::FocusedControl() const {
  const QWidget* focus = QApplication::focusWidget();
  for (FormControl c : {FormControl::SrcEdit, FormControl::DstEdit, FormControl::SelectSrcBtn,
                        FormControl::SelectDstBtn, FormControl::ConvertBtn}) {
    if (focus && focus == Control(c)) return c;
  }
  return std::nullopt;
}

void TMainForm::FocusControl(FormControl control) {
  Control(control)->setFocus(Qt::OtherFocusReason);
}

bool TMainForm::ExecuteDialog(const FileDialogRequest& request, std::string& chosen) {
  TFileDialog& dialog = request.kind == FileDialogKind::Open ? *OpenDlg : *SaveDlg;
  dialog.setNameFilter(FilterText(request.filters));
  dialog.FileName = PathText(request.fileName);
  if (!dialog.FileName.isEmpty())
    dialog.selectFile(dialog.FileName);
  else if (!request.initialDir.empty())
    dialog.setDirectory(PathText(request.initialDir));
  QString file;
  if (!ExecuteDialog(dialog, file)) return false;
  chosen = NativePath(file);
  return true;
}

bool TMainForm::ExecuteDialog(QFileDialog& dialog, QString& chosen) {
  if (dialog.exec() != QDialog::Accepted) return false;
  const QStringList files = dialog.selectedFiles();
  if (files.isEmpty()) return false;
  chosen = files.first();
  return true;
}

bool TMainForm::ShowForm() {
  if (Application->Headless) return false;
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect a = screen->availableGeometry();
    const ScreenPoint at = CascadedPosition(
        ClaimWindowPlace(), width(), height(), {a.x(), a.y(), a.width(), a.height()},
        style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, this));
    move(at.x, at.y);
  }
  show();
  return true;
}

int TMainForm::ClaimWindowPlace() {
  // The user's runtime folder; the shared temporary one, with the user's name, without it.
  QString folder = qEnvironmentVariable("XDG_RUNTIME_DIR");
  QString name = QStringLiteral("konverter-bd-window-%1.lock");
  if (folder.isEmpty()) {
    folder = QDir::tempPath();
    name = QStringLiteral("konverter-bd-") + QDir::home().dirName() +
           QStringLiteral("-window-%1.lock");
  }
  for (int place = 0; place <= kMaxWindowPlace; ++place) {
    auto lock = std::make_unique<QLockFile>(folder + QLatin1Char('/') + name.arg(place));
    // Held while its process runs, whatever its age; a crashed instance's lock is taken over.
    lock->setStaleLockTime(0);
    if (lock->tryLock(0)) {
      place_ = std::move(lock);
      return place;
    }
    // No lock can be made there at all: no cascade, the window is centred.
    if (lock->error() != QLockFile::LockFailedError) return 0;
  }
  return kMaxWindowPlace;
}

void TMainForm::SetExitCode(int code) {
  Application->Tag = code;
}

void TMainForm::Terminate() {
  Application->Terminate();
}

void TMainForm::SetVisible(FormControl control, bool visible) {
  Control(control)->setVisible(visible);
}

void TMainForm::ShowFailureList(const std::vector<FailureLine>& lines) {
  if (!FailureList)
    FailureList = new TFailureList(
        this, [this] { CopyFailuresClick(); }, [this] { OpenLogClick(); });
  FailureList->SetLines(lines);
  FailureList->show();
  FailureList->raise();
  FailureList->activateWindow();
}

void TMainForm::CloseFailureList() {
  if (FailureList) FailureList->close();
}

void TMainForm::SetClipboard(const std::string& utf8) {
  QGuiApplication::clipboard()->setText(QString::fromStdString(utf8));
}

bool TMainForm::OpenInViewer(const std::string& nativePath) {
  return QDesktopServices::openUrl(QUrl::fromLocalFile(PathText(nativePath)));
}

void TMainForm::SetUpAnchors() {
  for (QWidget* w : findChildren<QWidget*>()) {
    if (!w->property(kAnchorRight).toBool()) continue;
    QWidget* parent = w->parentWidget();
    w->setProperty(kRightMargin, parent->width() - w->geometry().right());
    parent->installEventFilter(this);
  }
}

void TMainForm::ApplyAnchors(QWidget* parent) {
  for (QWidget* w : parent->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    const QVariant margin = w->property(kRightMargin);
    if (!margin.isValid()) continue;
    w->resize(parent->width() - margin.toInt() - w->x() + 1, w->height());
  }
}

bool TMainForm::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::Resize:
      if (watched->isWidgetType()) ApplyAnchors(static_cast<QWidget*>(watched));
      break;
    case QEvent::KeyPress: {
      const int key = static_cast<QKeyEvent*>(event)->key();
      auto* button = qobject_cast<QPushButton*>(watched);
      if (button && (key == Qt::Key_Return || key == Qt::Key_Enter)) {
        button->click();
        return true;
      }
      break;
    }
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
      // Text dragged onto an edit is the edit's; files are the form's.
      if (qobject_cast<QLineEdit*>(watched) &&
          static_cast<QDropEvent*>(event)->mimeData()->hasUrls())
        return HandleDrag(event);
      break;
    default:
      break;
  }
  return QWidget::eventFilter(watched, event);
}

std::vector<std::string> TMainForm::DraggedFiles(const QMimeData* mime) {
  std::vector<std::string> files;
  for (const QUrl& url : mime->urls()) {
    // A remote file has no path the conversion could open: it counts as a file of no kind.
    files.push_back(url.isLocalFile() ? NativePath(url.toLocalFile()) : std::string());
  }
  return files;
}

bool TMainForm::HandleDrag(QEvent* event) {
  auto* drop = static_cast<QDropEvent*>(event);
  const std::vector<std::string> files = DraggedFiles(drop->mimeData());
  if (!CanDropFiles(files)) {
    drop->ignore();
    return true;
  }
  drop->acceptProposedAction();
  if (event->type() == QEvent::Drop) DropFiles(files);
  return true;
}

void TMainForm::dragEnterEvent(QDragEnterEvent* event) {
  HandleDrag(event);
}

void TMainForm::dragMoveEvent(QDragMoveEvent* event) {
  HandleDrag(event);
}

void TMainForm::dropEvent(QDropEvent* event) {
  HandleDrag(event);
}
