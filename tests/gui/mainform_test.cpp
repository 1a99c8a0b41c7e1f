// The main window on Qt's offscreen platform: start-up in window mode, the layout and texts,
// typing and browsing for paths, and the outcome of a run. Controls are found by object name.
#include "mainform.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "application.h"
#include "dbg.h"
#include "exception.h"
#include "platform.h"
#include "support/form_stand_ins.h"
#include "support/testutil.h"

namespace {

namespace fs = std::filesystem;

using testutil::FakeSettings;
using testutil::Ran;

// The form with its dialogs, its run, its remembered folders and its log's losses answered by
// the test.
class TestForm : public TMainForm {
 public:
  TestForm() {
    SetSettings(std::make_unique<FakeSettings>(Folders));
    SetConversion([this](TConverter&) {
      ++Runs;
      return OnConvert ? OnConvert() : TRunResult{};
    });
  }

  std::function<bool(TFileDialog&, QString&)> OnDialog;
  // Stands in for the run; without it a run fails having done nothing.
  std::function<TRunResult()> OnConvert;
  int Dialogs = 0;
  int Runs = 0;
  std::map<std::string, std::string> Folders;
  std::size_t LostEntries = 0;

  TFileDialog* Open() const { return OpenDlg; }
  TFileDialog* Save() const { return SaveDlg; }

  std::size_t LostLogEntries() const override { return LostEntries; }
  std::vector<std::string> Opened;
  bool OpenInViewer(const std::string& path) override {
    Opened.push_back(path);
    return true;
  }

 protected:
  bool ExecuteDialog(QFileDialog& dialog, QString& chosen) override {
    ++Dialogs;
    return OnDialog && OnDialog(static_cast<TFileDialog&>(dialog), chosen);
  }
};

const char* const kInputControls[] = {"DstEdit", "SrcEdit", "ConvertBtn", "SelectSrcBtn",
                                      "SelectDstBtn"};

const QString kInfoFirstLine = QStringLiteral(
    "Программа преобразования базы данных из формата Microsoft Excel (заданной структуры) в "
    "таблицу формата dBase IV (заданной структуры) для ПО \"Веларон\"");

QString Q(const std::string& utf8) {
  return QString::fromStdString(utf8);
}

// Types text one key at a time. QTest's own typing handles Latin-1 only, so other characters
// go as key events carrying their text.
void Type(QWidget* w, const QString& s, const std::function<void(int)>& afterKey = {}) {
  for (int i = 0; i < s.size(); ++i) {
    const QChar c = s[i];
    if (c.unicode() < 0x80)
      QTest::keyClick(w, c.toLatin1());
    else
      QTest::sendKeyEvent(QTest::Click, w, Qt::Key_unknown, QString(c), Qt::NoModifier);
    if (afterKey) afterKey(i);
  }
}

bool WaitFor(const std::function<bool()>& done) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > 5000) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

class MainFormTest : public ::testing::Test {
 protected:
  testutil::TempDir tmp;
  std::unique_ptr<TestForm> form;

  // Starts the form as the program would with these command-line arguments.
  void Create(const std::vector<std::string>& args = {}) {
    Application->Params = {"converter"};
    Application->Params.insert(Application->Params.end(), args.begin(), args.end());
    Application->ExeName = tmp / "converter";
    Application->Tag = 0;
    form = std::make_unique<TestForm>();
  }
  void TearDown() override { form.reset(); }

  template <class T = QWidget>
  T* Get(const char* name) const {
    T* w = form->findChild<T*>(QString::fromLatin1(name));
    if (!w) ADD_FAILURE() << "no control " << name;
    return w;
  }
  QLineEdit* Src() const { return Get<QLineEdit>("SrcEdit"); }
  QLineEdit* Dst() const { return Get<QLineEdit>("DstEdit"); }
  QPushButton* ConvertBtn() const { return Get<QPushButton>("ConvertBtn"); }
  QLabel* Status() const { return Get<QLabel>("StatusLbl"); }

  // A valid pair of paths typed into the edits.
  void ValidPaths() {
    testutil::WriteFile(tmp / "book.xls", "x");
    Src()->setText(Q(tmp / "book.xls"));
    Dst()->setText(Q(tmp / "out.dbf"));
    ASSERT_TRUE(ConvertBtn()->isEnabled());
  }
};

