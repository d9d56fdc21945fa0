/*
 * Lists the library's presets, built-in and the user's, and lets the user rename, delete, import
 * and export them. Each list item carries the preset's store name, and every library call goes by
 * that name rather than by the title shown. Whenever the library emits Changed, Fill rebuilds the
 * list and keeps the same preset selected by name. The buttons follow the selection: only the
 * user's own presets can be renamed or deleted. Every failure is shown in a warning box with the
 * library's LastErrMsg.
 */
#include "app/preset_manager.h"

#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QStandardPaths>
#include <QVBoxLayout>

#include "app/form_controls.h"
#include "app/preset_library.h"
#include "app/qt_text.h"

namespace quorvane {
namespace {

// Sets the object name and hands the widget back, so each widget can be made and named in one
// expression.
template <typename T>
T* Named(T* AWidget, const char* AName) {
  AWidget->setObjectName(QString::fromLatin1(AName));
  return AWidget;
}

// False for null, so an empty selection or a name the library no longer has counts as not the
// user's.
bool IsUsers(const TConversionPreset* APreset) { return APreset && APreset->Origin == mevolt::poUser; }

}  // namespace

TfrmPresetManager::TfrmPresetManager(TPresetLibrary& ALibrary, QWidget* AParent)
    : QDialog(AParent), FLibrary(ALibrary) {
  setObjectName(QStringLiteral("frmPresetManager"));
  setWindowTitle(tr("管理预设"));
  auto* layout = new QVBoxLayout(this);
  lstPresets = Named(new QListWidget, "lstPresets");
  lstPresets->setMinimumSize(360, 300);
  lblProblems = Named(new QLabel, "lblProblems");
  lblProblems->setWordWrap(true);
  lblProblems->setStyleSheet(QStringLiteral("color: #a00000"));
  auto* buttons = new QVBoxLayout;
  btnRename = Named(new QPushButton(tr("重命名...")), "btnRename");
  btnDelete = Named(new QPushButton(tr("删除")), "btnDelete");
  btnImport = Named(new QPushButton(tr("导入...")), "btnImport");
  btnExport = Named(new QPushButton(tr("导出...")), "btnExport");
  btnClose = Named(new QPushButton(tr("关闭")), "btnClose");
  // With auto-default off, Enter in the dialog cannot set off rename, delete, import or export;
  // only Close keeps it.
  for (QPushButton* button : {btnRename, btnDelete, btnImport, btnExport}) {
    button->setAutoDefault(false);
    buttons->addWidget(button);
  }
  buttons->addStretch();
  buttons->addWidget(btnClose);
  auto* row = new QHBoxLayout;
  row->addWidget(lstPresets, 1);
  row->addLayout(buttons);
  layout->addLayout(row);
  layout->addWidget(lblProblems);

  connect(btnRename, &QPushButton::clicked, this, &TfrmPresetManager::RenameSelected);
  connect(btnDelete, &QPushButton::clicked, this, &TfrmPresetManager::DeleteSelected);
  connect(btnImport, &QPushButton::clicked, this, &TfrmPresetManager::ImportFile);
  connect(btnExport, &QPushButton::clicked, this, &TfrmPresetManager::ExportSelected);
  connect(btnClose, &QPushButton::clicked, this, &QDialog::accept);
  connect(lstPresets, &QListWidget::currentRowChanged, this, &TfrmPresetManager::UpdateButtons);
  // Each successful save, rename, removal or import rebuilds the list, including those made from
  // other windows that share the library.
  connect(&FLibrary, &TPresetLibrary::Changed, this, &TfrmPresetManager::Fill);
  Fill();
}

void TfrmPresetManager::Fill() {
  // Taken before clear(), which drops the current item; Select restores it once the items are
  // back.
  const QString selected = Selected();
  lstPresets->clear();
  for (const TConversionPreset& preset : FLibrary.Presets()) {
    const bool users = preset.Origin == mevolt::poUser;
    auto* item = new QListWidgetItem(PresetTitle(preset) + QStringLiteral("  (") + Text(preset.Name) +
                                     (users ? tr(", 我的预设") : tr(", 内置")) + QStringLiteral(")"));
    // The store name, not the shown title; Selected and Select compare by this value.
    item->setData(Qt::UserRole, Text(preset.Name));
    item->setToolTip(PresetDescription(preset));
    lstPresets->addItem(item);
  }
  const QStringList problems = FLibrary.Problems();
  lblProblems->setVisible(!problems.isEmpty());
  // The text is set even when the label is hidden, so it is ready once a problem appears.
  lblProblems->setText(tr("以下预设文件没有读入:") + QStringLiteral("\n") + problems.join(QStringLiteral("\n")));
  Select(selected);
  UpdateButtons();
}

QString TfrmPresetManager::Selected() const {
  const QListWidgetItem* item = lstPresets->currentItem();
  return item ? item->data(Qt::UserRole).toString() : QString();
}

// When no item has the name, the current row stays as clear() left it.
void TfrmPresetManager::Select(const QString& AName) {
  for (int i = 0; i < lstPresets->count(); ++i)
    if (lstPresets->item(i)->data(Qt::UserRole).toString() == AName) lstPresets->setCurrentRow(i);
}

// A built-in preset selected: rename and delete are disabled and carry the tooltip, while export
// stays enabled. Nothing selected: Find gets an empty name and returns null, so all three are
// disabled and the tooltips are empty.
void TfrmPresetManager::UpdateButtons() {
  const TConversionPreset* preset = FLibrary.Find(Selected());
  btnRename->setEnabled(IsUsers(preset));
  btnDelete->setEnabled(IsUsers(preset));
  btnExport->setEnabled(preset != nullptr);
  const QString why = preset && !IsUsers(preset) ? tr("内置预设不能更改") : QString();
  btnRename->setToolTip(why);
  btnDelete->setToolTip(why);
}

void TfrmPresetManager::Refuse(const QString& ATitle, const QString& AMessage) {
  QMessageBox box(QMessageBox::Warning, ATitle, AMessage, QMessageBox::Ok, this);
  box.exec();
}

void TfrmPresetManager::RenameSelected() {
  const QString name = Selected();
  if (!IsUsers(FLibrary.Find(name))) return;
  QInputDialog ask(this);
  ask.setObjectName(QStringLiteral("dlgPresetName"));
  ask.setWindowTitle(tr("重命名预设"));
  ask.setLabelText(tr("新名称:"));
  // The preset as the list shows it.
  ask.setTextValue(PresetTitle(*FLibrary.Find(name)));
  FitTitle(ask);
  if (ask.exec() != QDialog::Accepted) return;
  const QString new_name = ask.textValue().trimmed();
  const TConversionPreset* preset = FLibrary.Find(name);
  // Nothing to do when both the name and the shown title already equal the input; a same name
  // under another title still goes to Rename, which rewrites the title.
  if (new_name == name && preset && PresetTitle(*preset) == new_name) return;
  if (!FLibrary.Rename(name, new_name)) return Refuse(tr("重命名预设"), FLibrary.LastErrMsg());
  // Rename's Changed has already refilled the list without the old name, so the new name is
  // selected here.
  Select(new_name);
}

void TfrmPresetManager::DeleteSelected() {
  const QString name = Selected();
  const TConversionPreset* preset = FLibrary.Find(name);
  if (!IsUsers(preset)) return;
  QMessageBox ask(QMessageBox::Question, tr("删除预设"), tr("删除预设“%1”吗?").arg(PresetTitle(*preset)),
                  QMessageBox::Yes | QMessageBox::No, this);
  if (ask.exec() != QMessageBox::Yes) return;
  // On success, Changed refills the list and the deleted name no longer matches any item.
  if (!FLibrary.Remove(name)) Refuse(tr("删除预设"), FLibrary.LastErrMsg());
}

void TfrmPresetManager::ImportFile() {
  QFileDialog dialog(this, tr("导入预设"));
  dialog.setObjectName(QStringLiteral("dlgImportPreset"));
  dialog.setFileMode(QFileDialog::ExistingFile);
  dialog.setNameFilter(tr("预设文件 (*.json)"));
  dialog.setDirectory(QStandardPaths::writableLocation(QStandardPaths::HomeLocation));
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
  const QString file = dialog.selectedFiles().first();
  QStringList before;
  for (const TConversionPreset& preset : FLibrary.Presets()) before << Text(preset.Name);
  // A refused import may still be a clash with one of the user's own presets; the warning appears
  // only when the replacement path also returns false.
  if (!FLibrary.Import(file) && !ReplaceOnImport(file)) return Refuse(tr("导入预设"), FLibrary.LastErrMsg());
  // The imported preset is the one that was not there before.
  for (const TConversionPreset& preset : FLibrary.Presets())
    if (!before.contains(Text(preset.Name))) Select(Text(preset.Name));
}

// A file holding a preset of the same name as one of the user's: the user
// may replace his own with it. False when the library's refusal stands
// (LastErrMsg says why); true when it was replaced or the user declined.
bool TfrmPresetManager::ReplaceOnImport(const QString& AFileName) {
  QFile file(AFileName);
  // Returning false leaves LastErrMsg holding the first Import's reason, which the caller then
  // shows.
  if (!file.open(QIODevice::ReadOnly)) return false;
  TConversionPreset preset;
  std::string message;
  if (!mevolt::ParseConversionPreset(file.readAll().toStdString(), Std(AFileName), preset, message)) return false;
  const TConversionPreset* same = FLibrary.Find(Text(preset.Name));
  // When no preset has that name, or a built-in one has it, the library's refusal stands.
  if (!IsUsers(same)) return false;
  QMessageBox ask(QMessageBox::Question, tr("导入预设"),
                  tr("已经有名为“%1”的预设。要用导入的替换它吗?").arg(Text(preset.Name)),
                  QMessageBox::Yes | QMessageBox::No, this);
  // True keeps the caller from showing a warning after the user has said no.
  if (ask.exec() != QMessageBox::Yes) return true;  // declined: nothing to tell
  return FLibrary.Import(AFileName, true);
}

void TfrmPresetManager::ExportSelected() {
  const QString name = Selected();
  if (!FLibrary.Find(name)) return;
  QFileDialog dialog(this, tr("导出预设"));
  dialog.setObjectName(QStringLiteral("dlgExportPreset"));
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setNameFilter(tr("预设文件 (*.json)"));
  dialog.setDefaultSuffix(QStringLiteral("json"));
  dialog.setDirectory(QStandardPaths::writableLocation(QStandardPaths::HomeLocation));
  // Suggests the preset's store name as the file name, with the json suffix.
  dialog.selectFile(name + QStringLiteral(".json"));
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
  if (!FLibrary.Export(name, dialog.selectedFiles().first())) Refuse(tr("导出预设"), FLibrary.LastErrMsg());
}

}  // namespace quorvane
