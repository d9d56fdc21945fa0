#include "app/log_view.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace quorvane {

TLogView::TLogView(QWidget* AParent) : QWidget(AParent) {
  setObjectName(QStringLiteral("LogView"));
  lbl1 = new QLabel(tr("输出日志:"));
  lbl1->setObjectName(QStringLiteral("lbl1"));
  chkDetails = new QCheckBox(tr("详细信息"));
  chkDetails->setObjectName(QStringLiteral("chkLogDetails"));
  chkDetails->setToolTip(tr("显示转换引擎和解码库的全部消息"));
  FStack = new QStackedWidget;
  FStack->addWidget(CreatePane(FUser, "mmoUserLog"));
  // The full record keeps the window's former name for the log.
  FStack->addWidget(CreatePane(FDetails, "mmoLog"));
  connect(chkDetails, &QCheckBox::toggled, this, &TLogView::SetDetailsShown);

  auto* header = new QHBoxLayout;
  header->setContentsMargins(0, 0, 0, 0);
  header->addWidget(lbl1);
  header->addStretch();
  header->addWidget(chkDetails);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(2);
  layout->addLayout(header);
  layout->addWidget(FStack, 1);
}

QPlainTextEdit* TLogView::CreatePane(TPane& APane, const char* AName) {
  APane.Edit = new QPlainTextEdit;
  APane.Edit->setObjectName(QString::fromLatin1(AName));
  APane.Edit->setReadOnly(true);
  APane.Edit->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  APane.Edit->setLineWrapMode(QPlainTextEdit::NoWrap);
  // However small the window, a few lines of the log stay in sight.
  APane.Edit->setMinimumHeight(4 * APane.Edit->fontMetrics().lineSpacing() + 2 * APane.Edit->frameWidth() +
                               APane.Edit->horizontalScrollBar()->sizeHint().height());
  QScrollBar* bar = APane.Edit->verticalScrollBar();
  // Only the user's own moves decide whether the view follows: the bar's
  // actions are his wheel, keys, clicks and drags, never a change of range.
  // The position is already the new one when the action is announced.
  connect(bar, &QAbstractSlider::actionTriggered, this,
          [&APane, bar](int) { APane.Follow = bar->sliderPosition() >= bar->maximum(); });
  // The range grows after the text is laid out, which may be later than the
  // append (a hidden view lays out when it is shown).
  connect(bar, &QAbstractSlider::rangeChanged, this, [&APane] {
    if (APane.Follow) ScrollToEnd(APane);
  });
  return APane.Edit;
}

void TLogView::ScrollToEnd(TPane& APane) {
  QScrollBar* bar = APane.Edit->verticalScrollBar();
  bar->setValue(bar->maximum());
}

void TLogView::Append(TPane& APane, const QString& AText) {
  QScrollBar* bar = APane.Edit->verticalScrollBar();
  const int kept = bar->value();
  APane.Edit->appendPlainText(AText);
  if (APane.Follow)
    ScrollToEnd(APane);
  else
    bar->setValue(kept);
}

void TLogView::AddMessage(const QString& AText) {
  Append(FUser, AText);
  Append(FDetails, QString());
  Append(FDetails, AText);
  Append(FDetails, QString());
}

void TLogView::AddDetail(const QString& AText) { Append(FDetails, AText); }

bool TLogView::DetailsShown() const { return FStack->currentWidget() == FDetails.Edit; }

void TLogView::SetDetailsShown(bool AValue) {
  if (chkDetails->isChecked() != AValue) chkDetails->setChecked(AValue);
  TPane& pane = AValue ? FDetails : FUser;
  const bool changed = FStack->currentWidget() != pane.Edit;
  FStack->setCurrentWidget(pane.Edit);
  if (pane.Follow) ScrollToEnd(pane);
  if (changed) emit DetailsShownChanged(AValue);
}

QString TLogView::UserText() const { return FUser.Edit->toPlainText(); }

QString TLogView::DetailsText() const { return FDetails.Edit->toPlainText(); }

}  // namespace quorvane
