/*
 * Shows the option dialog's preset box. It keeps two copies of the chosen preset: FBase, as the
 * library has it, and FEdited, the copy the user changes. The picker's choice and library changes
 * go through Reload and then ShowPreset, which fills the controls while FShowing is set. After
 * that, each control writes into FEdited through FieldChanged or its own handler. ShowChanges
 * compares FBase with FEdited to mark the changed fields. Changes are kept outside the panel as a
 * map of field numbers (ChangeMap), and ApplyChangeMap applies that map to a freshly reloaded
 * preset.
 */
#include "app/preset_panel.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QVBoxLayout>
#include <cmath>

#include "app/form_controls.h"
#include "app/preset_library.h"
#include "app/preset_manager.h"
#include "app/preset_picker.h"
#include "app/qt_text.h"

namespace quorvane {
namespace {

// Settings keys: the chosen preset's name (empty for "All formats") and the map of changed fields
// written by ChangeMap.
const QString kPresetKey = QStringLiteral("Preset");
const QString kChangesKey = QStringLiteral("PresetChanges");

// Gives a widget the object name and the kept-apart property, then returns the widget so it can be
// created inline.
template <typename T>
T* Named(T* AWidget, const char* AName) {
  AWidget->setObjectName(QString::fromLatin1(AName));
  // The panel keeps its own choices: the dialog's list of kept controls
  // passes it by.
  AWidget->setProperty("keptApart", true);
  return AWidget;
}

// Label text for each editable field, shared by the labels and the change line; an unlisted value
// gives an empty string.
QString FieldName(TPresetField AField) {
  switch (AField) {
    case pfQuality:
      return TPresetPanel::tr("画质");
    case pfVideoBitRate:
      return TPresetPanel::tr("视频码率");
    case pfSizeLimit:
      return TPresetPanel::tr("最大尺寸");
    case pfFrameRate:
      return TPresetPanel::tr("最高帧率");
    case pfAudioBitRate:
      return TPresetPanel::tr("音频码率");
    case pfChannels:
      return TPresetPanel::tr("声道");
  }
  return {};
}

// A long side of 0 is the size choice that keeps the source size; otherwise, for example, {1280,
// 720} reads "1280x720".
QString SizeText(const TSizeChoice& AChoice) {
  if (AChoice.LongSide == 0) return TPresetPanel::tr("原始尺寸");
  return QStringLiteral("%1x%2").arg(AChoice.LongSide).arg(AChoice.ShortSide);
}

// A rate of 0 or less means the source's own rate; otherwise up to six significant digits, so
// 29.97 reads "29.97" and 30 reads "30".
QString FrameRateText(double ARate) {
  return ARate > 0 ? QString::number(ARate, 'g', 6) : TPresetPanel::tr("与源相同");
}

QSpinBox* Spin(const char* AName, int AMin, int AMax, const QString& ASuffix) {
  auto* spin = Named(new QSpinBox, AName);
  spin->setRange(AMin, AMax);
  spin->setSuffix(ASuffix);
  // Without keyboard tracking, valueChanged fires when editing finishes rather than on every
  // keystroke, so typing "23" does not first apply 2.
  spin->setKeyboardTracking(false);
  return spin;
}

}  // namespace

TPresetPanel::TPresetPanel(TPresetLibrary& ALibrary, QWidget* AParent)
    : QGroupBox(tr("预设"), AParent), FLibrary(ALibrary) {
  setObjectName(QStringLiteral("grpPreset"));
  // Its rows keep their height; the file information above gives way.
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  CreateControls();
  // The picker has already chosen the default preset, or "All formats" when the library has none.
  Reload(cboPreset->Chosen());
  ShowPreset();
  // The picker reports only a choice that differs from its last one; each such choice starts again
  // from the library's preset and drops earlier edits.
  connect(cboPreset, &TPresetPicker::PresetChosen, this, [this](const QString& AName) {
    Reload(AName);
    ShowPreset();
    emit PresetChanged();
  });
  // A preset renamed or deleted in the manager: the picker has chosen again.
  connect(&FLibrary, &TPresetLibrary::Changed, this, [this] {
    // The picker was connected to Changed before this handler, so it has already refilled and
    // chosen again. When its choice still matches the shown preset, the user's edits stay.
    if (cboPreset->Chosen() != PresetName()) {
      Reload(cboPreset->Chosen());
      ShowPreset();
      emit PresetChanged();
    }
  });
}

void TPresetPanel::CreateControls() {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(6, 2, 6, 4);
  layout->setSpacing(2);

  cboPreset = new TPresetPicker(FLibrary);
  cboPreset->setProperty("keptApart", true);
  btnManagePresets = Named(new QPushButton(tr("管理...")), "btnManagePresets");
  btnManagePresets->setAutoDefault(false);
  connect(btnManagePresets, &QPushButton::clicked, this, &TPresetPanel::ManagePresets);
  auto* top = new QHBoxLayout;
  top->addWidget(cboPreset, 1);
  top->addWidget(btnManagePresets);
  layout->addLayout(top);

  lblPresetSummary = Named(new QLabel, "lblPresetSummary");
  lblPresetSummary->setWordWrap(true);
  layout->addWidget(lblPresetSummary);

  pnlPresetFields = Named(new QWidget, "pnlPresetFields");
  auto* grid = new QGridLayout(pnlPresetFields);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setVerticalSpacing(2);
  lblQuality = Named(new QLabel(FieldName(pfQuality)), "lblQuality");
  // CRF range 0 to 63: lower values mean better quality and larger files.
  spnQuality = Spin("spnQuality", 0, 63, QString());
  spnQuality->setPrefix(QStringLiteral("CRF "));
  spnQuality->setToolTip(tr("数值越小画质越好，文件也越大"));
  lblVideoBitRate = Named(new QLabel(FieldName(pfVideoBitRate)), "lblVideoBitRate");
  spnVideoBitRate = Spin("spnVideoBitRate", 50, 200000, QStringLiteral(" kbps"));
  lblSizeLimit = Named(new QLabel(FieldName(pfSizeLimit)), "lblSizeLimit");
  lstSizeLimit = Named(new TDropDownList, "lstSizeLimit");
  lstSizeLimit->setToolTip(tr("画面按原有比例缩小到不超过这个尺寸，从不放大"));
  lblFrameRate = Named(new QLabel(FieldName(pfFrameRate)), "lblFrameRate");
  lstFrameRate = Named(new TDropDownList, "lstFrameRate");
  lblAudioBitRate = Named(new QLabel(FieldName(pfAudioBitRate)), "lblAudioBitRate");
  spnAudioBitRate = Spin("spnAudioBitRate", 8, 1536, QStringLiteral(" kbps"));
  lblChannels = Named(new QLabel(FieldName(pfChannels)), "lblChannels");
  lstChannels = Named(new TDropDownList, "lstChannels");
  // The item index is the channels value itself: ShowPreset sets the index from the field, and the
  // handler passes the index back.
  lstChannels->addItems({tr("与源相同"), tr("单声道"), tr("立体声")});
  grid->addWidget(lblQuality, 0, 0);
  grid->addWidget(spnQuality, 0, 1);
  // Quality and video bit rate share the first cell pair; ShowPreset makes only one of the two
  // visible.
  grid->addWidget(lblVideoBitRate, 0, 0);
  grid->addWidget(spnVideoBitRate, 0, 1);
  grid->addWidget(lblSizeLimit, 0, 2);
  grid->addWidget(lstSizeLimit, 0, 3);
  grid->addWidget(lblAudioBitRate, 1, 0);
  grid->addWidget(spnAudioBitRate, 1, 1);
  grid->addWidget(lblFrameRate, 1, 2);
  grid->addWidget(lstFrameRate, 1, 3);
  grid->addWidget(lblChannels, 2, 0);
  grid->addWidget(lstChannels, 2, 1);
  grid->setColumnStretch(1, 1);
  grid->setColumnStretch(3, 1);
  layout->addWidget(pnlPresetFields);

  auto spun = [this](QSpinBox* ASpin, TPresetField AField) {
    // Each spin box reports its own field; FieldChanged ignores the signal while the controls are
    // being filled or when the preset lacks the field.
    connect(ASpin, &QSpinBox::valueChanged, this, [this, AField](int AValue) { FieldChanged(AField, AValue); });
  };
  spun(spnQuality, pfQuality);
  spun(spnVideoBitRate, pfVideoBitRate);
  spun(spnAudioBitRate, pfAudioBitRate);
  // The size has two sides, so it bypasses FieldChanged. Entries without a two-item list (the
  // fixed frame size or "not applicable") are ignored by the size check.
  connect(lstSizeLimit, &QComboBox::currentIndexChanged, this, [this] {
    if (FShowing || !FEdited || !PresetHasField(*FEdited, pfSizeLimit)) return;
    const QVariantList sides = lstSizeLimit->currentData().toList();
    if (sides.size() != 2) return;
    FEdited->Video->LongSide = sides[0].toInt();
    FEdited->Video->ShortSide = sides[1].toInt();
    ShowChanges();
    emit PresetChanged();
  });
  connect(lstFrameRate, &QComboBox::currentIndexChanged, this,
          [this] { FieldChanged(pfFrameRate, lstFrameRate->currentData().toDouble()); });
  connect(lstChannels, &QComboBox::currentIndexChanged, this,
          [this](int AIndex) { FieldChanged(pfChannels, AIndex); });

  lblPresetChanges = Named(new QLabel, "lblPresetChanges");
  lblPresetChanges->setWordWrap(true);
  btnRevertPreset = Named(new QPushButton(tr("还原")), "btnRevertPreset");
  btnRevertPreset->setAutoDefault(false);
  btnRevertPreset->setToolTip(tr("回到预设的数值"));
  // Reloading by the current name puts FBase back into FEdited, which clears every change.
  connect(btnRevertPreset, &QPushButton::clicked, this, [this] {
    Reload(PresetName());
    ShowPreset();
    emit PresetChanged();
  });
  btnSaveAsPreset = Named(new QPushButton(tr("另存为预设...")), "btnSaveAsPreset");
  btnSaveAsPreset->setAutoDefault(false);
  connect(btnSaveAsPreset, &QPushButton::clicked, this, &TPresetPanel::SaveAsPreset);
  // The buttons share the channels' row; the line takes the whole width.
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(btnRevertPreset);
  buttons->addWidget(btnSaveAsPreset);
  // Spans columns 2 and 3 of the channels' row.
  qobject_cast<QGridLayout*>(pnlPresetFields->layout())->addLayout(buttons, 2, 2, 1, 2);
  layout->addWidget(lblPresetChanges);
}

std::optional<TConversionPreset> TPresetPanel::Preset() const { return FEdited; }

QString TPresetPanel::PresetName() const { return FBase ? Text(FBase->Name) : QString(); }

std::vector<TPresetField> TPresetPanel::Changes() const {
  // Empty when either copy is missing, that is, while "All formats" is chosen.
  return FBase && FEdited ? PresetChanges(*FBase, *FEdited) : std::vector<TPresetField>();
}

void TPresetPanel::ChoosePreset(const QString& AName) {
  cboPreset->Choose(AName);
  // The picker tells only a different choice; the same one starts again too.
  if (cboPreset->Chosen() == PresetName() && FEdited) {
    Reload(PresetName());
    ShowPreset();
    emit PresetChanged();
  }
}

void TPresetPanel::SetPreset(const std::optional<TConversionPreset>& APreset) {
  // Looked up before the copies are reset. When the library knows the name, changes are measured
  // against its preset; otherwise the given preset is its own base and shows no changes.
  const TConversionPreset* known = APreset ? FLibrary.Find(Text(APreset->Name)) : nullptr;
  cboPreset->Choose(APreset ? Text(APreset->Name) : QString());
  FBase.reset();
  FEdited.reset();
  if (APreset) {
    FBase = known ? *known : *APreset;
    FEdited = *APreset;
  }
  ShowPreset();
  emit PresetChanged();
}

void TPresetPanel::Reload(const QString& AName) {
  // When no preset of that name is found, both copies stay empty, which the panel shows as "All
  // formats".
  const TConversionPreset* preset = FLibrary.Find(AName);
  FBase.reset();
  FEdited.reset();
  if (!preset) return;
  FBase = *preset;
  FEdited = *preset;
}

// Fills the controls from the changed preset, each offered where the preset has it.
void TPresetPanel::ShowPreset() {
  // Filling the controls emits their change signals; the flag keeps those signals from writing
  // back into FEdited.
  FShowing = true;
  const bool preset = FEdited.has_value();
  pnlPresetFields->setVisible(preset);
  lblPresetChanges->setVisible(preset);
  btnSaveAsPreset->setEnabled(preset);
  btnSaveAsPreset->setToolTip(preset ? tr("把现在的设置存为自己的预设") : tr("先选择一个预设"));
  // The preset's description is the picker's tooltip: the rows need the room.
  lblPresetSummary->setVisible(!preset);
  lblPresetSummary->setText(tr("使用“高级选项”中的输出格式列表和编码器设置。"));
  cboPreset->setToolTip(preset ? PresetDescription(*FEdited) : QString());
  if (preset) {
    const TConversionPreset& p = *FEdited;
    // A quality, or else a bit rate; a preset without pictures shows the quality, not applicable.
    const bool quality = PresetHasField(p, pfQuality) || !PresetHasField(p, pfVideoBitRate);
    lblQuality->setVisible(quality);
    spnQuality->setVisible(quality);
    lblVideoBitRate->setVisible(!quality);
    spnVideoBitRate->setVisible(!quality);
    auto show_spin = [&p](QSpinBox* ASpin, TPresetField AField) {
      ASpin->setEnabled(PresetHasField(p, AField));
      ASpin->setSpecialValueText(ASpin->isEnabled() ? QString() : TPresetPanel::tr("不适用"));
      // A disabled box is set to its minimum so that it displays the special text instead of a
      // number.
      ASpin->setValue(ASpin->isEnabled() ? static_cast<int>(PresetFieldValue(p, AField)) : ASpin->minimum());
    };
    show_spin(spnQuality, pfQuality);
    show_spin(spnVideoBitRate, pfVideoBitRate);
    show_spin(spnAudioBitRate, pfAudioBitRate);

    lstSizeLimit->clear();
    lstSizeLimit->setEnabled(PresetHasField(p, pfSizeLimit));
    if (lstSizeLimit->isEnabled()) {
      // The choices come from the unedited base, so the list does not change with edits. The entry
      // matching the edited sides becomes current; if none matches, the first added entry remains
      // current.
      for (const TSizeChoice& choice : SizeChoices(*FBase)) {
        lstSizeLimit->addItem(SizeText(choice), QVariantList{choice.LongSide, choice.ShortSide});
        if (choice.LongSide == p.Video->LongSide && choice.ShortSide == p.Video->ShortSide)
          lstSizeLimit->setCurrentIndex(lstSizeLimit->count() - 1);
      }
    } else if (p.Video && p.Video->FrameWidth > 0) {
      // When the size cannot be changed but the frame has a fixed size, that size is shown as the
      // only entry.
      lstSizeLimit->addItem(QStringLiteral("%1x%2").arg(p.Video->FrameWidth).arg(p.Video->FrameHeight));
    } else {
      lstSizeLimit->addItem(tr("不适用"));
    }

    lstFrameRate->clear();
    lstFrameRate->setEnabled(PresetHasField(p, pfFrameRate));
    if (lstFrameRate->isEnabled()) {
      for (double rate : FrameRateChoices(*FBase)) {
        lstFrameRate->addItem(FrameRateText(rate), rate);
        if (rate == p.Video->MaxFrameRate) lstFrameRate->setCurrentIndex(lstFrameRate->count() - 1);
      }
    } else {
      lstFrameRate->addItem(tr("不适用"));
    }
    lstChannels->setEnabled(PresetHasField(p, pfChannels));
    // A disabled list falls back to index 0, the first entry.
    lstChannels->setCurrentIndex(lstChannels->isEnabled() ? static_cast<int>(PresetFieldValue(p, pfChannels)) : 0);
  }
  // Cleared before ShowChanges, which does not read the flag but may be followed by user edits.
  FShowing = false;
  ShowChanges();
}

void TPresetPanel::FieldChanged(TPresetField AField, double AValue) {
  if (FShowing || !FEdited || !PresetHasField(*FEdited, AField)) return;
  // The signal is emitted after the labels are updated, so listeners read Changes() already
  // current.
  SetPresetField(*FEdited, AField, AValue);
  ShowChanges();
  emit PresetChanged();
}

// Marks the changed fields and says what changed from which preset.
void TPresetPanel::ShowChanges() {
  const std::vector<TPresetField> changes = Changes();
  // Pairs each field with the label that shows its marking.
  const std::pair<TPresetField, QLabel*> labels[] = {{pfQuality, lblQuality},         {pfVideoBitRate, lblVideoBitRate},
                                                     {pfSizeLimit, lblSizeLimit},     {pfFrameRate, lblFrameRate},
                                                     {pfAudioBitRate, lblAudioBitRate}, {pfChannels, lblChannels}};
  QStringList names;
  for (const auto& [field, label] : labels) {
    const bool changed = std::find(changes.begin(), changes.end(), field) != changes.end();
    QFont font = label->font();
    font.setBold(changed);
    label->setFont(font);
    // A changed field reads in bold with " *" added. For example, quality and channels changed
    // gives both names, joined, in the change line.
    label->setText(FieldName(field) + (changed ? QStringLiteral(" *") : QString()));
    label->setToolTip(changed ? tr("与预设不同") : QString());
    if (changed) names << FieldName(field);
  }
  btnRevertPreset->setEnabled(!changes.empty());
  // No base means "All formats", which has nothing to compare.
  if (!FBase)
    lblPresetChanges->clear();
  else if (changes.empty())
    lblPresetChanges->setText(tr("与预设“%1”相同").arg(PresetTitle(*FBase)));
  else
    lblPresetChanges->setText(tr("已从预设“%1”更改: %2").arg(PresetTitle(*FBase), names.join(tr("、"))));
}

void TPresetPanel::SaveAsPreset() {
  if (!FEdited) return;
  QInputDialog ask(this);
  ask.setObjectName(QStringLiteral("dlgPresetName"));
  ask.setWindowTitle(tr("另存为预设"));
  ask.setLabelText(tr("新预设的名称:"));
  // Suggests the current title with a suffix, so by default the edited preset is not saved over
  // its source.
  ask.setTextValue(PresetTitle(*FEdited) + tr(" (我的)"));
  FitTitle(ask);
  if (ask.exec() != QDialog::Accepted) return;
  const QString name = ask.textValue().trimmed();
  const TConversionPreset saved = UserPresetFrom(*FEdited, Std(name));
  const TConversionPreset* existing = FLibrary.Find(name);
  bool replace = false;
  // Only a user preset of the same name asks about replacement. For any other existing name,
  // replace stays false and Save decides; its error message is shown on failure.
  if (existing && existing->Origin == mevolt::poUser) {
    const auto answer = QMessageBox::question(this, tr("另存为预设"),
                                              tr("已经有名为“%1”的预设。要替换它吗?").arg(name));
    if (answer != QMessageBox::Yes) return;
    replace = true;
  }
  if (!FLibrary.Save(saved, replace)) {
    QMessageBox::warning(this, tr("另存为预设"), FLibrary.LastErrMsg());
    return;
  }
  // The settings are now the new preset's own.
  cboPreset->Choose(name);
  Reload(name);
  ShowPreset();
  emit PresetChanged();
}

void TPresetPanel::ManagePresets() {
  TfrmPresetManager manager(FLibrary, this);
  manager.exec();
}

QVariantMap TPresetPanel::ChangeMap() const {
  QVariantMap changes;
  // Keys are field numbers as text. The size limit is stored as a two-item list of long and short
  // side; every other field is stored as its number. For example, a changed quality is stored as
  // the quality field's key mapped to the new CRF.
  for (TPresetField field : Changes()) {
    if (field == pfSizeLimit)
      changes[QString::number(field)] = QVariantList{FEdited->Video->LongSide, FEdited->Video->ShortSide};
    else
      changes[QString::number(field)] = PresetFieldValue(*FEdited, field);
  }
  return changes;
}

void TPresetPanel::ApplyChangeMap(const QVariantMap& AChanges) {
  // It only writes into FEdited; callers reload first and call ShowPreset afterwards.
  if (!FEdited) return;
  for (auto it = AChanges.begin(); it != AChanges.end(); ++it) {
    bool number = false;
    const int field = it.key().toInt(&number);
    // Skips keys that are not numbers or fall outside the range from pfQuality to pfChannels.
    if (!number || field < pfQuality || field > pfChannels) continue;
    if (field == pfSizeLimit) {
      const QVariantList sides = it.value().toList();
      // The size is applied only as a pair, and only to a preset that has a size limit.
      if (sides.size() != 2 || !PresetHasField(*FEdited, pfSizeLimit)) continue;
      FEdited->Video->LongSide = sides[0].toInt();
      FEdited->Video->ShortSide = sides[1].toInt();
    } else {
      SetPresetField(*FEdited, static_cast<TPresetField>(field), it.value().toDouble());
    }
  }
}

void TPresetPanel::LoadChoices(QSettings& AStore) {
  // No kept choice: the default preset; a kept empty name: "All formats".
  const QString name = AStore.value(kPresetKey, QString::fromLatin1(kDefaultPresetName)).toString();
  cboPreset->Choose(name);
  Reload(cboPreset->Chosen());
  // If the kept name fell back to the default because the preset is gone, the kept changes
  // belonged to another preset and are dropped.
  if (cboPreset->Chosen().compare(name, Qt::CaseInsensitive) == 0)
    ApplyChangeMap(AStore.value(kChangesKey).toMap());
  ShowPreset();
  emit PresetChanged();
}

void TPresetPanel::SaveChoices(QSettings& AStore) const {
  // An empty name stores "All formats"; LoadChoices restores it, since an empty name chooses "All
  // formats".
  AStore.setValue(kPresetKey, PresetName());
  AStore.setValue(kChangesKey, ChangeMap());
}

void TPresetPanel::Remember() {
  // Kept as a name and a change map, the same form as the settings, so Restore rebuilds through
  // Reload and ApplyChangeMap.
  FRememberedName = PresetName();
  FRememberedChanges = ChangeMap();
}

void TPresetPanel::Restore() {
  // If the remembered preset has been deleted meanwhile, Choose falls back to the default and the
  // changes are applied to it.
  cboPreset->Choose(FRememberedName);
  Reload(cboPreset->Chosen());
  ApplyChangeMap(FRememberedChanges);
  ShowPreset();
  emit PresetChanged();
}

}  // namespace quorvane
