// The real main window with two paths typed in and one conversion run, left open: what
// scripts/screenshot.sh photographs. Usage: window_demo SOURCE.xls DESTINATION.dbf
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <cstdio>

#include "application.h"
#include "mainform.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: window_demo SOURCE.xls DESTINATION.dbf\n");
    return 2;
  }
  const QString src = TMainForm::PathText(argv[1]);
  const QString dst = TMainForm::PathText(argv[2]);
  TApplication app(argc, argv);
  // Started as with no arguments, so the window shows; then the paths go in as if typed.
  app.Params = {argv[0]};
  TMainForm form;
  form.findChild<QLineEdit*>(QStringLiteral("SrcEdit"))->setText(src);
  form.findChild<QLineEdit*>(QStringLiteral("DstEdit"))->setText(dst);
  QTimer::singleShot(
      500, &form, [&form] { form.findChild<QPushButton*>(QStringLiteral("ConvertBtn"))->click(); });
  return TApplication::exec();
}
