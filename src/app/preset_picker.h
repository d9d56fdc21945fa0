// The preset picker: a drop-down list of the conversion presets, built-in
// ones under their groups' headings, then the user's own, then "All formats",
// which leaves the preset aside for the dialog's list of output formats.
// The main window shows one above its file list, the option dialog another;
// both follow the library when the user's presets change.
//
// Everything here runs on the main (GUI) thread.
#pragma once

#include <QComboBox>
#include <QString>
#include <QWidget>
#include <functional>

class QMenu;

namespace quorvane {

class TPresetLibrary;
class TfrmOption;

class TPresetPicker : public QComboBox {
  Q_OBJECT

 public:
  explicit TPresetPicker(TPresetLibrary& ALibrary, QWidget* AParent = nullptr);

  // The chosen preset's name; empty for "All formats".
  QString Chosen() const;
  // Chooses the preset of that name, "All formats" for an empty one, and the
  // default preset for a name the library does not have (a deleted preset).
  void Choose(const QString& AName);
  // The open list shows every title whole.
  void showPopup() override;

 signals:
  // The user, or Choose, picked another entry.
  void PresetChosen(const QString& AName);

 private:
  void Fill();

  TPresetLibrary& FLibrary;
  bool FFilling = false;
  QString FLastChosen;  // what PresetChosen told last
};

// The main window's line above its file list: "预设:" and a picker that
// follows the option dialog's preset both ways. A preset chosen here is what
// the dialog starts from for the next files, and is kept at once.
class TPresetBar : public QWidget {
  Q_OBJECT

 public:
  explicit TPresetBar(TfrmOption& ADialog, QWidget* AParent = nullptr);
  TPresetPicker& Picker() const { return *cboPreset; }

 private:
  TPresetPicker* cboPreset = nullptr;
  bool FFollowing = false;  // set while the line follows the dialog's choice
};

// A menu of the presets by group, for a row menu: choosing one calls
// AChosen with its name. Refilled each time it opens.
QMenu* PresetMenu(TPresetLibrary& ALibrary, const QString& ATitle, std::function<void(const QString&)> AChosen,
                  QWidget* AParent);

}  // namespace quorvane
