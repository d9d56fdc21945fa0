// The option dialog's window: its controls, their enabling rules, the file
// and folder choices, closing with OK, and the settings read from it.
#include "app/option_dialog/option_form.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollBar>
#include <QSettings>
#include <QSlider>
#include <QTabWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <filesystem>
#include <memory>

#include "app/common/qt_text.h"
#include "app/desktop/mount_check.h"
#include "app/option_dialog/fit_choice.h"
#include "app/option_dialog/form_controls.h"
#include "app/presets/preset_library.h"
#include "app/presets/preset_panel.h"
#include "mevolt/decoder.h"
#include "mevolt/loader.h"
#include "mevolt/runtime.h"

namespace quorvane {
namespace {

// The usual size of the dialog, folded; the advanced panel adds its width.
// The dialog opens so the first time and may then be resized; it keeps the
// size and place the user left it at.
constexpr int kClientWidth = 391;
constexpr int kClientHeight = 549;
// Added to kClientWidth while the advanced panel is unfolded: 391 + 450 gives the usual unfolded
// width of 841. The two widths are also the stretch factors of the window layout.
constexpr int kAdvancedWidth = 450;
// The size, in pixels, of the clip page's picture area, Image1.
const QSize kPictureSize(320, 240);

// The choices that are words rather than names or numbers, shown in the
// user's language; the settings keep list positions, never these texts.
constexpr const char* kChoiceWords[][2] = {
    {"Auto", QT_TRANSLATE_NOOP("quorvane::TfrmOption", "自动")},
    {"Mono", QT_TRANSLATE_NOOP("quorvane::TfrmOption", "单声道")},
    {"Stereo", QT_TRANSLATE_NOOP("quorvane::TfrmOption", "立体声")},
    {"Auto - Original", QT_TRANSLATE_NOOP("quorvane::TfrmOption", "自动 - 原始大小")},
};

// Looks an untranslated item up in kChoiceWords by its exact text and returns its translation. Any
// other item, such as "4:3", "44100" or "MP3", is shown unchanged. The settings keep list
// positions, so a stored choice means the same whatever the language.
QString ChoiceText(std::string_view AItem) {
  for (const auto& word : kChoiceWords)
    if (AItem == word[0]) return QCoreApplication::translate("quorvane::TfrmOption", word[1]);
  return Text(AItem);
}

// Turns a list of untranslated item texts into the captions a radio group or list shows, in the
// same order, so a caption's position is the setting's list position.
template <typename List>
QStringList Items(const List& AList) {
  QStringList items;
  for (const auto& item : AList) items << ChoiceText(item);
  return items;
}

// For arrays of TOutputFormat records, the captions are the records' names, untranslated. Being
// more specialised, this overload is chosen over the one above for such arrays.
template <size_t N>
QStringList Items(const std::array<TOutputFormat, N>& AFormats) {
  QStringList items;
  for (const TOutputFormat& format : AFormats) items << Text(format.Name);
  return items;
}

// The output folder edit shows the placeholder in the user's language; the
// kept choices hold it untranslated, so that a change of language keeps them.
constexpr const char* kOutPathPlaceholderSource = QT_TRANSLATE_NOOP("quorvane::TfrmOption", "<输出在源视频目录下>");
// A stored output folder is compared with kOutPathPlaceholder. This check keeps that constant and
// the translation source the same text, so a placeholder saved untranslated is still recognised.
static_assert(kOutPathPlaceholder == std::string_view(kOutPathPlaceholderSource));
QString OutPathPlaceholder() { return QCoreApplication::translate("quorvane::TfrmOption", kOutPathPlaceholderSource); }

// Sets the object name and hands the widget back, so a widget is created and named in one
// expression. The name is what ForEachKept filters on, and it is the key a kept value is stored
// under.
template <typename T>
T* Named(T* AWidget, const char* AName) {
  AWidget->setObjectName(QString::fromLatin1(AName));
  return AWidget;
}

// An AWidth of 0 (the default) leaves the width to the layout.
QLineEdit* Edit(const char* AName, const QString& AText, int AWidth = 0) {
  auto* edit = Named(new QLineEdit(AText), AName);
  if (AWidth > 0) edit->setFixedWidth(AWidth);
  return edit;
}

QLineEdit* ReadOnlyEdit(const char* AName, const QString& AText) {
  QLineEdit* edit = Edit(AName, AText);
  edit->setReadOnly(true);
  return edit;
}

// A horizontal slider over -100..100, the range of the settings' levels, with a tick every 20,
// which makes eleven ticks from end to end. APosition is its starting position.
QSlider* LevelBar(const char* AName, int APosition) {
  auto* bar = Named(new QSlider(Qt::Horizontal), AName);
  bar->setRange(-100, 100);
  bar->setValue(APosition);
  bar->setTickPosition(QSlider::TicksBelow);
  bar->setTickInterval(20);
  return bar;
}

// The row has no parent: the caller adds it to another layout or sets it on a group box, which
// then owns it.
QBoxLayout* Row(std::initializer_list<QWidget*> AWidgets) {
  auto* row = new QHBoxLayout;
  for (QWidget* widget : AWidgets) row->addWidget(widget);
  return row;
}

}  // namespace

namespace {

// The store of the dialog's choices: the user's own settings of the program.
std::unique_ptr<QSettings> ChoiceStore() { return KeptSettings(QStringLiteral("OutputOptions")); }

// The boxes, edits, lists and sliders whose values are kept, by name; the
// preset part keeps its own.
template <typename Visit>
void ForEachKept(QObject* ADialog, Visit AVisitControl) {
  // Controls that carry the keptApart property, such as those of the preset part, are passed over
  // here. Every visit below goes through this filter.
  auto AVisit = [&AVisitControl](const QString& AName, QObject* AControl) {
    if (!AControl->property("keptApart").toBool()) AVisitControl(AName, AControl);
  };
  // The cut-clip box is never stored, restored or put back by Cancel, and neither are the two mark
  // edits skipped below.
  for (QCheckBox* box : ADialog->findChildren<QCheckBox*>())
    if (box->objectName() != QLatin1String("chkCutClip")) AVisit(box->objectName(), box);
  // Only edits named "edt…" count. This leaves out the line edits Qt builds inside other widgets,
  // such as the one inside each spin box.
  for (QLineEdit* edit : ADialog->findChildren<QLineEdit*>()) {
    const QString name = edit->objectName();
    if (name.startsWith(QLatin1String("edt")) && name != QLatin1String("edtStartTime") &&
        name != QLatin1String("edtEndTime"))
      AVisit(name, edit);
  }
  for (TRadioGroup* group : ADialog->findChildren<TRadioGroup*>()) AVisit(group->objectName(), group);
  for (QComboBox* list : ADialog->findChildren<QComboBox*>()) AVisit(list->objectName(), list);
  // Only the "trb" level sliders are kept. TrackBar1, the clip page's position bar, is a slider
  // too and stays out.
  for (QSlider* bar : ADialog->findChildren<QSlider*>())
    if (bar->objectName().startsWith(QLatin1String("trb"))) AVisit(bar->objectName(), bar);
  // Spin boxes, the fit choice's among them, are kept under their object names as well.
  for (QDoubleSpinBox* spin : ADialog->findChildren<QDoubleSpinBox*>()) AVisit(spin->objectName(), spin);
}

// A kept control's value, and setting it back.
QVariant ControlValue(QObject* AControl) {
  // A check box gives a bool, an edit its text, a radio group and a list their index, a slider its
  // position and a spin box its value. Any other object gives an invalid QVariant, which
  // SaveSettings does not store.
  if (auto* box = qobject_cast<QCheckBox*>(AControl)) return box->isChecked();
  if (auto* edit = qobject_cast<QLineEdit*>(AControl)) return edit->text();
  if (auto* group = qobject_cast<TRadioGroup*>(AControl)) return group->ItemIndex();
  if (auto* list = qobject_cast<QComboBox*>(AControl)) return list->currentIndex();
  if (auto* bar = qobject_cast<QSlider*>(AControl)) return bar->value();
  if (auto* spin = qobject_cast<QDoubleSpinBox*>(AControl)) return spin->value();
  return {};
}

void SetControlValue(QObject* AControl, const QVariant& AValue) {
  // An invalid value leaves the control as it is. This happens for a key missing from the store or
  // from the snapshot Cancel uses.
  if (!AValue.isValid()) return;
  if (auto* box = qobject_cast<QCheckBox*>(AControl)) box->setChecked(AValue.toBool());
  if (auto* edit = qobject_cast<QLineEdit*>(AControl)) edit->setText(AValue.toString());
  if (auto* group = qobject_cast<TRadioGroup*>(AControl)) group->SetItemIndex(AValue.toInt());
  // A list index outside the list, say 7 for a list of five entries, is ignored and the current
  // entry stays.
  if (auto* list = qobject_cast<QComboBox*>(AControl))
    if (AValue.toInt() >= 0 && AValue.toInt() < list->count()) list->setCurrentIndex(AValue.toInt());
  if (auto* bar = qobject_cast<QSlider*>(AControl)) bar->setValue(AValue.toInt());
  if (auto* spin = qobject_cast<QDoubleSpinBox*>(AControl)) spin->setValue(AValue.toDouble());
}

}  // namespace

// The caption of the dialog's message boxes.
QString ApplicationTitle() { return QGuiApplication::applicationDisplayName(); }

// What the clip-mark edits show while no mark has been set.
QString NotSetText() { return TfrmOption::tr("未设置"); }

// The order matters. The preset library exists before the controls because the preset panel is
// built on it. The enabling rules need the controls. LoadSettings follows Reset(true), so stored
// choices win over what Reset sets. LoadGeometry comes last, since ResizeToKept reads the finished
// layout's minimum size.
TfrmOption::TfrmOption(QWidget* AParent) : QDialog(AParent) {
  setObjectName(QStringLiteral("frmOption"));
  setWindowTitle(tr("视频输出选项"));
  FPresets = new TPresetLibrary(this);
  // The title bar offers maximise and close but no minimise button.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint);
  ApplyFont();
  CreateControls();
  ConnectEnablingRules();
  Reset(true);
  LoadSettings();
  LoadGeometry();
}

TfrmOption::~TfrmOption() = default;

// A sans-serif close to the usual dialog font, falling back to a font that
// has the Chinese captions.
void TfrmOption::ApplyFont() {
  // The families are tried in order, so glyphs missing from the first come from the second. Child
  // widgets take this font unless they set their own.
  QFont font = this->font();
  font.setFamilies({QStringLiteral("DejaVu Sans"), QStringLiteral("WenQuanYi Micro Hei")});
  font.setPointSize(8);
  setFont(font);
}

void TfrmOption::CreateControls() {
  // The column of usual settings; the advanced panel sits to its right in the window layout.
  auto* column = Named(new QWidget(this), "pnlUsual");
  auto* layout = new QVBoxLayout(column);
  layout->setContentsMargins(6, 4, 6, 6);
  layout->setSpacing(3);

  grpAVFileInfo = Named(new QGroupBox(tr("源视频文件信息")), "grpAVFileInfo");
  mmoAVFileInfo = Named(new QPlainTextEdit, "mmoAVFileInfo");
  mmoAVFileInfo->setReadOnly(true);
  mmoAVFileInfo->setLineWrapMode(QPlainTextEdit::NoWrap);
  mmoAVFileInfo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  mmoAVFileInfo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  // Its five lines are in sight however small the dialog; it takes the room
  // the dialog gains in height.
  // A line holding Chinese is as high as the fallback font's lines.
  QFont fallback = mmoAVFileInfo->font();
  fallback.setFamilies({QStringLiteral("WenQuanYi Micro Hei")});
  // The taller of the two fonts' line spacings, so that lines in either font fit.
  const int line = std::max(mmoAVFileInfo->fontMetrics().lineSpacing(), QFontMetrics(fallback).lineSpacing());
  // Worked example: with a line spacing of 15, a document margin of 4, a frame of 1 and a scroll
  // bar 17 high, the least height is 5 × 15 + 8 + 2 + 17 = 102 pixels.
  mmoAVFileInfo->setMinimumHeight(5 * line + 2 * static_cast<int>(mmoAVFileInfo->document()->documentMargin()) +
                                  2 * mmoAVFileInfo->frameWidth() +
                                  mmoAVFileInfo->horizontalScrollBar()->sizeHint().height());
  (new QVBoxLayout(grpAVFileInfo))->addWidget(mmoAVFileInfo);
  // Stretch factor 1: of the column's widgets, only this box grows with the dialog's height.
  layout->addWidget(grpAVFileInfo, 1);
  // The panel works on the dialog's preset library, which is why the library is created before the
  // controls.
  grpPreset = new TPresetPanel(*FPresets);
  layout->addWidget(grpPreset);

  grpAudioVolume = Named(new QGroupBox(tr("音频音量")), "grpAudioVolume");
  chkAudioVolume = Named(new QCheckBox(tr("调整音频音量")), "chkAudioVolume");
  // Narrow enough to leave the frame-size list its whole width.
  edtAudioVolume = Edit("edtAudioVolume", QStringLiteral("256"), 40);
  edtAudioVolume->setToolTip(tr("256=正常音量"));
  // The figure stays beside its box in a wide dialog.
  QBoxLayout* volume = Row({chkAudioVolume, edtAudioVolume});
  volume->addStretch();
  grpAudioVolume->setLayout(volume);
  grpFrameSize = Named(new QGroupBox(tr("视频每帧大小")), "grpFrameSize");
  cboFrameSize = Named(new TDropDownList, "cboFrameSize");
  // Each entry keeps its untranslated text, which the option builder reads.
  for (const std::string& item : DefaultFrameSizeItems()) cboFrameSize->addItem(ChoiceText(item), Text(item));
  // Entry 0 is "Auto - Original", which keeps the source's size.
  cboFrameSize->setCurrentIndex(0);
  // The longest entry ("3200x2048 - wqsxga") is shown whole.
  cboFrameSize->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  grpFrameSize->setLayout(Row({cboFrameSize}));
  layout->addLayout(Row({grpAudioVolume, grpFrameSize}));

  // Five columns put all five frame rates on one row; the same holds for the five aspect ratios
  // below.
  grpFrameRate = Named(new TRadioGroup(tr("视频帧率 (FPS)"), Items(kFrameRates), 5), "grpFrameRate");
  grpFrameRate->SetItemIndex(0);
  layout->addWidget(grpFrameRate);
  grpAspectRatio = Named(new TRadioGroup(tr("视频长宽比例"), Items(kAspectRatios), 5), "grpAspectRatio");
  grpAspectRatio->SetItemIndex(0);
  layout->addWidget(grpAspectRatio);

  grpBitRate = Named(new QGroupBox(tr("码率 (Kbps)")), "grpBitRate");
  edtVideoBitRate = Edit("edtVideoBitRate", QStringLiteral("200"), 70);
  edtAudioBitRate = Edit("edtAudioBitRate", QStringLiteral("128"), 70);
  QBoxLayout* rates = Row({new QLabel(tr("视频比特率")), edtVideoBitRate});
  rates->addStretch();
  rates->addWidget(new QLabel(tr("音频比特率")));
  rates->addWidget(edtAudioBitRate);
  grpBitRate->setLayout(rates);
  layout->addWidget(grpBitRate);
  // The fit choice's verify box is not part of its row; CreateFormatPage places it on the format
  // page.
  grpFit = new TFitChoice;
  layout->addWidget(grpFit);

  grpVideoFilter = CreateVideoFilterGroup();
  layout->addWidget(grpVideoFilter);

  lblOutPath = Named(new QLabel(tr("输出目录:")), "lblOutPath");
  // Read-only: the folder changes only through btnOutPathClick, SetSettings and LoadSettings.
  edtOutPath = ReadOnlyEdit("edtOutPath", OutPathPlaceholder());
  // A long folder shows whole in its tooltip.
  connect(edtOutPath, &QLineEdit::textChanged, edtOutPath, &QWidget::setToolTip);
  btnOutPath = Named(new QPushButton(tr("选择...")), "btnOutPath");
  connect(btnOutPath, &QPushButton::clicked, this, &TfrmOption::btnOutPathClick);
  layout->addLayout(Row({lblOutPath, edtOutPath, btnOutPath}));

  btnAdvanced = Named(new QPushButton(tr("高级选项")), "btnAdvanced");
  btnAdvanced->setCheckable(true);
  // Only OK is a default button, so Enter confirms the dialog rather than folding the panel or
  // cancelling.
  btnAdvanced->setAutoDefault(false);
  connect(btnAdvanced, &QPushButton::toggled, this, &TfrmOption::btnAdvancedClick);
  btnOk = Named(new QPushButton(tr("确定")), "btnOk");
  btnOk->setDefault(true);
  // OK runs the overridden accept, which may refuse and keep the dialog open.
  connect(btnOk, &QPushButton::clicked, this, &TfrmOption::accept);
  btnCancel = Named(new QPushButton(tr("取消")), "btnCancel");
  btnCancel->setAutoDefault(false);
  // Cancel runs the overridden reject, which puts the controls back as they were when the dialog
  // was shown.
  connect(btnCancel, &QPushButton::clicked, this, &TfrmOption::reject);
  QBoxLayout* buttons = Row({btnAdvanced});
  buttons->addStretch();
  buttons->addWidget(btnOk);
  buttons->addWidget(btnCancel);
  layout->addLayout(buttons);

  pnlAdvanced = CreateAdvancedPanel();
  // Folded at first; btnAdvancedClick shows and hides the panel.
  pnlAdvanced->hide();

  auto* window = new QHBoxLayout(this);
  window->setContentsMargins(0, 0, 0, 0);
  window->setSpacing(0);
  // The stretch factors equal the usual widths, so extra width is shared 391 to 450 between the
  // column and an unfolded panel.
  window->addWidget(column, kClientWidth);
  window->addWidget(pnlAdvanced, kAdvancedWidth);
}

QGroupBox* TfrmOption::CreateVideoFilterGroup() {
  auto* group = Named(new QGroupBox(tr("视频过滤器")), "grpVideoFilter");
  auto* grid = new QGridLayout(group);
  grid->setVerticalSpacing(2);
  // Puts one level row in the grid: box, slider and reset button in columns 0 to 2.
  auto addLevel = [grid](int ARow, QCheckBox* ABox, QSlider* ABar, QPushButton* AReset) {
    grid->addWidget(ABox, ARow, 0);
    grid->addWidget(ABar, ARow, 1);
    grid->addWidget(AReset, ARow, 2);
  };
  chkBrightness = Named(new QCheckBox(tr("亮度")), "chkBrightness");
  trbBrightness = LevelBar("trbBrightness", 0);
  btnBrightness = Named(new QPushButton(tr("重置")), "btnBrightness");
  addLevel(0, chkBrightness, trbBrightness, btnBrightness);
  chkSaturation = Named(new QCheckBox(tr("饱和度")), "chkSaturation");
  trbSaturation = LevelBar("trbSaturation", 10);
  btnSaturation = Named(new QPushButton(tr("重置")), "btnSaturation");
  addLevel(1, chkSaturation, trbSaturation, btnSaturation);
  chkHue = Named(new QCheckBox(tr("色调")), "chkHue");
  trbHue = LevelBar("trbHue", 0);
  btnHue = Named(new QPushButton(tr("重置")), "btnHue");
  addLevel(2, chkHue, trbHue, btnHue);
  // The reset values 0, 10 and 0 are the sliders' starting positions and the settings' defaults.
  // Each connection has its slider as context, so it ends when the slider is destroyed.
  connect(btnBrightness, &QPushButton::clicked, trbBrightness, [this] { trbBrightness->setValue(0); });
  connect(btnSaturation, &QPushButton::clicked, trbSaturation, [this] { trbSaturation->setValue(10); });
  connect(btnHue, &QPushButton::clicked, trbHue, [this] { trbHue->setValue(0); });

  // Row 3, under the level rows, holds the watermark box, the chosen file's path and its choose
  // button.
  chkWaterMark = Named(new QCheckBox(tr("设置水印:")), "chkWaterMark");
  edtWaterMarkFile = ReadOnlyEdit("edtWaterMarkFile", QString());
  connect(edtWaterMarkFile, &QLineEdit::textChanged, edtWaterMarkFile, &QWidget::setToolTip);
  btnSelectWaterMark = Named(new QPushButton(tr("选择...")), "btnSelectWaterMark");
  connect(btnSelectWaterMark, &QPushButton::clicked, this, &TfrmOption::btnSelectWaterMarkClick);
  grid->addWidget(chkWaterMark, 3, 0);
  grid->addWidget(edtWaterMarkFile, 3, 1);
  grid->addWidget(btnSelectWaterMark, 3, 2);
  return group;
}

QWidget* TfrmOption::CreateAdvancedPanel() {
  auto* panel = Named(new QWidget, "pnlAdvanced");
  auto* layout = new QVBoxLayout(panel);
  layout->setContentsMargins(0, 6, 6, 6);
  auto* pages = Named(new QTabWidget, "tabAdvanced");
  pages->addTab(CreateFormatPage(), tr("输出格式"));
  pages->addTab(CreatePicturePage(), tr("画面处理"));
  pages->addTab(CreateClipPage(), tr("剪辑片段"));
  // The hooks and the preview.
  auto* hookPage = new QWidget;
  auto* hookLayout = new QVBoxLayout(hookPage);
  grpHook = Named(new QGroupBox(tr("钩子")), "grpHook");
  chkVideoInputHook = Named(new QCheckBox(tr("视频输入钩子")), "chkVideoInputHook");
  chkVideoOutputHook = Named(new QCheckBox(tr("视频输出钩子")), "chkVideoOutputHook");
  chkAudioHook = Named(new QCheckBox(tr("音频钩子")), "chkAudioHook");
  auto* hookBoxes = new QVBoxLayout(grpHook);
  for (QCheckBox* box : {chkVideoInputHook, chkVideoOutputHook, chkAudioHook}) hookBoxes->addWidget(box);
  chkPreview = Named(new QCheckBox(tr("预览")), "chkPreview");
  hookLayout->addWidget(grpHook);
  hookLayout->addWidget(chkPreview);
  hookLayout->addStretch();
  pages->addTab(hookPage, tr("钩子"));
  layout->addWidget(pages);
  return panel;
}

QWidget* TfrmOption::CreateFormatPage() {
  auto* page = new QWidget;
  auto* layout = new QVBoxLayout(page);
  // Builds a radio group, names it, selects APosition and stores the pointer through the
  // reference, so each member is set in one call.
  auto add = [layout](TRadioGroup*& AGroup, const char* AName, const QString& ACaption, const QStringList& AItems,
                      int AColumns, int APosition) {
    AGroup = Named(new TRadioGroup(ACaption, AItems, AColumns), AName);
    AGroup->SetItemIndex(APosition);
    layout->addWidget(AGroup);
  };
  // Six columns lay the 24 formats out in four rows.
  add(grpFormats, "grpFormats", tr("输出文件格式"), Items(kOutputFormats), 6, kDefaultOutputFormat);
  add(grpNorm, "grpNorm", tr("制式 (VCD/SVCD/DVD)"), Items(kNorms), 3, 0);
  add(grpAudioChannels, "grpAudioChannels", tr("声道"), Items(kAudioChannels), 3, 0);
  add(grpAudioSampleRate, "grpAudioSampleRate", tr("音频采样率 (Hz)"), Items(kAudioSampleRates), 5, 0);
  // Positions 4 and 3 are MP3 and X264, the settings' default codecs.
  add(grpAudioCodec, "grpAudioCodec", tr("音频编码器"), Items(kAudioCodecs), 5, 4);
  add(grpVideoCodec, "grpVideoCodec", tr("视频编码器"), Items(kVideoCodecs), 5, 3);
  // Only a click is the user's own choice; the defaults leave a format free
  // to take the codecs it needs.
  for (int i = 0; i < grpAudioCodec->Count(); ++i)
    connect(grpAudioCodec->Button(i), &QAbstractButton::clicked, this, [this] { FAudioCodecChosen = true; });
  for (int i = 0; i < grpVideoCodec->Count(); ++i)
    connect(grpVideoCodec->Button(i), &QAbstractButton::clicked, this, [this] { FVideoCodecChosen = true; });
  // Each file's audio is measured before it is converted to the target.
  chkLoudness = Named(new QCheckBox(tr("响度标准化 (EBU R128)")), "chkLoudness");
  spnLoudness = Named(new QDoubleSpinBox, "spnLoudness");
  // -70 to -5 LUFS in steps of one, starting at -23, the settings' default target.
  spnLoudness->setRange(-70.0, -5.0);
  spnLoudness->setDecimals(1);
  spnLoudness->setSingleStep(1.0);
  spnLoudness->setValue(-23.0);
  spnLoudness->setSuffix(QStringLiteral(" LUFS"));
  spnLoudness->setEnabled(false);
  // The spin box starts disabled like its unticked box and then follows the box's toggles. A
  // stored ticked box therefore enables it when LoadSettings restores the box.
  connect(chkLoudness, &QCheckBox::toggled, spnLoudness, &QWidget::setEnabled);
  layout->addLayout(Row({chkLoudness, spnLoudness}));
  // The video is cut at key frames into pieces of about this length, each
  // encoded on its own, then joined with the sound into the output.
  chkChunks = Named(new QCheckBox(tr("按片段分块转换, 每段长度")), "chkChunks");
  spnChunks = Named(new QDoubleSpinBox, "spnChunks");
  // Pieces last from one second to 86400 seconds (a day), in whole seconds, 60 at first.
  spnChunks->setRange(1.0, 86400.0);
  spnChunks->setDecimals(0);
  spnChunks->setSingleStep(10.0);
  spnChunks->setValue(60.0);
  spnChunks->setSuffix(tr(" 秒"));
  spnChunks->setEnabled(false);
  connect(chkChunks, &QCheckBox::toggled, spnChunks, &QWidget::setEnabled);
  layout->addLayout(Row({chkChunks, spnChunks}));
  // The check of the outputs that the choice of size and quality goes with.
  layout->addWidget(grpFit->VerifyBox());
  layout->addStretch();
  return page;
}

QWidget* TfrmOption::CreatePicturePage() {
  auto* page = new QWidget;
  auto* layout = new QVBoxLayout(page);

  grpPadCrop = Named(new QGroupBox(tr("裁剪和填充")), "grpPadCrop");
  auto* grid = new QGridLayout(grpPadCrop);
  const QStringList edges = {tr("上"), tr("下"), tr("左"), tr("右")};
  // The header row puts the four edge labels over columns 1 to 4, in the order of the edits below.
  for (int i = 0; i < edges.size(); ++i) grid->addWidget(new QLabel(edges[i]), 0, i + 1);
  chkCrop = Named(new QCheckBox(tr("裁剪")), "chkCrop");
  edtCropTop = Edit("edtCropTop", QStringLiteral("0"), 50);
  edtCropBottom = Edit("edtCropBottom", QStringLiteral("0"), 50);
  edtCropLeft = Edit("edtCropLeft", QStringLiteral("0"), 50);
  edtCropRight = Edit("edtCropRight", QStringLiteral("0"), 50);
  chkPad = Named(new QCheckBox(tr("填充")), "chkPad");
  edtPadTop = Edit("edtPadTop", QStringLiteral("0"), 50);
  edtPadBottom = Edit("edtPadBottom", QStringLiteral("0"), 50);
  edtPadLeft = Edit("edtPadLeft", QStringLiteral("0"), 50);
  edtPadRight = Edit("edtPadRight", QStringLiteral("0"), 50);
  const QList<QList<QWidget*>> rows = {{chkCrop, edtCropTop, edtCropBottom, edtCropLeft, edtCropRight},
                                       {chkPad, edtPadTop, edtPadBottom, edtPadLeft, edtPadRight}};
  // Crop goes in grid row 1 and pad in row 2, each box in column 0 with its four edits beside it.
  for (int r = 0; r < rows.size(); ++r)
    for (int c = 0; c < rows[r].size(); ++c) grid->addWidget(rows[r][c], r + 1, c);
  layout->addWidget(grpPadCrop);

  chkVertFlip = Named(new QCheckBox(tr("垂直翻转")), "chkVertFlip");
  chkHoriFlip = Named(new QCheckBox(tr("水平翻转")), "chkHoriFlip");
  chkNegate = Named(new QCheckBox(tr("反色")), "chkNegate");
  chkDeinterlace = Named(new QCheckBox(tr("去隔行")), "chkDeinterlace");
  chkRotate = Named(new QCheckBox(tr("旋转")), "chkRotate");
  // The rotation angle in degrees, 45 at first.
  edtRotate = Edit("edtRotate", QStringLiteral("45"), 50);
  chkOverwrite = Named(new QCheckBox(tr("覆盖已有文件")), "chkOverwrite");
  // Off unless the user asks: an existing file then gets a numbered neighbour.
  chkOverwrite->setChecked(false);
  layout->addLayout(Row({chkVertFlip, chkHoriFlip}));
  layout->addLayout(Row({chkNegate, chkDeinterlace}));
  QBoxLayout* rotate = Row({chkRotate, edtRotate});
  rotate->addStretch();
  layout->addLayout(rotate);
  layout->addWidget(chkOverwrite);
  layout->addStretch();
  return page;
}

QWidget* TfrmOption::CreateClipPage() {
  auto* page = new QWidget;
  auto* layout = new QVBoxLayout(page);
  grpCutClip = Named(new QGroupBox(tr("剪辑片段 (秒)")), "grpCutClip");
  auto* clip = new QVBoxLayout(grpCutClip);

  Image1 = Named(new TPictureArea(kPictureSize), "Image1");
  Image1->setToolTip(tr("点击查看当前画面的实际大小"));
  // A click on the picture goes to Image1Click.
  connect(Image1, &TPictureArea::Clicked, this, &TfrmOption::Image1Click);
  clip->addWidget(Image1, 0, Qt::AlignHCenter);

  // A track bar starts with the range 0..10.
  TrackBar1 = Named(new TTrackBar, "TrackBar1");
  TrackBar1->setRange(0, 10);
  // valueChanged comes on every position change, whether from the user or from code.
  connect(TrackBar1, &QSlider::valueChanged, this, &TfrmOption::TrackBar1Change);
  clip->addWidget(TrackBar1);
  lblPTS = Named(new QLabel, "lblPTS");
  clip->addWidget(lblPTS, 0, Qt::AlignHCenter);

  btnStartTime = Named(new QPushButton(tr("设为开始")), "btnStartTime");
  btnEndTime = Named(new QPushButton(tr("设为结束")), "btnEndTime");
  btnNextFrame = Named(new QPushButton(tr("下一帧")), "btnNextFrame");
  // Read-only; both show NotSetText until a mark is set.
  edtStartTime = ReadOnlyEdit("edtStartTime", NotSetText());
  edtEndTime = ReadOnlyEdit("edtEndTime", NotSetText());
  chkCutClip = Named(new QCheckBox(tr("剪辑")), "chkCutClip");
  connect(btnStartTime, &QPushButton::clicked, this, &TfrmOption::btnStartTimeClick);
  connect(btnEndTime, &QPushButton::clicked, this, &TfrmOption::btnEndTimeClick);
  connect(btnNextFrame, &QPushButton::clicked, this, [this] { NextPicture(); });
  auto* marks = new QGridLayout;
  marks->addWidget(btnStartTime, 0, 0);
  marks->addWidget(edtStartTime, 0, 1);
  marks->addWidget(btnNextFrame, 0, 2);
  marks->addWidget(btnEndTime, 1, 0);
  marks->addWidget(edtEndTime, 1, 1);
  marks->addWidget(chkCutClip, 1, 2);
  clip->addLayout(marks);
  layout->addWidget(grpCutClip);
  layout->addStretch();
  return page;
}

// A box enables its companions exactly while it is ticked.
void TfrmOption::ConnectEnablingRules() {
  // Toggling the box sets the enabled state of all its companions. The companions are captured by
  // value, so the list outlives this call.
  auto bind = [this](QCheckBox* ABox, std::vector<QWidget*> ACompanions) {
    auto apply = [ACompanions](bool AOn) {
      for (QWidget* companion : ACompanions) companion->setEnabled(AOn);
    };
    connect(ABox, &QCheckBox::toggled, this, apply);
    // Applied once at once, since toggled only comes on a change and the box may already be
    // ticked. Later changes by Reset or LoadSettings arrive through toggled.
    apply(ABox->isChecked());
  };
  bind(chkAudioVolume, {edtAudioVolume});
  bind(chkCrop, {edtCropTop, edtCropBottom, edtCropLeft, edtCropRight});
  bind(chkPad, {edtPadTop, edtPadBottom, edtPadLeft, edtPadRight});
  bind(chkRotate, {edtRotate});
  bind(chkBrightness, {trbBrightness, btnBrightness});
  bind(chkSaturation, {trbSaturation, btnSaturation});
  bind(chkHue, {trbHue, btnHue});
  bind(chkWaterMark, {edtWaterMarkFile, btnSelectWaterMark});
  // A changed preset choice reapplies the hiding and disabling; the call below sets the starting
  // state.
  connect(grpPreset, &TPresetPanel::PresetChanged, this, &TfrmOption::ApplyPresetMode);
  ApplyPresetMode();
}

void TfrmOption::ApplyPresetMode() {
  // With a preset chosen, the frame-size, frame-rate and bit-rate groups are hidden. The format
  // and codec groups stay in sight but cannot be changed, and their tooltip points to the
  // all-formats entry. Without a preset, everything returns.
  const bool preset = grpPreset->Preset().has_value();
  for (QWidget* control : std::initializer_list<QWidget*>{grpFrameSize, grpFrameRate, grpBitRate})
    control->setVisible(!preset);
  for (QWidget* control : std::initializer_list<QWidget*>{grpFormats, grpNorm, grpAudioChannels, grpAudioSampleRate,
                                                          grpAudioCodec, grpVideoCodec}) {
    control->setEnabled(!preset);
    control->setToolTip(preset ? tr("由预设决定: 要用这些设置, 请选择“所有格式”") : QString());
  }
}

void TfrmOption::ChoosePreset(const QString& AName) { grpPreset->ChoosePreset(AName); }

bool TfrmOption::AdvancedShown() const { return btnAdvanced->isChecked(); }

// Setting the check emits toggled, and so runs btnAdvancedClick, only when the state changes.
void TfrmOption::SetAdvancedShown(bool AValue) { btnAdvanced->setChecked(AValue); }

// The panel unfolds to the right, so that the usual settings keep their place;
// each state has its own size, the usual one until the user changes it.
void TfrmOption::btnAdvancedClick(bool AChecked) {
  // The current size belongs to the state being left. Ticking stores it as the folded size (0),
  // unticking as the unfolded one (1). Before the dialog is shown its size is not one the user
  // chose, so nothing is kept.
  if (isVisible()) FKeptSizes[AChecked ? 0 : 1] = size();
  pnlAdvanced->setVisible(AChecked);
  // Makes the layout take the panel's new visibility into account now, so that minimumSizeHint in
  // ResizeToKept is up to date.
  layout()->activate();
  ResizeToKept();
}

// Folded 391 × 549, unfolded 841 × 549.
QSize TfrmOption::UsualSize(bool AUnfolded) const {
  return QSize(kClientWidth + (AUnfolded ? kAdvancedWidth : 0), kClientHeight);
}

void TfrmOption::ResizeToKept() {
  const bool unfolded = AdvancedShown();
  const QSize kept = FKeptSizes[unfolded ? 1 : 0];
  // A kept size smaller than the layout now needs is grown to its minimum. With nothing kept,
  // unfolding gives 841 × 549 or more.
  resize((kept.isValid() ? kept : UsualSize(unfolded)).expandedTo(minimumSizeHint()));
}

namespace {

// Sizes and place are stored in a group of their own, apart from the choices.
std::unique_ptr<QSettings> GeometryStore() { return KeptSettings(QStringLiteral("OptionDialog")); }

const QString kFoldedSizeKey = QStringLiteral("FoldedSize");
const QString kUnfoldedSizeKey = QStringLiteral("UnfoldedSize");
const QString kPlaceKey = QStringLiteral("Place");

}  // namespace

void TfrmOption::LoadGeometry() {
  const auto store = GeometryStore();
  // A key that was never stored reads as an invalid size, which ResizeToKept replaces with the
  // usual size.
  FKeptSizes[0] = store->value(kFoldedSizeKey).toSize();
  FKeptSizes[1] = store->value(kUnfoldedSizeKey).toSize();
  FKeptPlace = store->value(kPlaceKey).toPoint();
  // Whether a place was stored is kept separately, because the (0, 0) read from a missing key is
  // also a real place.
  FPlaceKept = store->contains(kPlaceKey);
  ResizeToKept();
}

void TfrmOption::SaveGeometry() {
  // This is the size of the state the dialog is in now; the other state's size was kept when the
  // panel last toggled.
  FKeptSizes[AdvancedShown() ? 1 : 0] = size();
  FKeptPlace = pos();
  FPlaceKept = true;
  const auto store = GeometryStore();
  // Only valid sizes are written, so a state never shown keeps what the store already holds.
  if (FKeptSizes[0].isValid()) store->setValue(kFoldedSizeKey, FKeptSizes[0]);
  if (FKeptSizes[1].isValid()) store->setValue(kUnfoldedSizeKey, FKeptSizes[1]);
  store->setValue(kPlaceKey, FKeptPlace);
}

// Where the user left it, while a screen still shows that place whole;
// otherwise in the middle of the screen.
void TfrmOption::PlaceOnScreen() {
  if (FPlaceKept)
    for (QScreen* screen : QGuiApplication::screens())
      if (screen->availableGeometry().contains(QRect(FKeptPlace, frameGeometry().size()))) {
        move(FKeptPlace);
        return;
      }
  CentreOnScreen(this);
}

void TfrmOption::hideEvent(QHideEvent* AEvent) {
  // A dialog shown and closed again keeps its size and place for the next time.
  if (!AEvent->spontaneous()) SaveGeometry();
  QDialog::hideEvent(AEvent);
}

void TfrmOption::showEvent(QShowEvent* AEvent) {
  QDialog::showEvent(AEvent);
  // What Cancel goes back to.
  FShownChoices.clear();
  // The snapshot holds every kept control by name, plus the two codec flags under names no control
  // uses.
  ForEachKept(this, [this](const QString& AName, QObject* AControl) { FShownChoices[AName] = ControlValue(AControl); });
  FShownChoices[QStringLiteral("AudioCodecChosen")] = FAudioCodecChosen;
  FShownChoices[QStringLiteral("VideoCodecChosen")] = FVideoCodecChosen;
  // The preset panel keeps its own snapshot for Cancel.
  grpPreset->Remember();
  PlaceOnScreen();
  // Keyboard users start on the output format when they can reach it.
  QRadioButton* format = grpFormats->Button(grpFormats->ItemIndex());
  // The format buttons lie on the advanced panel and are disabled under a preset, so focus moves
  // only when the button is both visible and enabled.
  if (format && format->isVisible() && format->isEnabled()) format->setFocus();
}

void TfrmOption::ShowMessage(QMessageBox::Icon AIcon, const QString& AText) {
  // Modal: exec returns once the user closes the box.
  QMessageBox box(AIcon, ApplicationTitle(), AText, QMessageBox::Ok, this);
  box.exec();
}

void TfrmOption::btnSelectWaterMarkClick() {
  QFileDialog dialog(this);
  dialog.setFileMode(QFileDialog::ExistingFile);
  dialog.setNameFilter(tr("PNG图片(*.PNG)"));
  // The file dialog opens in the folder of the file already chosen, if there is one.
  if (!edtWaterMarkFile->text().isEmpty()) dialog.setDirectory(QFileInfo(edtWaterMarkFile->text()).absolutePath());
  // Cancelling leaves the chosen file as it was.
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
  edtWaterMarkFile->setText(dialog.selectedFiles().first());
}

QString TfrmOption::SourceFolder() const {
  const TSourceFacts source = SourceFacts();
  // Empty without a loaded file, which the callers read as no folder.
  if (source.FileName.empty()) return {};
  return Text(std::filesystem::path(source.FileName).parent_path().string());
}

void TfrmOption::SetMountTableSource(std::function<std::string()> AValue) { FMountTableSource = std::move(AValue); }

bool TfrmOption::FolderOnOpticalDisc(const QString& AFolder) const {
  // A mount table supplied through SetMountTableSource is used instead of ReadMountTable's, and it
  // is read afresh for each check.
  const std::string table = FMountTableSource ? FMountTableSource() : ReadMountTable();
  return IsOnOpticalDisc(Std(AFolder), table);
}

void TfrmOption::btnOutPathClick() {
  const bool chosen = edtOutPath->text() != OutPathPlaceholder();
  // Starts in the chosen folder, or in the source's folder while the placeholder is shown. A start
  // folder that no longer exists is not passed on.
  const QString start = chosen ? edtOutPath->text() : SourceFolder();
  QFileDialog dialog(this, tr("选择输出目录"));
  dialog.setFileMode(QFileDialog::Directory);
  dialog.setOption(QFileDialog::ShowDirsOnly);
  if (!start.isEmpty() && QDir(start).exists()) dialog.setDirectory(start);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;

  QString folder = dialog.selectedFiles().first();
  // The folder is kept with a trailing slash: "/media/out" becomes "/media/out/".
  if (!folder.endsWith(QLatin1Char('/'))) folder += QLatin1Char('/');
  // A folder on an optical disc is refused, and the earlier choice stays.
  if (FolderOnOpticalDisc(folder)) {
    ShowMessage(QMessageBox::Information, tr("输出目录不能位于光盘。"));
    return;
  }
  edtOutPath->setText(folder);
}

void TfrmOption::accept() {
  const bool chosen = edtOutPath->text() != OutPathPlaceholder();
  const QString folder = chosen ? edtOutPath->text() : SourceFolder();
  // The check covers the folder the output would really go to: the chosen one, or the source's
  // folder when none is chosen. With neither a chosen folder nor a loaded file, the folder is
  // empty and OK goes through.
  if (!folder.isEmpty() && FolderOnOpticalDisc(folder)) {
    ShowMessage(QMessageBox::Information, tr("输入文件夹位于光盘, 请选择选择一个输出目录."));
    btnOutPath->setFocus();
    // Returning without calling the base class keeps the dialog open, with focus on the folder
    // button.
    return;
  }
  // Choices are stored only when OK succeeds.
  SaveSettings();
  QDialog::accept();
}

void TfrmOption::reject() {
  // Puts every kept control back to its value from when the dialog was shown. A name missing from
  // the snapshot gives an invalid value, which SetControlValue ignores.
  ForEachKept(this, [this](const QString& AName, QObject* AControl) {
    SetControlValue(AControl, FShownChoices.value(AName));
  });
  // A flag missing from the snapshot keeps its current value.
  FAudioCodecChosen = FShownChoices.value(QStringLiteral("AudioCodecChosen"), FAudioCodecChosen).toBool();
  FVideoCodecChosen = FShownChoices.value(QStringLiteral("VideoCodecChosen"), FVideoCodecChosen).toBool();
  grpPreset->Restore();
  QDialog::reject();
}

void TfrmOption::SetQsvProbe(std::function<std::string()> AValue) {
  // A new probe makes the cached result stale, so FQsvProbed is cleared and the probe runs at
  // once.
  FQsvProbe = std::move(AValue);
  FQsvProbed = false;
  UpdateQsvChoice();
}

namespace {

// Opens the QSV device the hardware path would use, and closes it again.
std::string ProbeQsvDevice() {
  AVBufferRef* device = nullptr;
  // A negative result is an error code, turned into text below. On success the device reference is
  // released at once, since only whether the device opens matters.
  const int ret = mevolt::OpenQsvDevice(std::string(), &device);
  if (ret >= 0) {
    lav::av_buffer_unref(&device);
    return {};
  }
  return mevolt::ErrorToText(ret);
}

}  // namespace

void TfrmOption::UpdateQsvChoice() {
  constexpr int kQsv = 4;  // "QSV" in kVideoCodecs
  static_assert(kVideoCodecs[kQsv] == "QSV");
  // The probe runs once; later calls reuse FQsvProblem, which is empty when QSV works.
  if (!FQsvProbed) {
    // Before the libraries are loaded nothing can be known yet.
    if (!FQsvProbe && !lav::av_hwdevice_ctx_create) return;
    // A probe set through SetQsvProbe takes the place of opening the device.
    FQsvProblem = FQsvProbe ? FQsvProbe() : ProbeQsvDevice();
    FQsvProbed = true;
  }
  QRadioButton* qsv = grpVideoCodec->Button(kQsv);
  const bool usable = FQsvProblem.empty();
  qsv->setEnabled(usable);
  qsv->setToolTip(usable ? QString() : tr("没有可用的 QSV 设备 (%1): 请选择其他视频编码器。").arg(Text(FQsvProblem)));
  // A QSV choice that cannot be used moves to X264, position 3.
  if (!usable && grpVideoCodec->ItemIndex() == kQsv) grpVideoCodec->SetItemIndex(3);
}

TOptionSettings TfrmOption::Settings() const {
  TOptionSettings s;
  s.Preset = grpPreset->Preset();
  s.OutputFormat = grpFormats->ItemIndex();
  s.Norm = grpNorm->ItemIndex();
  s.AudioChannels = grpAudioChannels->ItemIndex();
  s.AudioSampleRate = grpAudioSampleRate->ItemIndex();
  s.AudioCodec = grpAudioCodec->ItemIndex();
  s.VideoCodec = grpVideoCodec->ItemIndex();
  s.AudioCodecChosen = FAudioCodecChosen;
  s.VideoCodecChosen = FVideoCodecChosen;
  s.AudioVolume = chkAudioVolume->isChecked();
  s.AudioVolumeText = Std(edtAudioVolume->text());
  s.FrameSizeItems.clear();
  // The frame-size items come from each entry's untranslated data rather than the shown text, and
  // they replace the defaults the struct starts with.
  for (int i = 0; i < cboFrameSize->count(); ++i) s.FrameSizeItems.push_back(Std(cboFrameSize->itemData(i).toString()));
  s.FrameSize = cboFrameSize->currentIndex();
  s.FrameRate = grpFrameRate->ItemIndex();
  s.AspectRatio = grpAspectRatio->ItemIndex();
  s.VideoBitRate = Std(edtVideoBitRate->text());
  s.AudioBitRate = Std(edtAudioBitRate->text());
  s.Crop = chkCrop->isChecked();
  s.CropTop = Std(edtCropTop->text());
  s.CropBottom = Std(edtCropBottom->text());
  s.CropLeft = Std(edtCropLeft->text());
  s.CropRight = Std(edtCropRight->text());
  s.Pad = chkPad->isChecked();
  s.PadTop = Std(edtPadTop->text());
  s.PadBottom = Std(edtPadBottom->text());
  s.PadLeft = Std(edtPadLeft->text());
  s.PadRight = Std(edtPadRight->text());
  s.VertFlip = chkVertFlip->isChecked();
  s.HoriFlip = chkHoriFlip->isChecked();
  s.Negate = chkNegate->isChecked();
  s.Deinterlace = chkDeinterlace->isChecked();
  s.Rotate = chkRotate->isChecked();
  s.RotateText = Std(edtRotate->text());
  s.Brightness = chkBrightness->isChecked();
  s.BrightnessLevel = trbBrightness->value();
  s.Saturation = chkSaturation->isChecked();
  s.SaturationLevel = trbSaturation->value();
  s.Hue = chkHue->isChecked();
  s.HueLevel = trbHue->value();
  s.WaterMark = chkWaterMark->isChecked();
  s.WaterMarkFile = Std(edtWaterMarkFile->text());
  // Whether the clip box is enabled is passed on as well as whether it is checked.
  s.CutClipEnabled = chkCutClip->isEnabled();
  s.CutClip = chkCutClip->isChecked();
  // The clip marks and the first picture time are the dialog's own fields, not read from any
  // control.
  s.StartTime = FStartTime;
  s.EndTime = FEndTime;
  s.FirstPTS = FFirstPTS;
  s.VideoInputHook = chkVideoInputHook->isChecked();
  s.VideoOutputHook = chkVideoOutputHook->isChecked();
  s.AudioHook = chkAudioHook->isChecked();
  s.Loudness = chkLoudness->isChecked();
  s.LoudnessTarget = spnLoudness->value();
  s.Chunks = chkChunks->isChecked();
  s.ChunkSeconds = spnChunks->value();
  // The fit choice fills FitMode, FitSizeMB, FitQuality and VerifyQuality.
  grpFit->ReadInto(s);
  s.Overwrite = chkOverwrite->isChecked();
  const bool chosen = edtOutPath->text() != OutPathPlaceholder();
  // The placeholder becomes an empty folder, which puts the output next to the source. TakenNames
  // and OutSubFolder stay empty for OutputOptions to fill.
  s.OutPath = chosen ? Std(edtOutPath->text()) : std::string();
  return s;
}

void TfrmOption::SetSettings(const TOptionSettings& ASettings) {
  const TOptionSettings& s = ASettings;
  grpFormats->SetItemIndex(s.OutputFormat);
  grpNorm->SetItemIndex(s.Norm);
  grpAudioChannels->SetItemIndex(s.AudioChannels);
  grpAudioSampleRate->SetItemIndex(s.AudioSampleRate);
  grpAudioCodec->SetItemIndex(s.AudioCodec);
  grpVideoCodec->SetItemIndex(s.VideoCodec);
  FAudioCodecChosen = s.AudioCodecChosen;
  FVideoCodecChosen = s.VideoCodecChosen;
  chkAudioVolume->setChecked(s.AudioVolume);
  edtAudioVolume->setText(Text(s.AudioVolumeText));
  // A frame size outside the list is ignored, and the current entry stays.
  if (s.FrameSize >= 0 && s.FrameSize < cboFrameSize->count()) cboFrameSize->setCurrentIndex(s.FrameSize);
  grpFrameRate->SetItemIndex(s.FrameRate);
  grpAspectRatio->SetItemIndex(s.AspectRatio);
  edtVideoBitRate->setText(Text(s.VideoBitRate));
  edtAudioBitRate->setText(Text(s.AudioBitRate));
  chkCrop->setChecked(s.Crop);
  edtCropTop->setText(Text(s.CropTop));
  edtCropBottom->setText(Text(s.CropBottom));
  edtCropLeft->setText(Text(s.CropLeft));
  edtCropRight->setText(Text(s.CropRight));
  chkPad->setChecked(s.Pad);
  edtPadTop->setText(Text(s.PadTop));
  edtPadBottom->setText(Text(s.PadBottom));
  edtPadLeft->setText(Text(s.PadLeft));
  edtPadRight->setText(Text(s.PadRight));
  chkVertFlip->setChecked(s.VertFlip);
  chkHoriFlip->setChecked(s.HoriFlip);
  chkNegate->setChecked(s.Negate);
  chkDeinterlace->setChecked(s.Deinterlace);
  chkRotate->setChecked(s.Rotate);
  edtRotate->setText(Text(s.RotateText));
  chkBrightness->setChecked(s.Brightness);
  trbBrightness->setValue(s.BrightnessLevel);
  chkSaturation->setChecked(s.Saturation);
  trbSaturation->setValue(s.SaturationLevel);
  chkHue->setChecked(s.Hue);
  trbHue->setValue(s.HueLevel);
  chkWaterMark->setChecked(s.WaterMark);
  edtWaterMarkFile->setText(Text(s.WaterMarkFile));
  chkVideoInputHook->setChecked(s.VideoInputHook);
  chkVideoOutputHook->setChecked(s.VideoOutputHook);
  chkAudioHook->setChecked(s.AudioHook);
  chkLoudness->setChecked(s.Loudness);
  spnLoudness->setValue(s.LoudnessTarget);
  chkOverwrite->setChecked(s.Overwrite);
  grpFit->Show(s);
  grpPreset->SetPreset(s.Preset);
  // An empty folder, or one equal to the untranslated placeholder, shows the placeholder in the
  // user's language.
  edtOutPath->setText(s.OutPath.empty() || s.OutPath == kOutPathPlaceholder ? OutPathPlaceholder() : Text(s.OutPath));
  // This runs last, so a QSV choice on a machine without a usable device is moved to X264.
  UpdateQsvChoice();
}

TSourceFacts TfrmOption::SourceFacts() const {
  TSourceFacts facts;
  // Without a loaded file the decoder only has complaints to offer.
  if (!FDecoder || !FDecoder->FileHandle()) return facts;
  facts.FileName = FDecoder->FileName();
  facts.ForceFormat = FDecoder->ForceFormat();
  const int index = FVideoStreamIndex;
  // The chosen video stream counts only if its index lies within the file's streams and it is a
  // video stream. Otherwise HasVideo stays false and the size 0 × 0.
  if (index >= 0 && index < FDecoder->StreamCount() && FDecoder->IsVideoStream(index)) {
    const mevolt::TVideoStreamInfo video = FDecoder->VideoStreamInfos(index);
    facts.HasVideo = true;
    facts.Width = video.Width;
    facts.Height = video.Height;
  }
  return facts;
}

// Built from the controls as they are now, through the option builder.
TInputOptions TfrmOption::InputOptions() const { return quorvane::InputOptions(Settings(), SourceFacts()); }

TOutputOptions TfrmOption::OutputOptions(const std::vector<std::string>& ATakenNames,
                                         const std::string& ASubFolder) const {
  TOptionSettings settings = Settings();
  // The caller supplies the names already given to other tasks and this task's sub folder.
  settings.TakenNames = ATakenNames;
  settings.OutSubFolder = ASubFolder;
  return quorvane::OutputOptions(settings, SourceFacts());
}


void TfrmOption::LoadSettings() {
  std::unique_ptr<QSettings> store = ChoiceStore();
  // A key missing from the store leaves the control at its default, since SetControlValue ignores
  // invalid values.
  ForEachKept(this,
              [&store](const QString& AName, QObject* AControl) { SetControlValue(AControl, store->value(AName)); });
  // A folder that is gone, or the placeholder kept untranslated, sends the
  // output back next to the source.
  if (edtOutPath->text() != OutPathPlaceholder() && !QDir(edtOutPath->text()).exists())
    edtOutPath->setText(OutPathPlaceholder());
  // The codec flags are read after the controls; a missing flag means the codec was not chosen.
  FAudioCodecChosen = store->value(QStringLiteral("AudioCodecChosen"), false).toBool();
  FVideoCodecChosen = store->value(QStringLiteral("VideoCodecChosen"), false).toBool();
  grpPreset->LoadChoices(*store);
  // The probe runs now if the libraries are loaded, and a stored QSV choice that cannot be used
  // moves to X264.
  UpdateQsvChoice();
}

void TfrmOption::SaveSettings() const {
  std::unique_ptr<QSettings> store = ChoiceStore();
  // ForEachKept needs a non-const object to search its children; the visitor only reads the
  // controls.
  ForEachKept(const_cast<TfrmOption*>(this), [&store](const QString& AName, QObject* AControl) {
    const QVariant value = ControlValue(AControl);
    // Objects with no value to store are skipped.
    if (value.isValid()) store->setValue(AName, value);
  });
  // The loop stored the placeholder in the user's language. It is overwritten with the
  // untranslated text, which LoadSettings turns back into the placeholder of whatever language is
  // then in use.
  if (edtOutPath->text() == OutPathPlaceholder()) store->setValue(edtOutPath->objectName(), Text(kOutPathPlaceholder));
  store->setValue(QStringLiteral("AudioCodecChosen"), FAudioCodecChosen);
  store->setValue(QStringLiteral("VideoCodecChosen"), FVideoCodecChosen);
  // The preset panel writes its own choices into the same store.
  grpPreset->SaveChoices(*store);
}

}  // namespace quorvane
