// Controls of the option dialog that Qt has no ready equivalent for: a group
// of radio buttons laid out in columns, a slider that marks a selected range
// and hides its thumb while disabled, and a picture area that keeps what was
// drawn on it.
//
// All of them live on the main (GUI) thread.
#pragma once

#include <QButtonGroup>
#include <QColor>
#include <QComboBox>
#include <QGroupBox>
#include <QImage>
#include <QRect>
#include <QSlider>
#include <QStringList>
#include <QWidget>
#include <memory>

class QInputDialog;
class QSettings;
class QRadioButton;

namespace quorvane {

// A titled group of radio buttons filled row by row into AColumns columns.
// Exactly one item is checked once ItemIndex has been set.
class TRadioGroup : public QGroupBox {
  Q_OBJECT

 public:
  TRadioGroup(const QString& ACaption, const QStringList& AItems, int AColumns, QWidget* AParent = nullptr);

  // The checked item's position, -1 while none is checked.
  int ItemIndex() const;
  void SetItemIndex(int AValue);
  int Count() const;
  QRadioButton* Button(int AIndex) const;

 signals:
  void ItemIndexChanged(int AIndex);

 private:
  QButtonGroup FButtons;
};

// A horizontal slider with tick marks below it, a selected range shown along
// the groove, and a thumb that can be hidden.
class TTrackBar : public QSlider {
  Q_OBJECT

 public:
  explicit TTrackBar(QWidget* AParent = nullptr);

  int SelStart() const { return FSelStart; }
  void SetSelStart(int AValue);
  int SelEnd() const { return FSelEnd; }
  void SetSelEnd(int AValue);
  bool ThumbVisible() const { return FThumbVisible; }
  void SetThumbVisible(bool AValue);

 protected:
  void paintEvent(QPaintEvent* AEvent) override;

 private:
  int FSelStart = 0;
  int FSelEnd = 0;
  bool FThumbVisible = true;
};

// A drop-down list whose open list is wide enough for its longest entry,
// whatever the skin draws around the entries ("3200x2048 - wqsxga" whole).
class TDropDownList : public QComboBox {
  Q_OBJECT

 public:
  using QComboBox::QComboBox;
  void showPopup() override;
};

// Widens the open list of AList to its longest entry; for drop-down lists
// that are not a TDropDownList, before they open.
void FitPopupToEntries(QComboBox& AList);

// The user's settings of the program (kept between runs), opened on one of
// their groups: "OutputOptions" for the dialog's choices, "MainWindow" and
// "OptionDialog" for the windows' sizes and places.
std::unique_ptr<QSettings> KeptSettings(const QString& AGroup);

// Moves a top-level window to the middle of its screen's available area.
void CentreOnScreen(QWidget* AWindow);

// Makes a question for a name wide enough for its title to show whole in the
// title bar, beside the title bar's buttons. Call it once the dialog holds
// its title and its text.
void FitTitle(QInputDialog& ADialog);

// Where a picture of ASource's size goes inside AArea pixels so that it fills
// the area as far as it can with its aspect ratio kept and sits centred.
QRect FitPictureRect(QSize ASource, QSize AArea);

// A fixed-size area holding a picture of its own size. What is drawn stays
// until the next fill or drawing; a click is reported.
class TPictureArea : public QWidget {
  Q_OBJECT

 public:
  TPictureArea(QSize ASize, QWidget* AParent = nullptr);

  const QImage& Canvas() const { return FCanvas; }
  void Fill(const QColor& AColor);
  // Draws the picture scaled into FitPictureRect on the background colour.
  void DrawFitted(const QImage& APicture, const QColor& ABackground);

 signals:
  void Clicked();

 protected:
  void paintEvent(QPaintEvent* AEvent) override;
  void mouseReleaseEvent(QMouseEvent* AEvent) override;

 private:
  QImage FCanvas;
};

}  // namespace quorvane
