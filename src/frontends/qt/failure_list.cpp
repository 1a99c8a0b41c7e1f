#include "failure_list.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QVBoxLayout>
#include <iterator>

namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 320;

}  // namespace

TFailureList::TFailureList(QWidget* parent, std::function<void()> copy,
                           std::function<void()> openLog)
    : QDialog(parent) {
  setWindowTitle(QString::fromUtf8(kFailureListTitle));
  // The clerk keeps it open beside the form while mending the register.
  setModal(false);
  resize(kWidth, kHeight);

  Table = new QTableWidget(this);
  Table->setColumnCount(static_cast<int>(std::size(kFailureHeadings)));
  QStringList headings;
  for (const char* h : kFailureHeadings) headings << QString::fromUtf8(h);
  Table->setHorizontalHeaderLabels(headings);
  Table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  Table->setSelectionBehavior(QAbstractItemView::SelectRows);
  Table->verticalHeader()->hide();
  Table->horizontalHeader()->setStretchLastSection(true);

  CopyBtn = new QPushButton(QString::fromUtf8(kCopyText), this);
  OpenLogBtn = new QPushButton(QString::fromUtf8(kOpenLogText), this);
  CloseBtn = new QPushButton(QString::fromUtf8(kCloseText), this);
  connect(CopyBtn, &QPushButton::clicked, this, [copy] { copy(); });
  connect(OpenLogBtn, &QPushButton::clicked, this, [openLog] { openLog(); });
  connect(CloseBtn, &QPushButton::clicked, this, &QDialog::close);

  auto* buttons = new QHBoxLayout;
  buttons->addWidget(CopyBtn);
  buttons->addWidget(OpenLogBtn);
  buttons->addStretch();
  buttons->addWidget(CloseBtn);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(Table);
  layout->addLayout(buttons);
}

void TFailureList::SetLines(const std::vector<FailureLine>& lines) {
  Table->setRowCount(static_cast<int>(lines.size()));
  for (int r = 0; r < static_cast<int>(lines.size()); ++r) {
    const FailureLine& l = lines[static_cast<std::size_t>(r)];
    int c = 0;
    for (const std::string* cell : {&l.row, &l.column, &l.value, &l.reason})
      Table->setItem(r, c++, new QTableWidgetItem(QString::fromStdString(*cell)));
  }
  Table->resizeColumnsToContents();
  Table->horizontalHeader()->setStretchLastSection(true);
}
