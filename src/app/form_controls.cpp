/*
 * Widgets and helpers for the option dialog, each standing alone and kept on the GUI thread.
 * TTrackBar draws the style's slider and then paints its selected range as a band under the
 * groove. TDropDownList widens its open list through FitPopupToEntries each time before it opens.
 * TPictureArea keeps an image of its own size, and DrawFitted places a picture in it by
 * FitPictureRect's arithmetic.
 */
#include "app/form_controls.h"

#include <QAbstractItemView>
#include <QGridLayout>
#include <QGuiApplication>
#include <QInputDialog>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QRadioButton>
#include <QScrollBar>
#include <QScreen>
#include <QSettings>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QStyledItemDelegate>
#include <cmath>

namespace quorvane {

TRadioGroup::TRadioGroup(const QString& ACaption, const QStringList& AItems, int AColumns, QWidget* AParent)
    : QGroupBox(ACaption, AParent) {
  auto* grid = new QGridLayout(this);
  grid->setContentsMargins(6, 2, 6, 2);
  grid->setVerticalSpacing(0);
  for (int i = 0; i < AItems.size(); ++i) {
    auto* button = new QRadioButton(AItems[i], this);
    FButtons.addButton(button, i);
    // Items fill rows first: with 5 items in 2 columns, item 4 goes to row 2, column 0. AColumns
    // must be positive, since it divides.
    grid->addWidget(button, i / AColumns, i % AColumns);
  }
  // idToggled fires for the button losing its check too; only the newly checked id is passed on,
  // so one change gives one signal.
  connect(&FButtons, &QButtonGroup::idToggled, this, [this](int AId, bool AChecked) {
    if (AChecked) emit ItemIndexChanged(AId);
  });
}

int TRadioGroup::ItemIndex() const { return FButtons.checkedId(); }

void TRadioGroup::SetItemIndex(int AValue) {
  // An index with no button changes nothing and emits nothing.
  if (QAbstractButton* button = FButtons.button(AValue)) button->setChecked(true);
}

int TRadioGroup::Count() const { return static_cast<int>(FButtons.buttons().size()); }

QRadioButton* TRadioGroup::Button(int AIndex) const { return qobject_cast<QRadioButton*>(FButtons.button(AIndex)); }

TTrackBar::TTrackBar(QWidget* AParent) : QSlider(Qt::Horizontal, AParent) {
  setTickPosition(QSlider::TicksBelow);
}

void TTrackBar::SetSelStart(int AValue) {
  FSelStart = AValue;
  update();
}

void TTrackBar::SetSelEnd(int AValue) {
  FSelEnd = AValue;
  update();
}

void TTrackBar::SetThumbVisible(bool AValue) {
  FThumbVisible = AValue;
  update();
}

void TTrackBar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  QStyleOptionSlider option;
  initStyleOption(&option);
  option.subControls = QStyle::SC_SliderGroove | QStyle::SC_SliderHandle;
  if (tickPosition() != QSlider::NoTicks) option.subControls |= QStyle::SC_SliderTickmarks;
  // Dropping the handle from the sub-controls keeps the style from drawing it, while the groove
  // and ticks are still drawn.
  if (!FThumbVisible) option.subControls &= ~QStyle::SC_SliderHandle;
  style()->drawComplexControl(QStyle::CC_Slider, &option, &painter, this);

  // The selected range as a band just below the groove, where the styles'
  // own groove filling cannot hide it.
  if (FSelEnd <= FSelStart || maximum() <= minimum()) return;
  const QRect groove = style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderGroove, this);
  const QRect handle = style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this);
  // The handle's centre travels over the groove's width less one handle. With a 200-pixel groove,
  // a 20-pixel handle and a range of 0..100, span is 180: SelStart 25 maps to 45, SelEnd 75 to
  // 135, and the band is 90 wide from half a handle in.
  const int span = groove.width() - handle.width();
  const int left = QStyle::sliderPositionFromValue(minimum(), maximum(), FSelStart, span);
  const int right = QStyle::sliderPositionFromValue(minimum(), maximum(), FSelEnd, span);
  const int x = groove.left() + handle.width() / 2;
  painter.fillRect(QRect(x + left, groove.bottom() + 1, right - left, 3), palette().highlight());
}