TEST_F(MainFormTest, StartWithoutValidPairShowsWindow) {
  struct Case {
    const char* what;
    std::vector<std::string> args;  // relative to the scratch directory
    bool canConvert;  // the window converts every workbook kind; the sample run takes .xls only
  };
  const Case cases[] = {
      {"no arguments", {}, false},
      {"source only", {"book.xls"}, false},
      {"destination directory missing", {"book.xls", "missing/out.dbf"}, false},
      {"source a directory named .xls", {"dir.xls", "out.dbf"}, false},
      {"source .xlsx", {"book.xlsx", "out.dbf"}, true},
  };
  testutil::WriteFile(tmp / "book.xls", "x");
  testutil::WriteFile(tmp / "book.xlsx", "x");
  fs::create_directories(tmp / "dir.xls");
  for (const Case& c : cases) {
    std::vector<std::string> args;
    for (const auto& a : c.args) args.push_back(tmp / a);
    Create(args);
    const std::string src = args.size() > 0 ? args[0] : "";
    const std::string dst = args.size() > 1 ? args[1] : "";
    EXPECT_TRUE(form->isVisible()) << c.what;
    EXPECT_EQ(form->Converter().SrcFileName, src) << c.what;
    EXPECT_EQ(form->Converter().DstFileName, dst) << c.what;
    EXPECT_EQ(Src()->text(), Q(src)) << c.what;
    EXPECT_EQ(Dst()->text(), Q(dst)) << c.what;
    EXPECT_EQ(Status()->text(), QString()) << c.what;
    EXPECT_EQ(ConvertBtn()->isEnabled(), c.canConvert) << c.what;
    EXPECT_EQ(Application->Tag, 0) << c.what;
    EXPECT_EQ(form->Converter().AppDir, tmp.Dir()) << c.what;
    form.reset();
  }
}

TEST_F(MainFormTest, ClosingTheWindowEndsTheLoop) {
  Create();
  bool timedOut = false;
  QTimer::singleShot(0, form.get(), [this] { form->close(); });
  QTimer::singleShot(10000, qApp, [&] {
    timedOut = true;
    QCoreApplication::quit();
  });
  QApplication::exec();
  EXPECT_FALSE(timedOut);
  EXPECT_EQ(Application->Tag, 0);
}

// A second instance's window shows a title bar's height down and to the right of the first,
// not exactly on top of it; a place is free again once its window has gone.
TEST_F(MainFormTest, SecondWindowIsOffsetFromTheFirst) {
  const QByteArray runtimeBefore = qgetenv("XDG_RUNTIME_DIR");
  qputenv("XDG_RUNTIME_DIR", QByteArray::fromStdString(tmp.Dir()));
  Create();
  const QPoint first = form->pos();
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  EXPECT_EQ(first,
            QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, form->size(), area).topLeft());
  const int step = form->style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, form.get());
  EXPECT_GT(step, 0);
  auto second = std::make_unique<TestForm>();
  EXPECT_EQ(second->pos(), first + QPoint(step, step));
  form.reset();
  Create();
  EXPECT_EQ(form->pos(), first);
  second.reset();
  qputenv("XDG_RUNTIME_DIR", runtimeBefore);
}

