// The option dialog's choice of what the outputs are held to beyond their
// rate: the bit rate or CRF set above them, "Fit in … MB", or a target
// quality; and whether each finished output's quality is measured (a box
// the dialog places among the output's further settings).
//
// Main thread only, as the dialog.
#pragma once

#include <QGroupBox>

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;

namespace quorvane {

struct TOptionSettings;

class TFitChoice : public QGroupBox {
  Q_OBJECT

 public:
  explicit TFitChoice(QWidget* AParent = nullptr);

  // The choice into and out of the dialog's settings (FitMode, FitSizeMB,
  // FitQuality, VerifyQuality).
  void ReadInto(TOptionSettings& ASettings) const;
  void Show(const TOptionSettings& ASettings);

  QComboBox* ModeList() const { return cboFitMode; }
  QDoubleSpinBox* SizeBox() const { return spnFitSize; }
  QComboBox* QualityList() const { return cboFitQuality; }
  QCheckBox* VerifyBox() const { return chkVerifyQuality; }

 private:
  // Only the value the chosen mode uses can be changed.
  void EnableValues();

  QComboBox* cboFitMode = nullptr;
  QDoubleSpinBox* spnFitSize = nullptr;
  QComboBox* cboFitQuality = nullptr;
  QCheckBox* chkVerifyQuality = nullptr;
};

}  // namespace quorvane
