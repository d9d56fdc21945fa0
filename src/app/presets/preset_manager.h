// The preset manager: the list of presets, built-in and the user's, with
// renaming and deleting the user's own, importing a preset file into them and
// exporting any preset to a file (the same JSON). A file that cannot be
// taken is refused whole with the library's message, which names the file
// and the field at fault.
//
// Everything here runs on the main (GUI) thread.
#pragma once

#include <QDialog>

class QLabel;
class QListWidget;
class QPushButton;

namespace quorvane {

class TPresetLibrary;

class TfrmPresetManager : public QDialog {
  Q_OBJECT

 public:
  explicit TfrmPresetManager(TPresetLibrary& ALibrary, QWidget* AParent = nullptr);

  // The preset selected in the list; empty when none is.
  QString Selected() const;
  void Select(const QString& AName);

  // The buttons' work, each asking what it needs in a dialog of its own.
  void RenameSelected();
  void DeleteSelected();
  void ImportFile();
  void ExportSelected();

 private:
  void Fill();
  void UpdateButtons();
  void Refuse(const QString& ATitle, const QString& AMessage);
  bool ReplaceOnImport(const QString& AFileName);

  TPresetLibrary& FLibrary;
  QListWidget* lstPresets = nullptr;
  QLabel* lblProblems = nullptr;
  QPushButton* btnRename = nullptr;
  QPushButton* btnDelete = nullptr;
  QPushButton* btnImport = nullptr;
  QPushButton* btnExport = nullptr;
  QPushButton* btnClose = nullptr;
};

}  // namespace quorvane