void FitPopupToEntries(QComboBox& AList) {
  // The skin's combo boxes draw their entries as menu entries, which cut a
  // text that their reckoning of its width says fits: the list's own
  // drawing sizes and draws alike.
  if (!qobject_cast<QStyledItemDelegate*>(AList.itemDelegate())) AList.setItemDelegate(new QStyledItemDelegate(&AList));
  QAbstractItemView* view = AList.view();
  view->setTextElideMode(Qt::ElideNone);
  view->ensurePolished();
  // Widest entry, plus the scroll bar, both frame edges and 8 pixels of slack.
  const int entries = view->sizeHintForColumn(0) + view->verticalScrollBar()->sizeHint().width() +
                      2 * view->frameWidth() + 8;
  // The open list is never narrower than the closed box.
  view->setMinimumWidth(std::max(entries, AList.width()));
}

void TDropDownList::showPopup() {
  FitPopupToEntries(*this);
  QComboBox::showPopup();
}

std::unique_ptr<QSettings> KeptSettings(const QString& AGroup) {
  auto store = std::make_unique<QSettings>(QStringLiteral("Quorvane"), QStringLiteral("Quorvane"));
  store->beginGroup(AGroup);
  return store;
}

void CentreOnScreen(QWidget* AWindow) {
  QScreen* screen = AWindow->screen();
  if (!screen) return;
  const QRect area = screen->availableGeometry();
  const QSize size = AWindow->frameGeometry().size();
  // The frame's size, title bar included, is centred, so the window's top-left is moved back by
  // half of it.
  AWindow->move(area.center() - QPoint(size.width() / 2, size.height() / 2));
}

void FitTitle(QInputDialog& ADialog) {
  // The style sheet's font, which the window has once it is polished.
  ADialog.ensurePolished();
  QFont font = ADialog.font();
  // A font sized in pixels reports no point size, so it is enlarged by half through its pixel size
  // instead.
  if (font.pointSizeF() > 0)
    font.setPointSizeF(font.pointSizeF() * 1.5);
  else
    font.setPixelSize(font.pixelSize() * 3 / 2);
  // The desktop shows the program's name after the window's title.
  const QString title = ADialog.windowTitle() + QStringLiteral(" — ") + QGuiApplication::applicationDisplayName();
  // 128 pixels are added beside the text for the title bar's buttons.
  const int width = QFontMetrics(font).horizontalAdvance(title) + 4 * 32;
  // The dialog takes the least width of its rows: the text field's sets it.
  if (auto* edit = ADialog.findChild<QLineEdit*>()) edit->setMinimumWidth(std::max(edit->minimumWidth(), width - 40));
}

QRect FitPictureRect(QSize ASource, QSize AArea) {
  const int sw = ASource.width(), sh = ASource.height();
  const int aw = AArea.width(), ah = AArea.height();
  // An empty source or area gives a null rectangle, so nothing is drawn.
  if (sw <= 0 || sh <= 0 || aw <= 0 || ah <= 0) return {};
  const double rx = static_cast<double>(sw) / aw;
  const double ry = static_cast<double>(sh) / ah;
  // std::nearbyint rounds halves to even.
  if (rx >= ry) {
    const int margin = static_cast<int>(std::nearbyint((ah - sh / rx) / 2));
    return QRect(0, margin, aw, ah - 2 * margin);
  }
  const int margin = static_cast<int>(std::nearbyint((aw - sw / ry) / 2));
  return QRect(margin, 0, aw - 2 * margin, ah);
}

TPictureArea::TPictureArea(QSize ASize, QWidget* AParent)
    : QWidget(AParent), FCanvas(ASize, QImage::Format_RGB32) {
  setFixedSize(ASize);
  // Until the first fill or drawing the area shows white.
  FCanvas.fill(Qt::white);
}

void TPictureArea::Fill(const QColor& AColor) {
  FCanvas.fill(AColor);
  update();
}

void TPictureArea::DrawFitted(const QImage& APicture, const QColor& ABackground) {
  FCanvas.fill(ABackground);
  QPainter painter(&FCanvas);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  // The picture is scaled into the fitted rectangle; the rest keeps the background as bars.
  painter.drawImage(FitPictureRect(APicture.size(), FCanvas.size()), APicture);
  update();
}

void TPictureArea::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.drawImage(0, 0, FCanvas);
}

// A click is a left button released over the area, as with buttons.
void TPictureArea::mouseReleaseEvent(QMouseEvent* AEvent) {
  // A press dragged off the area before release is not a click.
  if (AEvent->button() == Qt::LeftButton && rect().contains(AEvent->position().toPoint())) emit Clicked();
}

}  // namespace quorvane
