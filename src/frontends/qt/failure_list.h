// The list of a run's failures, a window beside the main form: a table of the failed rows and
// the buttons that copy it and open the log.
#pragma once

#include <QDialog>
#include <QPushButton>
#include <QTableWidget>
#include <functional>
#include <vector>

#include "mainform_view.h"

class TFailureList : public QDialog {
  Q_OBJECT

 public:
  // `copy` and `openLog` run when their buttons are pressed.
  TFailureList(QWidget* parent, std::function<void()> copy, std::function<void()> openLog);

  void SetLines(const std::vector<FailureLine>& lines);

  QTableWidget* Table;
  QPushButton* CopyBtn;
  QPushButton* OpenLogBtn;
  QPushButton* CloseBtn;
};