TEST_F(MainFormTest, LayoutAndTexts) {
  Create();
  EXPECT_EQ(form->objectName(), "MainForm");
  EXPECT_EQ(form->windowTitle(), QStringLiteral("Конвертер БД"));
  EXPECT_EQ(form->size(), QSize(466, 348));
  EXPECT_EQ(form->minimumSize(), form->maximumSize());
  const Qt::WindowFlags flags = form->windowFlags();
  EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
  EXPECT_TRUE(flags & Qt::WindowSystemMenuHint);
  EXPECT_FALSE(flags & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
  EXPECT_EQ(form->palette().color(QPalette::Window), form->palette().color(QPalette::Button));

  struct Control {
    const char* name;
    const char* parent;
    QRect geometry;
    QString text;
  };
  const Control controls[] = {
      {"SrcGroupBox", "MainForm", {8, 8, 448, 81}, QStringLiteral(" источник (*.xls) ")},
      {"SrcEdit", "SrcGroupBox", {8, 16, 432, 21}, {}},
      {"SelectSrcBtn", "SrcGroupBox", {8, 47, 169, 25}, QStringLiteral("выбрать...")},
      {"GroupBox1", "MainForm", {8, 96, 448, 81}, QStringLiteral(" формируемая таблица (*.dbf) ")},
      {"SelectDstBtn", "GroupBox1", {8, 47, 169, 25}, QStringLiteral("выбрать...")},
      {"DstEdit", "GroupBox1", {8, 16, 432, 21}, {}},
      {"ConvertBtn", "MainForm", {16, 192, 169, 49}, QStringLiteral("преобразовать")},
      {"DetailsBtn", "MainForm", {381, 205, 75, 17}, QStringLiteral("подробнее...")},
      {"Bevel1", "MainForm", {8, 256, 449, 9}, {}},
      {"InfoLabel",
       "MainForm",
       {16, 264, 433, 65},
       kInfoFirstLine + QStringLiteral("\n© 2026 Разработчики «Конвертер БД»")},
  };
  for (const Control& c : controls) {
    QWidget* w = Get(c.name);
    if (!w) continue;
    EXPECT_EQ(w->parentWidget()->objectName(), QString::fromLatin1(c.parent)) << c.name;
    EXPECT_EQ(w->geometry(), c.geometry) << c.name;
    QString text;
    int textWidth = 0;
    if (auto* b = qobject_cast<QPushButton*>(w)) {
      text = b->text();
      textWidth = b->sizeHint().width();
    } else if (auto* g = qobject_cast<QGroupBox*>(w)) {
      text = g->title();
      textWidth = g->fontMetrics().horizontalAdvance(text);
    } else if (auto* e = qobject_cast<QLineEdit*>(w)) {
      text = e->text();
    } else if (auto* l = qobject_cast<QLabel*>(w)) {
      text = l->text();
    }
    EXPECT_EQ(text, c.text) << c.name;
    EXPECT_LE(textWidth, c.geometry.width()) << c.name << " cuts its text off";
  }
  EXPECT_EQ(Status()->pos(), QPoint(200, 192));
  auto* bevel = Get<QFrame>("Bevel1");
  EXPECT_EQ(bevel->frameShape(), QFrame::HLine);
  EXPECT_EQ(bevel->frameShadow(), QFrame::Sunken);
  auto* info = Get<QLabel>("InfoLabel");
  EXPECT_TRUE(info->wordWrap());
  EXPECT_LE(info->heightForWidth(info->width()), info->height()) << "InfoLabel cuts its text off";
  EXPECT_EQ(info->palette().color(QPalette::WindowText), QColor(128, 128, 128));

  // Tahoma where Wine's font is installed, 11 pixels, with Cyrillic letters.
  const QFont font = info->font();
  EXPECT_EQ(font.pixelSize(), 11);
  if (fs::exists("/usr/share/wine/fonts/tahoma.ttf")) {
    EXPECT_EQ(QFontInfo(font).family(), QStringLiteral("Tahoma"));
  }
  EXPECT_TRUE(QFontMetrics(font).inFontUcs4(U'Ж'));

  // Anchored left, top and right: the frames and edits follow the window's width.
  form->setMinimumSize(0, 0);
  form->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
  form->resize(566, 348);
  EXPECT_TRUE(WaitFor([&] { return form->width() == 566; }));
  EXPECT_EQ(Get("SrcGroupBox")->width(), 548);
  EXPECT_EQ(Get("GroupBox1")->width(), 548);
  EXPECT_EQ(Src()->width(), 532);
  EXPECT_EQ(Dst()->width(), 532);
  EXPECT_EQ(Get("SelectSrcBtn")->width(), 169);
  EXPECT_EQ(ConvertBtn()->width(), 169);
}

TEST_F(MainFormTest, TabOrder) {
  Create();
  ValidPaths();
  form->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
  ConvertBtn()->setFocus();
  for (const char* next : {"SrcEdit", "SelectSrcBtn", "SelectDstBtn", "DstEdit", "ConvertBtn"}) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget()->objectName(), QString::fromLatin1(next));
  }
  // A disabled ConvertBtn is skipped.
  Dst()->setFocus();
  Dst()->setText(QString());
  ASSERT_FALSE(ConvertBtn()->isEnabled());
  QTest::keyClick(Dst(), Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget()->objectName(), "SrcEdit");
}

TEST_F(MainFormTest, TypingEnablesConvertAtCompletingKeystroke) {
  Create();
  fs::create_directories(tmp / "выход");
  testutil::WriteFile(tmp / "книга.xls", "x");
  const QString src = Q(tmp / "книга.xls");
  const QString dst = Q(tmp / "выход/таблица.dbf");

  Type(Src(), src, [&](int i) { EXPECT_FALSE(ConvertBtn()->isEnabled()) << "source key " << i; });
  EXPECT_EQ(form->Converter().SrcFileName, tmp / "книга.xls");
  Type(Dst(), dst, [&](int i) {
    EXPECT_EQ(ConvertBtn()->isEnabled(), i == dst.size() - 1) << "destination key " << i;
  });
  EXPECT_EQ(form->Converter().DstFileName, tmp / "выход/таблица.dbf");

  QTest::keyClick(Dst(), Qt::Key_Backspace);
  EXPECT_FALSE(ConvertBtn()->isEnabled());
  Type(Dst(), QStringLiteral("f"));
  EXPECT_TRUE(ConvertBtn()->isEnabled());
  QTest::keyClick(Src(), Qt::Key_Backspace);
  EXPECT_FALSE(ConvertBtn()->isEnabled());
  EXPECT_EQ(form->Converter().SrcFileName, tmp / "книга.xl");
}

