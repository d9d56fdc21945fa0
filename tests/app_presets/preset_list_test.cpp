// A list saved by the window with a row for every built-in preset, a row
// with settings of its own and a row in pieces: mevolt-convert --batch runs
// every row of it, and opened in a new window it gives the same rows.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "app/common/option_builder.h"
#include "app/common/qt_text.h"
#include "app/option_dialog/option_form.h"
#include "app/presets/preset_library.h"
#include "app/queue/conversion_queue.h"
#include "app/queue/queue_table_model.h"
#include "app_gui/window_fixture.h"
#include "support/fixture_generator.h"
#include "support/test_env.h"
#include "support/tool_run.h"

namespace quorvane::test {
namespace {

// What a row is, as a list must bring it back.
struct TRowFacts {
  // Format is the text of the row's format cell, not the setting behind it.
  QString Source, Format;
  bool OwnSettings = false, Pieces = false;
  std::string Output, InputOptions, OutputOptions;
  // The test compares field by field so that a failure names the field.
  bool operator==(const TRowFacts&) const = default;
};

// Reads the queue in row order, so two lists compare row for row.
std::vector<TRowFacts> Facts(WindowDriver& ADriver) {
  std::vector<TRowFacts> rows;
  const TConversionQueue& queue = ADriver.Window().Queue();
  for (int row = 0; row < queue.Count(); ++row) {
    const TQueueRow& r = queue.Row(row);
    rows.push_back({r.Source.FileName, ADriver.Cell(row, TQueueTableModel::colFormat), r.OwnSettings, InPieces(r),
                    r.Output.FileName, r.Input.Options, r.Output.Options});
  }
  return rows;
}

TEST(PresetListTest, ASavedListRunsInMevoltConvertAndOpensBackWithTheSameRows) {
  mevolt::test::RequireLibraries();
  mevolt::test::TempDir profile, dir;
  // Qt finds its configuration directory through XDG_CONFIG_HOME, so the windows' settings go to
  // the temporary profile and not to the user's.
  setenv("XDG_CONFIG_HOME", profile.path().c_str(), 1);
  mevolt::test::FixtureSpec spec{.path = dir.file("clip.mp4"), .duration = 1.0};
  spec.video = {{.width = 160, .height = 120}};
  // One audio stream with default settings beside the video, so the clip suits both audio and
  // video presets.
  spec.audio = {{}};
  mevolt::test::MakeFixture(spec);
  mevolt::test::MakeAudioOnly(dir.file("voice.wav"), 1.0);
  const QString clip = QString::fromStdString(spec.path), sound = QString::fromStdString(dir.file("voice.wav"));
  const std::string list = dir.file("list.txt");
  std::vector<TRowFacts> saved;
  {
    WindowDriver driver;
    TfrmConverter& window = driver.Window();
    const std::vector<TConversionPreset> presets = window.OptionForm().Presets().Presets();
    ASSERT_GE(presets.size(), 19u);
    for (const TConversionPreset& preset : presets) {
      window.OptionForm().ChoosePreset(Text(preset.Name));
      // Presets that make audio only get the sound file; all the others get the clip.
      window.AddFiles({preset.AudioOnly() ? sound : clip});
    }
    window.AddFiles({clip, clip});
    // With 19 presets there are 21 rows: own is row 19 and pieces is row 20.
    const int own = driver.Rows() - 2, pieces = driver.Rows() - 1;
    // Settings of the row's own, without a preset.
    TOptionSettings mine = window.Queue().Row(own).Settings;
    // Without a preset the row is set by its own fields, which the list must carry.
    mine.Preset.reset();
    mine.OutputFormat = OutputFormatPosition("MKV");
    mine.AudioVolume = true;
    mine.AudioVolumeText = "300";
    mine.VideoBitRate = "150";
    window.Queue().SetRowSettings({own}, mine);
    TOptionSettings inPieces = window.Queue().Row(pieces).Settings;
    inPieces.Preset = *window.OptionForm().Presets().Find(QStringLiteral("mp4-h264"));
    // One-second pieces of a one-second clip.
    inPieces.Chunks = true;
    inPieces.ChunkSeconds = 1.0;
    window.Queue().SetRowSettings({pieces}, inPieces);
    // Any row the window refused would make the count fall short.
    ASSERT_EQ(driver.Rows(), static_cast<int>(presets.size()) + 2) << driver.Log().toStdString();
    for (int row = 0; row < driver.Rows(); ++row)
      ASSERT_TRUE(window.Queue().Row(row).Unconvertible.isEmpty())
          << window.Queue().Row(row).Unconvertible.toStdString();
    saved = Facts(driver);
    // The file chooser is replaced by the list's path, so SaveList writes there without asking.
    window.SetChooseBatchFile([&] { return QString::fromStdString(list); });
    window.SaveList();
  }
  std::ifstream file(list);
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // Every preset's options joined to the overwrite word with a blank.
  EXPECT_EQ(text.find("-n-"), std::string::npos) << text;
  EXPECT_EQ(text.find("-y-"), std::string::npos) << text;

  // Opened in a new window: the same rows, each with its settings.
  {
    WindowDriver driver;
    driver.Window().SetChooseListFile([&] { return QString::fromStdString(list); });
    driver.Window().OpenList();
    const std::vector<TRowFacts> opened = Facts(driver);
    ASSERT_EQ(opened.size(), saved.size()) << driver.Log().toStdString();
    for (size_t row = 0; row < saved.size(); ++row) {
      SCOPED_TRACE(saved[row].Format.toStdString());
      EXPECT_EQ(opened[row].Source, saved[row].Source);
      EXPECT_EQ(opened[row].Format, saved[row].Format);
      EXPECT_EQ(opened[row].OwnSettings, saved[row].OwnSettings);
      EXPECT_EQ(opened[row].Pieces, saved[row].Pieces);
      EXPECT_EQ(opened[row].Output, saved[row].Output);
      EXPECT_EQ(opened[row].InputOptions, saved[row].InputOptions);
      EXPECT_EQ(opened[row].OutputOptions, saved[row].OutputOptions);
    }
    EXPECT_EQ(driver.Window().Encoder().TasksCount(), static_cast<int>(saved.size()) - 1)
        << "a task for each row, the row in pieces gets its parts when it starts";
  }

  // mevolt-convert runs every row of it.
  const mevolt::test::TToolResult r = mevolt::test::RunTool("-j 2 --batch " + mevolt::test::Quoted(list));
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("batch summary: " + std::to_string(saved.size()) + " finished, 0 failed"),
            std::string::npos)
      << r.output;
  // Every source lasts 1 s, so an output over 0.5 s shows that the row really converted.
  for (const TRowFacts& row : saved) EXPECT_GT(mevolt::test::ProbeFile(row.Output).duration, 0.5) << row.Output;
}

}  // namespace
}  // namespace quorvane::test
