#include "app/option_dialog/fit_choice.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QHBoxLayout>

#include "app/common/option_builder.h"
#include "app/option_dialog/form_controls.h"

namespace quorvane {

namespace {

// The skin's frame and arrow take more room than the style reckons for a
// drop-down list: without a little more, the longest entry loses its last
// letter. These lists never get narrower than that.
class TWholeEntriesList : public TDropDownList {
 public:
  TWholeEntriesList() { setSizeAdjustPolicy(QComboBox::AdjustToContents); }
  QSize sizeHint() const override {
    return TDropDownList::sizeHint() + QSize(fontMetrics().horizontalAdvance(QStringLiteral("MM")), 0);
  }
  QSize minimumSizeHint() const override { return sizeHint(); }
};

}  // namespace

TFitChoice::TFitChoice(QWidget* AParent) : QGroupBox(tr("输出大小和画质"), AParent) {
  setObjectName(QStringLiteral("grpFit"));
  cboFitMode = new TWholeEntriesList;
  cboFitMode->setObjectName(QStringLiteral("cboFitMode"));
  // In the order of TFitMode.
  cboFitMode->addItems({tr("按码率或 CRF"), tr("限制大小"), tr("目标画质")});
  cboFitMode->setToolTip(tr("限制大小: 输出文件不会超过这个大小 (先测量声音, 再两遍编码视频, 完成后检查)。\n"
                            "目标画质: 在文件各处取样, 找出达到这个画质 (SSIM) 的最小文件。"));
  spnFitSize = new QDoubleSpinBox;
  spnFitSize->setObjectName(QStringLiteral("spnFitSize"));
  spnFitSize->setRange(0.1, 1000000.0);
  spnFitSize->setDecimals(1);
  spnFitSize->setValue(25.0);
  spnFitSize->setSuffix(QStringLiteral(" MB"));
  spnFitSize->setToolTip(tr("1 MB = 1024 × 1024 字节"));
  cboFitQuality = new TWholeEntriesList;
  cboFitQuality->setObjectName(QStringLiteral("cboFitQuality"));
  // In the order of mevolt::NamedQualities().
  cboFitQuality->addItems({tr("良好"), tr("高"), tr("视觉无损")});
  cboFitQuality->setCurrentIndex(1);
  cboFitQuality->setToolTip(tr("输出与源文件的相似度 (SSIM): 良好 0.96, 高 0.98, 视觉无损 0.99"));
  chkVerifyQuality = new QCheckBox(tr("完成后测量画质"));
  chkVerifyQuality->setObjectName(QStringLiteral("chkVerifyQuality"));
  chkVerifyQuality->setToolTip(tr("把输出的每一帧与源文件比较 (SSIM), 在日志中写出结果"));
  // One row: the dialog keeps the box of the check with the other further
  // settings of the output.
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(6, 2, 6, 4);
  layout->addWidget(cboFitMode);
  layout->addWidget(spnFitSize);
  layout->addWidget(cboFitQuality);
  layout->addStretch();
  connect(cboFitMode, &QComboBox::currentIndexChanged, this, &TFitChoice::EnableValues);
  EnableValues();
}

void TFitChoice::EnableValues() {
  spnFitSize->setEnabled(cboFitMode->currentIndex() == fmSize);
  cboFitQuality->setEnabled(cboFitMode->currentIndex() == fmQuality);
}

void TFitChoice::ReadInto(TOptionSettings& ASettings) const {
  ASettings.FitMode = cboFitMode->currentIndex();
  ASettings.FitSizeMB = spnFitSize->value();
  ASettings.FitQuality = cboFitQuality->currentIndex();
  ASettings.VerifyQuality = chkVerifyQuality->isChecked();
}

void TFitChoice::Show(const TOptionSettings& ASettings) {
  cboFitMode->setCurrentIndex(ASettings.FitMode);
  spnFitSize->setValue(ASettings.FitSizeMB);
  cboFitQuality->setCurrentIndex(ASettings.FitQuality);
  chkVerifyQuality->setChecked(ASettings.VerifyQuality);
  EnableValues();
}

}  // namespace quorvane