TEST_F(MainFormTest, BrowseDialogs) {
  Create();
  testutil::WriteFile(tmp / "book.xls", "x");
  const QString src = Q(tmp / "book.xls");

  // Cancelled: nothing changes.
  form->OnDialog = [&](TFileDialog& d, QString&) {
    EXPECT_EQ(&d, form->Open());
    EXPECT_EQ(d.acceptMode(), QFileDialog::AcceptOpen);
    EXPECT_EQ(d.nameFilters(), (QStringList{QStringLiteral("Excel (*.xls *.xlsx *.xlsm)"),
                                            QStringLiteral("OpenDocument (*.ods)")}));
    return false;
  };
  Get<QPushButton>("SelectSrcBtn")->click();
  EXPECT_EQ(form->Dialogs, 1);
  EXPECT_EQ(Src()->text(), QString());
  EXPECT_EQ(form->Converter().SrcFileName, "");

  // Chosen: the file goes into the edit and its field.
  form->OnDialog = [&](TFileDialog&, QString& chosen) {
    chosen = src;
    return true;
  };
  Get<QPushButton>("SelectSrcBtn")->click();
  EXPECT_EQ(Src()->text(), src);
  EXPECT_EQ(form->Converter().SrcFileName, tmp / "book.xls");

  // The save dialog asks nothing about existing files and adds no extension.
  form->OnDialog = [&](TFileDialog& d, QString& chosen) {
    EXPECT_EQ(&d, form->Save());
    EXPECT_EQ(d.acceptMode(), QFileDialog::AcceptSave);
    EXPECT_EQ(d.nameFilters(), QStringList{QStringLiteral("dBase (*.dbf)")});
    EXPECT_TRUE(d.testOption(QFileDialog::DontConfirmOverwrite));
    EXPECT_EQ(d.defaultSuffix(), QString());
    chosen = Q(tmp / "table");
    return true;
  };
  Get<QPushButton>("SelectDstBtn")->click();
  EXPECT_EQ(Dst()->text(), Q(tmp / "table"));
  EXPECT_FALSE(ConvertBtn()->isEnabled());

  // Each dialog opens again with the file chosen in it last.
  form->OnDialog = [&](TFileDialog& d, QString& chosen) {
    EXPECT_EQ(d.FileName, Q(tmp / "table"));
    EXPECT_EQ(d.selectedFiles().value(0), Q(tmp / "table"));
    chosen = Q(tmp / "table.dbf");
    return true;
  };
  Get<QPushButton>("SelectDstBtn")->click();
  EXPECT_EQ(form->Converter().DstFileName, tmp / "table.dbf");
  EXPECT_TRUE(ConvertBtn()->isEnabled());

  form->OnDialog = [&](TFileDialog& d, QString&) {
    EXPECT_EQ(d.FileName, src);
    return false;
  };
  Get<QPushButton>("SelectSrcBtn")->click();
  EXPECT_EQ(Src()->text(), src);
  EXPECT_TRUE(ConvertBtn()->isEnabled());
  EXPECT_EQ(form->Dialogs, 5);
}

