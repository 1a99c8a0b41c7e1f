// The real main window with two paths typed in, left open: what scripts/screenshot.sh
// photographs. By default one conversion is run; with --open-dialog the source's browse button
// is pressed instead, and the open dialog stays up over the window; with --failures the run's
// failure list is opened after it.
// Usage: window_demo [--open-dialog | --failures] SOURCE.xls DESTINATION.dbf
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <cstdio>
#include <cstring>

#include "application.h"
#include "mainform.h"

int main(int argc, char** argv) {
  const bool openDialog = argc == 4 && std::strcmp(argv[1], "--open-dialog") == 0;
  const bool openList = argc == 4 && std::strcmp(argv[1], "--failures") == 0;
  if (argc != 3 && !openDialog && !openList) {
    std::fprintf(stderr,
                 "usage: window_demo [--open-dialog | --failures] SOURCE.xls DESTINATION.dbf\n");
    return 2;
  }
  const QString src = TMainForm::PathText(argv[argc - 2]);
  const QString dst = TMainForm::PathText(argv[argc - 1]);
  TApplication app(argc, argv);
  // Started as with no arguments, so the window shows; then the paths go in as if typed.
  app.Params = {argv[0]};
  TMainForm form;
  form.findChild<QLineEdit*>(QStringLiteral("SrcEdit"))->setText(src);
  form.findChild<QLineEdit*>(QStringLiteral("DstEdit"))->setText(dst);
  const QString button = openDialog ? QStringLiteral("SelectSrcBtn") : QStringLiteral("ConvertBtn");
  QTimer::singleShot(500, &form, [&form, button, openList] {
    form.findChild<QPushButton*>(button)->click();
    auto* details = form.findChild<QPushButton*>(QStringLiteral("DetailsBtn"));
    if (openList && !details->isHidden()) details->click();
  });
  return TApplication::exec();
}
