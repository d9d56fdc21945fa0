/*
 * Builds the preset drop-down used both in the option dialog and above the main file list, plus a
 * preset menu for rows. Fill rebuilds the list from the library: a bold, unselectable heading each
 * time the group changes, each preset's name in Qt::UserRole, and "All formats" last. The kind of
 * each entry is stored in kKindRole. Chosen and Choose use that role to tell presets apart from
 * headings and "All formats". FLastChosen and FFilling together keep PresetChosen to real changes
 * of choice. TPresetBar ties its picker to the dialog's panel in both directions, with FFollowing
 * stopping the echo.
 */
#include "app/preset_picker.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QStandardItemModel>

#include "app/form_controls.h"
#include "app/option_form.h"
#include "app/preset_library.h"
#include "app/preset_panel.h"
#include "app/preset_settings.h"
#include "app/qt_text.h"

namespace quorvane {
namespace {

// Which entry is which: a heading, a preset or the format list.
constexpr int kKindRole = Qt::UserRole + 1;
enum TEntryKind { ekHeading, ekPreset, ekAllFormats };

// Heading text for each group; an unlisted value gives an empty heading.
QString GroupHeading(mevolt::TPresetGroup AGroup) {
  switch (AGroup) {
    case mevolt::pgGeneral:
      return TPresetPicker::tr("通用");
    case mevolt::pgDevices:
      return TPresetPicker::tr("设备与网络");
    case mevolt::pgAudio:
      return TPresetPicker::tr("只要声音");
    case mevolt::pgDiscs:
      return TPresetPicker::tr("光盘");
    case mevolt::pgCopy:
      return TPresetPicker::tr("保留原有流，只换容器");
    case mevolt::pgUser:
      return TPresetPicker::tr("我的预设");
  }
  return {};
}

}  // namespace

TPresetPicker::TPresetPicker(TPresetLibrary& ALibrary, QWidget* AParent) : QComboBox(AParent), FLibrary(ALibrary) {
  setObjectName(QStringLiteral("cboPreset"));
  setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  setMinimumContentsLength(16);
  Fill();
  Choose(QString::fromLatin1(kDefaultPresetName));
  // Set before the signal is connected, so the first choice is never reported.
  FLastChosen = Chosen();
  // Refilling the list moves the index without changing the choice.
  connect(this, &QComboBox::currentIndexChanged, this, [this] {
    // Clearing and refilling move the index without any change of choice; the same name chosen
    // again is not reported either.
    if (FFilling || Chosen() == FLastChosen) return;
    FLastChosen = Chosen();
    emit PresetChosen(FLastChosen);
  });
  connect(&FLibrary, &TPresetLibrary::Changed, this, [this] {
    // A renamed or deleted preset leaves the default chosen.
    const QString chosen = Chosen();
    // Read before Fill clears the list, because after refilling the current entry is different.
    const bool was_all_formats = currentData(kKindRole).toInt() == ekAllFormats;
    Fill();
    Choose(was_all_formats ? QString() : chosen);
  });
}

void TPresetPicker::Fill() {
  FFilling = true;
  clear();
  // A QComboBox's default model is a QStandardItemModel, so items with roles, flags and fonts can
  // be appended directly.
  auto* list = qobject_cast<QStandardItemModel*>(model());
  int group = -1;
  for (const TConversionPreset& preset : FLibrary.Presets()) {
    // A heading is added whenever the group differs from the previous preset's, so only presets of
    // one group that stand together share a heading.
    if (preset.Group != group) {
      group = preset.Group;
      auto* heading = new QStandardItem(GroupHeading(preset.Group));
      // Without any flags a heading cannot be selected or chosen.
      heading->setFlags(Qt::NoItemFlags);
      heading->setData(ekHeading, kKindRole);
      QFont bold = font();
      bold.setBold(true);
      heading->setFont(bold);
      list->appendRow(heading);
    }
    auto* item = new QStandardItem(QStringLiteral("  ") + PresetTitle(preset));
    item->setData(Text(preset.Name), Qt::UserRole);
    item->setData(ekPreset, kKindRole);
    item->setToolTip(PresetDescription(preset));
    list->appendRow(item);
  }
  // "All formats" is always the last entry, so Choose can always fall back to it.
  insertSeparator(count());
  auto* all = new QStandardItem(tr("所有格式 (不用预设)"));
  all->setData(ekAllFormats, kKindRole);
  all->setToolTip(tr("在“高级选项”的输出格式列表中选择格式"));
  list->appendRow(all);
  FFilling = false;
}

QString TPresetPicker::Chosen() const {
  // Headings and "All formats" both give an empty name.
  return currentData(kKindRole).toInt() == ekPreset ? currentData(Qt::UserRole).toString() : QString();
}

void TPresetPicker::Choose(const QString& AName) {
  int index = -1;
  for (int i = 0; i < count() && index < 0; ++i) {
    const int kind = itemData(i, kKindRole).toInt();
    // Preset names match regardless of case; an empty name matches only "All formats".
    if (AName.isEmpty() ? kind == ekAllFormats
                        : kind == ekPreset && itemData(i, Qt::UserRole).toString().compare(AName, Qt::CaseInsensitive) == 0)
      index = i;
  }
  // This fallback search is exact and case-sensitive.
  if (index < 0) index = findData(QString::fromLatin1(kDefaultPresetName), Qt::UserRole);
  // Without any preset (no presets folder) the format list is left.
  if (index < 0) index = findData(ekAllFormats, kKindRole);
  setCurrentIndex(index);
}

void TPresetPicker::showPopup() {
  FitPopupToEntries(*this);
  QComboBox::showPopup();
}

TPresetBar::TPresetBar(TfrmOption& ADialog, QWidget* AParent) : QWidget(AParent) {
  setObjectName(QStringLiteral("pnlPresetBar"));
  cboPreset = new TPresetPicker(ADialog.Presets());
  cboPreset->setObjectName(QStringLiteral("cboMainPreset"));
  cboPreset->setToolTip(tr("新加入的文件按这个预设转换; 选项对话框从它开始"));
  auto* label = new QLabel(tr("预设:"));
  label->setBuddy(cboPreset);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(label);
  layout->addWidget(cboPreset, 1);
  cboPreset->Choose(ADialog.PresetPanel().PresetName());
  TfrmOption* dialog = &ADialog;
  // Only the user's choice here starts the dialog again from a preset; the
  // line merely follows what the dialog shows (its changes are kept).
  connect(cboPreset, &TPresetPicker::PresetChosen, this, [this, dialog](const QString& AName) {
    // Set while the picker follows the dialog, so that following does not send the choice back to
    // the dialog.
    if (FFollowing) return;
    dialog->ChoosePreset(AName);
    // The choice is saved at once, not only when the dialog is accepted.
    dialog->SaveSettings();
  });
  // Any change in the panel, including edited values, brings this picker to the panel's preset
  // name.
  connect(&ADialog.PresetPanel(), &TPresetPanel::PresetChanged, this, [this, dialog] {
    FFollowing = true;
    cboPreset->Choose(dialog->PresetPanel().PresetName());
    FFollowing = false;
  });
}

QMenu* PresetMenu(TPresetLibrary& ALibrary, const QString& ATitle, std::function<void(const QString&)> AChosen,
                  QWidget* AParent) {
  auto* menu = new QMenu(ATitle, AParent);
  menu->setObjectName(QStringLiteral("mnuPreset"));
  menu->menuAction()->setObjectName(QStringLiteral("mnuPreset"));
  // The menu is rebuilt on each opening, so it reflects the library at that moment. The library is
  // captured by reference and must outlive the menu.
  QObject::connect(menu, &QMenu::aboutToShow, menu, [menu, &ALibrary, AChosen] {
    menu->clear();
    int group = -1;
    for (const TConversionPreset& preset : ALibrary.Presets()) {
      if (preset.Group != group) {
        group = preset.Group;
        menu->addSection(GroupHeading(preset.Group));
      }
      const QString name = Text(preset.Name);
      // The name is captured by value for each action, so each action reports its own preset.
      QAction* action = menu->addAction(PresetTitle(preset), menu, [AChosen, name] { AChosen(name); });
      action->setToolTip(PresetDescription(preset));
      action->setData(name);
    }
  });
  return menu;
}

}  // namespace quorvane