TEST_F(MainFormTest, RunOutcome) {
  enum class Result { Done, Failed, Raises };
  struct Case {
    const char* what;
    Result result;
    int rows, errors;
    bool logLost;  // the log took none of the run's entries
    QString text;
  };
  // The log the process really writes: its name, then its folder.
  const std::string logPath = DebugLog.FileName();
  const std::string logDir = platform::ExtractFilePath(logPath);
  const QString seeLog =
      QStringLiteral("\nЗа более подробной информацией\nобратитесь к файлу журнала ") +
      QString::fromStdString(logPath.substr(logDir.size())) + QStringLiteral("\nв папке ") +
      QString::fromStdString(logDir).chopped(1);
  const QString noLog = QStringLiteral("\nЖурнал не удалось записать.");
  const Case cases[] = {
      {"done with failed rows", Result::Done, 12, 2, false,
       QStringLiteral("Преобразрвание выполнено.\nСтрок преобразовано: 12\nКоличество сбоев: 2")},
      {"failed", Result::Failed, 5, 1, false,
       QStringLiteral("В процессе преобразрвания возник сбой.\nСтрок преобразовано: 5") + seeLog},
      {"raised", Result::Raises, 3, 0, false,
       QStringLiteral("В процессе преобразрвания возник сбой.\nСтрок преобразовано: 3") + seeLog},
      {"failed, log not written", Result::Failed, 5, 1, true,
       QStringLiteral("В процессе преобразрвания возник сбой.\nСтрок преобразовано: 5") + noLog},
      {"done, log not written", Result::Done, 4, 1, true,
       QStringLiteral("Преобразрвание выполнено.\nСтрок преобразовано: 4\nКоличество сбоев: 1")},
  };
  for (const Case& c : cases) {
    Create();
    ValidPaths();
    testutil::LogWatch log;
    form->OnConvert = [&] {
      for (const char* name : kInputControls)
        EXPECT_FALSE(Get(name)->isEnabled()) << c.what << ": " << name << " during the run";
      EXPECT_TRUE(Get("SrcGroupBox")->isEnabled()) << c.what;
      EXPECT_EQ(Status()->text(),
                QStringLiteral("Выполняется преобразование...\nПожалуйста подождите."))
          << c.what;
      // The source vanishes during the run: the button comes back enabled all the same.
      fs::remove(tmp / "book.xls");
      form->Converter().RowCount = c.rows;
      if (c.logLost) ++form->LostEntries;
      if (c.result == Result::Raises) throw Exception(text::Utf8ToAnsi("диск отключён"));
      return Ran(c.result == Result::Done, c.rows, c.errors);
    };
    ConvertBtn()->click();
    EXPECT_EQ(Status()->text(), c.text) << c.what;
    for (const char* name : kInputControls)
      EXPECT_TRUE(Get(name)->isEnabled()) << c.what << ": " << name << " after the run";
    // The label grows with its lines and stays clear of the separator below.
    EXPECT_GE(Status()->height(), Status()->sizeHint().height()) << c.what;
    EXPECT_GE(Status()->width(), Status()->sizeHint().width()) << c.what;
    EXPECT_LE(Status()->geometry().bottom(), Get("Bevel1")->y()) << c.what;
    EXPECT_LE(Status()->geometry().right(), form->width()) << c.what;
    if (c.result == Result::Raises) {
      EXPECT_NE(log.Text().find("диск отключён"), std::string::npos) << log.Text();
    }
    form.reset();
  }
}

// After a run with failures a button beside the outcome opens their list, which copies itself
// as tab-separated text and hands the log to the viewer; a clean run hides the button and the list.
TEST_F(MainFormTest, FailureList) {
  Create();
  ValidPaths();
  QPushButton* details = Get<QPushButton>("DetailsBtn");
  EXPECT_TRUE(details->isHidden()) << "nothing to show before a run";
  bool done = true;
  std::vector<int> rows = {20, 11};
  form->OnConvert = [&] {
    std::vector<RowFailure> failures;
    for (int row : rows)
      failures.push_back(RowFailure{row, "disk full", FailureKind::Table, nullptr, 0, Variant()});
    return Ran(done, 99999, static_cast<int>(rows.size()), failures);
  };
  for (bool runDone : {true, false}) {
    SCOPED_TRACE(runDone ? "done" : "failed");
    done = runDone;
    ConvertBtn()->click();
    ASSERT_FALSE(details->isHidden());
    // The outcome's lines stay clear of the button.
    const QStringList lines = Status()->text().split(QLatin1Char('\n'));
    const QFontMetrics metrics = Status()->fontMetrics();
    for (int i = 0; i < lines.size(); ++i) {
      const QRect line(Status()->x(), Status()->y() + i * metrics.lineSpacing(),
                       metrics.horizontalAdvance(lines[i]), metrics.height());
      EXPECT_FALSE(line.intersects(details->geometry())) << lines[i].toStdString();
    }
  }

  QTest::mouseClick(details, Qt::LeftButton);
  auto* list = form->findChild<TFailureList*>();
  ASSERT_TRUE(list);
  EXPECT_TRUE(list->isVisible());
  EXPECT_EQ(list->windowTitle(), QStringLiteral("Сбои преобразования"));
  const std::vector<FailureLine>& lines = form->Failures();
  ASSERT_EQ(list->Table->rowCount(), 3);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(list->Table->horizontalHeaderItem(3)->text(), QStringLiteral("Что не так"));
  // The run's own failure first, then the rows by number.
  const char* const wantRows[] = {"", "11", "20"};
  for (int r = 0; r < 3; ++r) {
    EXPECT_EQ(list->Table->item(r, 0)->text(), QString::fromLatin1(wantRows[r]));
    EXPECT_EQ(list->Table->item(r, 3)->text(), Q(lines[static_cast<std::size_t>(r)].reason));
  }
  EXPECT_NE(lines[1].reason.find("disk full"), std::string::npos) << lines[1].reason;

  QTest::mouseClick(list->CopyBtn, Qt::LeftButton);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), Q(TMainFormLogic::FailuresAsTabText(lines)));
  QTest::mouseClick(list->OpenLogBtn, Qt::LeftButton);
  EXPECT_EQ(form->Opened, std::vector<std::string>{DebugLog.FileName()});

  done = true;
  rows.clear();
  ConvertBtn()->click();
  EXPECT_TRUE(details->isHidden());
  EXPECT_FALSE(list->isVisible());
}

