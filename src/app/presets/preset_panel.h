// The option dialog's preset part: the preset the conversion starts from,
// the few values of it the user may change (quality or video bit rate, size
// limit, highest frame rate, sound bit rate and channels), each marked when
// it differs from the preset, a line telling what changed from which
// preset, and the buttons to go back to the preset, to save the settings as
// a preset of the user's own and to manage the presets.
//
// Everything here runs on the main (GUI) thread.
#pragma once

#include <QGroupBox>
#include <QVariantMap>
#include <optional>

#include "app/presets/preset_settings.h"

class QComboBox;
class QLabel;
class QPushButton;
class QSettings;
class QSpinBox;

namespace quorvane {

class TPresetLibrary;
class TPresetPicker;

class TPresetPanel : public QGroupBox {
  Q_OBJECT

 public:
  explicit TPresetPanel(TPresetLibrary& ALibrary, QWidget* AParent = nullptr);

  // The preset with the user's changes; none while "All formats" is chosen.
  std::optional<TConversionPreset> Preset() const;
  // The chosen preset's name; empty for "All formats".
  QString PresetName() const;
  // Starts again from the preset of that name (the main window's picker
  // chose it); an empty name chooses "All formats".
  void ChoosePreset(const QString& AName);
  // Shows a conversion's own preset with its changes (a row's settings);
  // none: "All formats". A preset the library no longer has is shown as its
  // own base.
  void SetPreset(const std::optional<TConversionPreset>& APreset);
  // What differs from the chosen preset.
  std::vector<TPresetField> Changes() const;

  // The choice and its changes, kept with the dialog's other choices.
  void LoadChoices(QSettings& AStore);
  void SaveChoices(QSettings& AStore) const;
  // What Cancel goes back to: the state when the dialog was shown.
  void Remember();
  void Restore();

 signals:
  // Another preset, "All formats", or a changed value.
  void PresetChanged();

 private:
  void CreateControls();
  void Reload(const QString& AName);
  void ShowPreset();
  void FieldChanged(TPresetField AField, double AValue);
  void ShowChanges();
  void SaveAsPreset();
  void ManagePresets();
  QVariantMap ChangeMap() const;
  void ApplyChangeMap(const QVariantMap& AChanges);

  TPresetLibrary& FLibrary;
  // The chosen preset as its file has it, and as the user changed it.
  std::optional<TConversionPreset> FBase;
  std::optional<TConversionPreset> FEdited;
  bool FShowing = false;  // set while the controls are filled from the preset
  QString FRememberedName;
  QVariantMap FRememberedChanges;

  TPresetPicker* cboPreset = nullptr;
  QPushButton* btnManagePresets = nullptr;
  QLabel* lblPresetSummary = nullptr;
  QWidget* pnlPresetFields = nullptr;
  QLabel* lblQuality = nullptr;
  QSpinBox* spnQuality = nullptr;
  QLabel* lblVideoBitRate = nullptr;
  QSpinBox* spnVideoBitRate = nullptr;
  QLabel* lblSizeLimit = nullptr;
  QComboBox* lstSizeLimit = nullptr;
  QLabel* lblFrameRate = nullptr;
  QComboBox* lstFrameRate = nullptr;
  QLabel* lblAudioBitRate = nullptr;
  QSpinBox* spnAudioBitRate = nullptr;
  QLabel* lblChannels = nullptr;
  QComboBox* lstChannels = nullptr;
  QLabel* lblPresetChanges = nullptr;
  QPushButton* btnRevertPreset = nullptr;
  QPushButton* btnSaveAsPreset = nullptr;
};

}  // namespace quorvane
