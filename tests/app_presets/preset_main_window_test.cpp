// The main window's presets: the line above the list follows the dialog's
// preset both ways, new rows take it, and the row menu gives the selected
// rows another preset (a sound preset refusing a file without sound).
#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QSettings>
#include <cstdlib>
#include <filesystem>

#include "app/option_dialog/option_form.h"
#include "app/presets/preset_library.h"
#include "app/presets/preset_panel.h"
#include "app/presets/preset_picker.h"
#include "app/presets/preset_settings.h"
#include "app/queue/conversion_queue.h"
#include "app/queue/queue_table_model.h"
#include "app_dialog/dialog_fixtures.h"
#include "app_gui/window_fixture.h"
#include "batch/convert_command.h"
#include "support/test_env.h"

namespace quorvane::test {
namespace {

namespace fs = std::filesystem;

// What mevolt-convert writes for the source with --preset.
std::string ToolOptions(const std::string& ASource, const std::string& APreset) {
  mevolt::tools::TConvertCommand command;
  std::string message;
  if (!mevolt::tools::ParseConvertCommand({"-i", ASource, "--preset", APreset, "-o", "x"}, command, message))
    return message;
  return command.tasks.at(0).output_options;
}

// The preset kept as the user's choice for the files he adds next.
QVariant KeptPreset() {
  return QSettings(QStringLiteral("Quorvane"), QStringLiteral("Quorvane")).value(QStringLiteral("OutputOptions/Preset"));
}

// Chooses a preset in the row menu, as a click on its entry does.
void ChooseInRowMenu(TfrmConverter& AWindow, const QString& AName) {
  auto* menu = AWindow.findChild<QMenu*>(QStringLiteral("mnuPreset"));
  ASSERT_NE(menu, nullptr);
  emit menu->aboutToShow();
  for (QAction* action : menu->actions())
    if (action->data().toString() == AName) return action->trigger();
  ADD_FAILURE() << "no entry " << AName.toStdString();
}

TEST(PresetMainWindowTest, TheLineAboveTheListAndTheRowMenuSetEachRowsPreset) {
  Fixtures();
  mevolt::test::TempDir profile;
  setenv("XDG_CONFIG_HOME", profile.path().c_str(), 1);
  WindowDriver driver;
  TfrmConverter& window = driver.Window();
  auto* line = window.findChild<TPresetPicker*>(QStringLiteral("cboMainPreset"));
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(line->Chosen(), QStringLiteral("mp4-h264"));

  // The line chooses what the dialog starts from; the dialog's choice shows on the line.
  line->Choose(QStringLiteral("mkv-h265"));
  EXPECT_EQ(window.OptionForm().PresetPanel().PresetName(), QStringLiteral("mkv-h265"));
  window.OptionForm().ChoosePreset(QStringLiteral("webm-vp9"));
  EXPECT_EQ(line->Chosen(), QStringLiteral("webm-vp9"));

  // The dialog showing a row's own preset and then the batch's again (as
  // "Settings for these files…" does) keeps the changes of both.
  TOptionSettings batch = window.OptionForm().Settings();
  SetPresetField(*batch.Preset, pfQuality, 40);
  window.OptionForm().SetSettings(batch);
  const QVariant kept = KeptPreset();
  TOptionSettings own = batch;
  own.Preset = *window.OptionForm().Presets().Find(QStringLiteral("mkv-av1"));
  SetPresetField(*own.Preset, pfAudioBitRate, 64);
  window.OptionForm().SetSettings(own);
  EXPECT_EQ(line->Chosen(), QStringLiteral("mkv-av1"));
  EXPECT_EQ(window.OptionForm().Settings().Preset->Audio->BitRateKbps, 64);
  // Showing a row's settings chooses nothing for the user's next files.
  EXPECT_EQ(KeptPreset(), kept);
  window.OptionForm().SetSettings(batch);
  EXPECT_EQ(line->Chosen(), QStringLiteral("webm-vp9"));
  EXPECT_EQ(window.OptionForm().Settings().Preset->Video->Crf, 40);
  window.OptionForm().ChoosePreset(QStringLiteral("webm-vp9"));  // back to the preset's own values

  window.AddFiles({QString::fromStdString(Fixtures().video), QString::fromStdString(Fixtures().raw)});
  ASSERT_EQ(driver.Rows(), 2);
  const TConversionQueue& queue = window.Queue();
  EXPECT_EQ(driver.Cell(0, TQueueTableModel::colFormat), QStringLiteral("WebM VP9"));
  EXPECT_EQ(fs::path(queue.Row(0).Output.FileName).extension(), ".webm");
  EXPECT_EQ(queue.Row(0).Output.Options, ToolOptions(Fixtures().video, "webm-vp9"));

  // The row menu: both rows to MP3; the one without sound says why it cannot.
  driver.SelectRows({0, 1});
  EXPECT_TRUE(driver.MenuEnabled("mnuPreset"));
  ChooseInRowMenu(window, QStringLiteral("mp3"));
  EXPECT_EQ(driver.Cell(0, TQueueTableModel::colFormat), QStringLiteral("MP3 192k"));
  EXPECT_EQ(fs::path(queue.Row(0).Output.FileName).extension(), ".mp3");
  EXPECT_EQ(queue.Row(0).Output.Options, ToolOptions(Fixtures().video, "mp3"));
  EXPECT_EQ(queue.Row(1).Unconvertible, QStringLiteral("raw.h264 没有声音: 预设“MP3 192k”只保存声音, 请选择视频预设。"));
  // The other settings of a row stay; the dialog keeps the batch's preset.
  EXPECT_EQ(window.OptionForm().PresetPanel().PresetName(), QStringLiteral("webm-vp9"));

  // A list kept for after a crash brings each row's preset back, changes included.
  TOptionSettings changed = queue.Row(0).Settings;
  SetPresetField(*changed.Preset, pfAudioBitRate, 96);
  window.Queue().SetRowSettings({0}, changed);
  const std::string recovery = profile.file("queue.json");
  window.Queue().SetRecoveryFile(QString::fromStdString(recovery));
  ASSERT_TRUE(window.Queue().SaveRecovery());
  mevolt::TZADidaror encoder;
  TConversionQueue restored(encoder);
  ASSERT_EQ(restored.Restore(QString::fromStdString(recovery)), 2);
  ASSERT_TRUE(restored.Row(0).Settings.Preset.has_value());
  EXPECT_EQ(restored.Row(0).Settings.Preset->Name, "mp3");
  EXPECT_EQ(restored.Row(0).Settings.Preset->Audio->BitRateKbps, 96);
  EXPECT_EQ(restored.Row(0).Output.Options, queue.Row(0).Output.Options);
}

}  // namespace
}  // namespace quorvane::test