// Enter presses the focused button, as Space does; in an edit it presses nothing.
TEST_F(MainFormTest, EnterPressesTheFocusedButton) {
  Create();
  ValidPaths();
  form->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
  struct Case {
    const char* control;
    Qt::Key key;
    int dialogs, runs;  // after the key
  };
  const Case cases[] = {
      {"SelectSrcBtn", Qt::Key_Return, 1, 0}, {"SelectDstBtn", Qt::Key_Enter, 2, 0},
      {"ConvertBtn", Qt::Key_Return, 2, 1},   {"ConvertBtn", Qt::Key_Space, 2, 2},
      {"SrcEdit", Qt::Key_Return, 2, 2},      {"DstEdit", Qt::Key_Enter, 2, 2},
  };
  for (const Case& c : cases) {
    Get(c.control)->setFocus();
    QTest::keyClick(QApplication::focusWidget(), c.key);
    EXPECT_EQ(form->Dialogs, c.dialogs) << c.control << " " << c.key;
    EXPECT_EQ(form->Runs, c.runs) << c.control << " " << c.key;
  }
}

// After a run the keyboard is where it was: Space presses the button again, Tab goes on from it.
TEST_F(MainFormTest, FocusComesBackAfterRun) {
  Create();
  ValidPaths();
  form->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
  ConvertBtn()->setFocus();
  form->OnConvert = [&] {
    EXPECT_TRUE(!QApplication::focusWidget() || QApplication::focusWidget()->isEnabled());
    return Ran(true);
  };
  QTest::keyClick(ConvertBtn(), Qt::Key_Space);
  ASSERT_EQ(form->Runs, 1);
  EXPECT_EQ(QApplication::focusWidget(), ConvertBtn());
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
  EXPECT_EQ(form->Runs, 2);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), Src());

  // From an edit, with the run started by Enter on the button and the focus put back by hand,
  // the edit gets it back.
  form->OnConvert = [&] {
    Dst()->setFocus();  // where the focus stood when the run began, as far as the form knows
    return Ran(true);
  };
  Dst()->setFocus();
  form->ConvertBtnClick();
  EXPECT_EQ(QApplication::focusWidget(), Dst());
}

// Clicks and keys that reach the window while a run holds the thread are dropped: no second run,
// no dialog, no text typed. The same input after the run acts, so the test's input is real.
TEST_F(MainFormTest, InputDuringRunIsDropped) {
  Create();
  ValidPaths();
  form->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
  const QString src = Src()->text();
  // Queued as the window system queues input: delivered when the thread next pumps events.
  auto postClick = [](QWidget* w) {
    const QPointF at(w->width() / 2, w->height() / 2);
    for (QEvent::Type t : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
      QCoreApplication::postEvent(
          w, new QMouseEvent(t, at, w->mapToGlobal(at), Qt::LeftButton,
                             t == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton,
                             Qt::NoModifier));
    }
  };
  auto postKey = [](QWidget* w) {
    for (QEvent::Type t : {QEvent::KeyPress, QEvent::KeyRelease})
      QCoreApplication::postEvent(w,
                                  new QKeyEvent(t, Qt::Key_X, Qt::NoModifier, QStringLiteral("x")));
  };
  form->OnConvert = [&] {
    postClick(ConvertBtn());
    postClick(Get("SelectSrcBtn"));
    postKey(Src());
    return Ran(true);
  };
  ConvertBtn()->click();
  QCoreApplication::processEvents();
  EXPECT_EQ(form->Runs, 1);
  EXPECT_EQ(form->Dialogs, 0);
  EXPECT_EQ(Src()->text(), src);

  // The same input once the run is over acts.
  form->OnConvert = nullptr;
  postClick(ConvertBtn());
  QCoreApplication::processEvents();
  EXPECT_EQ(form->Runs, 2);
  Src()->setFocus();
  postClick(Get("SelectSrcBtn"));
  postKey(Src());
  QCoreApplication::processEvents();
  EXPECT_EQ(form->Dialogs, 1);
  EXPECT_EQ(Src()->text(), src + QStringLiteral("x"));
}

// A file dragged onto the window, or onto either edit, goes where its kind belongs.
TEST_F(MainFormTest, DroppedFiles) {
  Create();
  fs::create_directories(tmp / "folder.xls");
  for (const char* name : {"book.xls", "BOOK.XLSX", "book.xlsm", "book.ods", "table.dbf", "a.txt"})
    testutil::WriteFile(tmp / name, "x");
  auto url = [&](const std::string& name) { return QUrl::fromLocalFile(Q(tmp / name)); };
  struct Case {
    const char* what;
    QList<QUrl> urls;
    const char* onto;
    const char* into;  // the edit that receives the path, nullptr for none
  };
  const Case cases[] = {
      {"workbook", {url("book.xls")}, "MainForm", "SrcEdit"},
      {"workbook onto the destination", {url("BOOK.XLSX")}, "DstEdit", "SrcEdit"},
      {"macro workbook", {url("book.xlsm")}, "ConvertBtn", "SrcEdit"},
      {"OpenDocument", {url("book.ods")}, "InfoLabel", "SrcEdit"},
      {"table onto the source", {url("table.dbf")}, "SrcEdit", "DstEdit"},
      {"two files", {url("book.xls"), url("table.dbf")}, "MainForm", nullptr},
      {"other kind", {url("a.txt")}, "MainForm", nullptr},
      {"folder", {url("folder.xls")}, "SrcEdit", nullptr},
      {"missing file", {url("gone.xls")}, "MainForm", nullptr},
      {"remote", {QUrl(QStringLiteral("https://example.org/book.xls"))}, "MainForm", nullptr},
  };
  // Enters the drag over the control's middle and, when it was taken, drops it there. Qt passes
  // the entry up to the first widget that takes drops, and the drop to the one that took it.
  auto dragAndDrop = [&](const char* onto, const QMimeData& mime) {
    QWidget* target = form->objectName() == onto ? form.get() : Get(onto);
    const QPoint at(target->width() / 2, target->height() / 2);
    QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    enter.setAccepted(false);
    QApplication::sendEvent(target, &enter);
    if (!enter.isAccepted()) return false;
    QDropEvent drop(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
    return true;
  };
  for (const Case& c : cases) {
    Src()->setText(QString());
    Dst()->setText(QString());
    QMimeData mime;
    mime.setUrls(c.urls);
    EXPECT_EQ(dragAndDrop(c.onto, mime), c.into != nullptr) << c.what;
    const QString path = c.urls.size() == 1 ? c.urls[0].toLocalFile() : QString();
    EXPECT_EQ(Src()->text(), c.into && !strcmp(c.into, "SrcEdit") ? path : QString()) << c.what;
    EXPECT_EQ(Dst()->text(), c.into && !strcmp(c.into, "DstEdit") ? path : QString()) << c.what;
  }
  // The change handlers ran: a dropped pair may be converted.
  for (const char* name : {"book.xls", "table.dbf"}) {
    QMimeData mime;
    mime.setUrls({url(name)});
    dragAndDrop("MainForm", mime);
  }
  EXPECT_EQ(form->Converter().SrcFileName, tmp / "book.xls");
  EXPECT_EQ(form->Converter().DstFileName, tmp / "table.dbf");
  EXPECT_TRUE(ConvertBtn()->isEnabled());

  // Text dragged onto an edit stays the edit's to take.
  QMimeData text;
  text.setText(QStringLiteral("/tmp/x.xls"));
  EXPECT_TRUE(dragAndDrop("SrcEdit", text));
}

// The open dialog starts in the folder of the last source, the save dialog in the source's
// folder with the source's name proposed; a dialog's own last choice still comes first.
TEST_F(MainFormTest, RememberedFolders) {
  Create();
  fs::create_directories(tmp / "реестры");
  fs::create_directories(tmp / "таблицы");
  testutil::WriteFile(tmp / "реестры/май.xls", "x");
  const std::string registers = tmp / "реестры/";
  form->Folders[TMainFormLogic::kSourceFolder] = registers;
  form->Folders[TMainFormLogic::kTableFolder] = tmp / "таблицы/";

  // No source yet: the remembered folders.
  form->OnDialog = [&](TFileDialog& d, QString&) {
    EXPECT_EQ(d.directory().absolutePath(), Q(tmp / "реестры"));
    return false;
  };
  Get<QPushButton>("SelectSrcBtn")->click();
  form->OnDialog = [&](TFileDialog& d, QString&) {
    EXPECT_EQ(d.directory().absolutePath(), Q(tmp / "таблицы"));
    EXPECT_EQ(d.FileName, QString());
    return false;
  };
  Get<QPushButton>("SelectDstBtn")->click();

  // A source chosen elsewhere becomes the remembered folder.
  fs::create_directories(tmp / "другие");
  testutil::WriteFile(tmp / "другие/июнь.xls", "x");
  form->OnDialog = [&](TFileDialog&, QString& chosen) {
    chosen = Q(tmp / "другие/июнь.xls");
    return true;
  };
  Get<QPushButton>("SelectSrcBtn")->click();
  EXPECT_EQ(form->Folders[TMainFormLogic::kSourceFolder], tmp / "другие/");

  // The save dialog proposes the source's name as a table beside it.
  form->OnDialog = [&](TFileDialog& d, QString& chosen) {
    EXPECT_EQ(d.directory().absolutePath(), Q(tmp / "другие"));
    EXPECT_EQ(d.selectedFiles().value(0), Q(tmp / "другие/июнь.dbf"));
    chosen = Q(tmp / "таблицы/июнь.dbf");
    return true;
  };
  Get<QPushButton>("SelectDstBtn")->click();
  EXPECT_EQ(form->Folders[TMainFormLogic::kTableFolder], tmp / "таблицы/");
  EXPECT_EQ(form->Folders[TMainFormLogic::kSourceFolder], tmp / "другие/");

  // Later calls open with each dialog's last choice, whatever the source is now.
  Src()->setText(Q(tmp / "реестры/май.xls"));
  form->OnDialog = [&](TFileDialog& d, QString&) {
    EXPECT_EQ(d.selectedFiles().value(0), Q(tmp / "таблицы/июнь.dbf"));
    return false;
  };
  Get<QPushButton>("SelectDstBtn")->click();
  form->OnDialog = [&](TFileDialog& d, QString&) {
    EXPECT_EQ(d.selectedFiles().value(0), Q(tmp / "другие/июнь.xls"));
    return false;
  };
  Get<QPushButton>("SelectSrcBtn")->click();
  EXPECT_EQ(form->Dialogs, 6);
}

// The folders outlive the window: a new start of the program finds them in the user's store.
TEST_F(MainFormTest, FoldersRememberedAcrossStarts) {
  fs::create_directories(tmp / "реестры ГИБДД");
  testutil::WriteFile(tmp / "реестры ГИБДД/май.xls", "x");
  Create();
  form->SetSettings(UserFormSettings());
  form->OnDialog = [&](TFileDialog&, QString& chosen) {
    chosen = Q(tmp / "реестры ГИБДД/май.xls");
    return true;
  };
  Get<QPushButton>("SelectSrcBtn")->click();
  form.reset();

  Create();
  form->SetSettings(UserFormSettings());
  form->OnDialog = [&](TFileDialog& d, QString&) {
    EXPECT_EQ(d.directory().absolutePath(), Q(tmp / "реестры ГИБДД"));
    return false;
  };
  Get<QPushButton>("SelectSrcBtn")->click();
  EXPECT_EQ(form->Dialogs, 1);
  // A remembered folder that is gone is not offered.
  form.reset();
  fs::remove_all(tmp / "реестры ГИБДД");
  EXPECT_EQ(UserFormSettings()->Folder(TMainFormLogic::kSourceFolder), tmp / "реестры ГИБДД/");
}

// Qt's own texts, those of the file dialogs, in Russian for a Russian locale.
TEST_F(MainFormTest, QtTextsInRussian) {
  ASSERT_TRUE(Application->LoadQtTranslations(QLocale(QLocale::Russian, QLocale::Russia)));
  {
    TFileDialog dialog(nullptr, QFileDialog::AcceptOpen);
    EXPECT_EQ(dialog.labelText(QFileDialog::Reject), QStringLiteral("Отмена"));
    EXPECT_EQ(dialog.labelText(QFileDialog::LookIn), QStringLiteral("Перейти к:"));
  }
  EXPECT_FALSE(Application->LoadQtTranslations(QLocale::c()));
  TFileDialog dialog(nullptr, QFileDialog::AcceptOpen);
  EXPECT_EQ(dialog.labelText(QFileDialog::Reject), QStringLiteral("Cancel"));
}

}  // namespace
