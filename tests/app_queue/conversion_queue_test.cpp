// The list of files without a window: folder trees, per-file settings that
// reach the task's option texts, order, removal, output names and running
// failed rows again.
#include <gtest/gtest.h>

#include <QFileInfo>
#include <QImage>
#include <QMimeData>
#include <filesystem>
#include <fstream>

#include "app/queue/queue_table_model.h"
#include "app_queue/queue_test_support.h"
#include "support/fixture_generator.h"

namespace quorvane::test {
namespace {

using mevolt::test::TempDir;
namespace fs = std::filesystem;

// Every test gets a fresh TempDir through this fixture, so the relative names used below cannot
// collide across tests.
class ConversionQueueTest : public ::testing::Test {
 protected:
  // Checks that the libraries are present before any fixture is generated.
  void SetUp() override { mevolt::test::RequireLibraries(); }

  // Writes a sound file of ASeconds seconds at AName below the temporary folder and returns its
  // full path. Missing parent folders such as "shoot/day 1/deeper" are created first, so callers
  // can name nested paths directly.
  QString Sound(const std::string& AName, double ASeconds = 0.5) {
    fs::create_directories(fs::path(dir.file(AName)).parent_path());
    mevolt::test::MakeAudioOnly(dir.file(AName), ASeconds);
    return Q(dir.file(AName));
  }
  // Sound to sound: quick to convert.
  static TOptionSettings WavSettings() {
    TOptionSettings settings;
    settings.OutputFormat = OutputFormatPosition("WAV");
    return settings;
  }

  // The test's temporary folder. Every source, output and recovery file in these tests lives under
  // it.
  TempDir dir;
};

// The text file is skipped and only named in the notices. The video gets a .wav output because the
// batch format is WAV. The expected rows list a folder's own files before those of its subfolders,
// and the output path repeats the added folder's name, "shoot", below "out".
TEST_F(ConversionQueueTest, AFolderTreeAddsItsReadableFilesWithTheTreeMirroredBelowTheOutputFolder) {
  Sound("shoot/a.wav");
  Sound("shoot/day 1/b.wav");
  Sound("shoot/day 1/deeper/c.wav");
  // A video with sound is taken as a source too; only its sound can reach the WAV output.
  mevolt::test::MakeVideoAudio(dir.file("shoot/day 1/clip.mp4"), 0.5);
  std::ofstream(dir.file("shoot/notes.txt")) << "not media";
  // Only "out" is made here. The mirrored subfolders below it must appear during the run for the
  // existence checks to pass.
  fs::create_directories(dir.file("out"));
  QueueDriver driver;
  TOptionSettings settings = WavSettings();
  settings.OutPath = dir.file("out") + "/";
  driver.Queue().AddFolder(Q(dir.file("shoot")), settings);

  // On a wrong count the notices are printed, so the reason a file was dropped shows in the
  // failure.
  ASSERT_EQ(driver.Queue().Count(), 4) << driver.Notices().join(QLatin1Char('\n')).toStdString();
  struct {
    const char* Source;
    const char* Output;
  } const expected[] = {{"shoot/a.wav", "out/shoot/a_(new).wav"},
                        {"shoot/day 1/b.wav", "out/shoot/day 1/b_(new).wav"},
                        {"shoot/day 1/clip.mp4", "out/shoot/day 1/clip_(new).wav"},
                        {"shoot/day 1/deeper/c.wav", "out/shoot/day 1/deeper/c_(new).wav"}};
  for (int row = 0; row < 4; ++row) {
    SCOPED_TRACE(row);
    EXPECT_EQ(driver.Queue().Row(row).Source.FileName, Q(dir.file(expected[row].Source)));
    EXPECT_EQ(driver.Queue().Row(row).Output.FileName, dir.file(expected[row].Output));
    EXPECT_EQ(driver.Queue().Row(row).State, rsWaiting);
  }
  // The file the libraries cannot read is named in the log.
  EXPECT_TRUE(driver.Notices().join(QLatin1Char('\n')).contains(Q(dir.file("shoot/notes.txt"))));
  // One encoder task per readable file; the text file gets none.
  EXPECT_EQ(driver.Encoder().TasksCount(), 4);

  ASSERT_TRUE(driver.Run());
  for (int row = 0; row < 4; ++row) {
    EXPECT_EQ(driver.Queue().Row(row).State, rsFinished) << row;
    EXPECT_TRUE(fs::exists(dir.file(expected[row].Output))) << expected[row].Output;
  }
}

// The default settings act as the batch. Row 1 is then given settings of its own, and row 0 must
// be left exactly as the batch made it.
TEST_F(ConversionQueueTest, RowSettingsReachTheirOwnTasksAndTheBatchFileOnly) {
  const QString first = Sound("first.wav");
  const QString second = Sound("second.wav");
  QueueDriver driver;
  TOptionSettings batch;  // MP4 with the usual bit rates
  driver.Queue().AddFiles({first, second}, batch);
  ASSERT_EQ(driver.Queue().Count(), 2);

  TOptionSettings own = batch;
  own.OutputFormat = OutputFormatPosition("MKV");
  own.AudioBitRate = "96";
  own.AudioVolume = true;
  own.AudioVolumeText = "300";
  // The row index list selects which rows get the settings. Here only the second row changes, and
  // its output name and options are rebuilt from them.
  driver.Queue().SetRowSettings({1}, own);

  const TQueueRow& kept = driver.Queue().Row(0);
  const TQueueRow& changed = driver.Queue().Row(1);
  EXPECT_FALSE(kept.OwnSettings);
  EXPECT_TRUE(changed.OwnSettings);
  EXPECT_EQ(kept.Output.FileName, dir.file("first_(new).mp4"));
  EXPECT_EQ(changed.Output.FileName, dir.file("second_(new).mkv"));
  // The bit-rate text gets a "k" unit: the default gives "-b:a 128k", and "96" gives "-b:a 96k".
  // "-vol" appears only when AudioVolume is set.
  EXPECT_NE(kept.Output.Options.find("-b:a 128k"), std::string::npos) << kept.Output.Options;
  EXPECT_EQ(kept.Output.Options.find("-vol"), std::string::npos) << kept.Output.Options;
  EXPECT_NE(changed.Output.Options.find("-b:a 96k"), std::string::npos) << changed.Output.Options;
  EXPECT_NE(changed.Output.Options.find("-vol 300"), std::string::npos) << changed.Output.Options;
  // The row's task was built again, not added beside the old one.
  EXPECT_EQ(driver.Encoder().TasksCount(), 2);

  // The batch file carries each row's own options.
  const std::string text = BatchFileText(driver.Queue().BatchLines());
  // The batch lines come from each row's own options, so both bit rates appear in one file.
  EXPECT_NE(text.find("-b:a 96k"), std::string::npos) << text;
  EXPECT_NE(text.find("-b:a 128k"), std::string::npos) << text;
  EXPECT_NE(text.find("second_(new).mkv"), std::string::npos) << text;

  // The table shows which row has settings of its own, and its format.
  TQueueTableModel model(driver.Queue());
  // The settings column is empty for rows using the batch settings. Its tooltip carries the row's
  // option text.
  EXPECT_TRUE(model.index(0, TQueueTableModel::colSettings).data().toString().isEmpty());
  EXPECT_FALSE(model.index(1, TQueueTableModel::colSettings).data().toString().isEmpty());
  EXPECT_EQ(model.index(1, TQueueTableModel::colFormat).data().toString(), QStringLiteral("MKV"));
  EXPECT_TRUE(model.index(1, TQueueTableModel::colSettings).data(Qt::ToolTipRole).toString().contains(
      QStringLiteral("-b:a 96k")));

  // The thumbnail's place beside the file name, filled by source name.
  EXPECT_FALSE(model.index(0, TQueueTableModel::colFile).data(Qt::DecorationRole).isValid());
  // A 16 by 9 red image, compared whole below.
  QImage picture(16, 9, QImage::Format_RGB32);
  picture.fill(Qt::red);
  // The thumbnail is matched by source path, so only the row converting "second" shows it. The
  // model was built before this call and still shows the new image.
  driver.Queue().SetThumbnail(second, picture);
  EXPECT_FALSE(model.index(0, TQueueTableModel::colFile).data(Qt::DecorationRole).isValid());
  EXPECT_EQ(model.index(1, TQueueTableModel::colFile).data(Qt::DecorationRole).value<QImage>(), picture);
}

// The loudness pass belongs to a row's settings: given to one row, that row
// is measured and brought to the target, the other keeps its level.
TEST_F(ConversionQueueTest, LoudnessGivenToOneRowIsMeasuredAndReachedForThatRowOnly) {
  // Both files are made the same, a 2 second tone at the same level. Only the row settings differ.
  QStringList files;
  for (const char* name : {"quiet.wav", "kept.wav"}) {
    mevolt::test::FixtureSpec spec{.path = dir.file(name), .duration = 2.0};
    spec.audio = {{.amplitude = mevolt::test::ToneAmplitude(-35.0)}};
    mevolt::test::MakeFixture(spec);
    files << Q(spec.path);
  }
  QueueDriver driver;
  // Sound for an MP4: the file's level is read back from the coded sound.
  const TOptionSettings batch;
  // The batch has no loudness pass, so "kept" must come out at its original level.
  driver.Queue().AddFiles(files, batch);
  ASSERT_EQ(driver.Queue().Count(), 2);
  TOptionSettings louder = batch;
  louder.Loudness = true;
  louder.LoudnessTarget = -20.0;
  // Measuring happens when the settings are given, not at run time: exactly one measuring notice
  // names quiet.wav.
  driver.Queue().SetRowSettings({0}, louder);
  EXPECT_EQ(driver.Notices().filter(QStringLiteral("***正在测量响度: quiet.wav")).size(), 1)
      << driver.Notices().join(QLatin1Char('\n')).toStdString();
  // The measured value is held only on the row that asked for it.
  ASSERT_TRUE(driver.Queue().Row(0).Loudness.has_value());
  EXPECT_FALSE(driver.Queue().Row(1).Loudness.has_value());

  ASSERT_TRUE(driver.Run());
  // The target is met within 1 unit. The other file stays near -35.
  EXPECT_NEAR(mevolt::test::ProbeLoudness(dir.file("quiet_(new).mp4")).integrated, -20.0, 1.0);
  EXPECT_NEAR(mevolt::test::ProbeLoudness(dir.file("kept_(new).mp4")).integrated, -35.0, 1.0);
}

// Each way of reordering, and the order the tasks then run in.
TEST_F(ConversionQueueTest, ANewOrderIsTheOrderTheTasksRunIn) {
  // A named reordering and the file order it must produce, in both the table and the run.
  struct TCase {
    const char* Name;
    std::function<void(TConversionQueue&, TQueueTableModel&)> Move;
    QStringList Order;
  };
  const TCase cases[] = {
      {"last to the top", [](TConversionQueue& AQueue, TQueueTableModel&) { AQueue.MoveRow(2, 0); },
       {QStringLiteral("c.wav"), QStringLiteral("a.wav"), QStringLiteral("b.wav")}},
      {"first down one", [](TConversionQueue& AQueue, TQueueTableModel&) { AQueue.MoveRow(0, 1); },
       {QStringLiteral("b.wav"), QStringLiteral("a.wav"), QStringLiteral("c.wav")}},
      {"two rows dragged below the last",
       [](TConversionQueue&, TQueueTableModel& AModel) {
         // The two indexes are on rows 0 and 1 in different columns, so both rows move. The caller
         // owns the returned mime data, hence the unique_ptr.
         std::unique_ptr<QMimeData> data(AModel.mimeData({AModel.index(0, 0), AModel.index(1, 3)}));
         // Dropping at row 3 of 3 places the rows after the last. The order goes from a, b, c to
         // c, a, b.
         ASSERT_TRUE(AModel.dropMimeData(data.get(), Qt::MoveAction, 3, 0, QModelIndex()));
       },
       {QStringLiteral("c.wav"), QStringLiteral("a.wav"), QStringLiteral("b.wav")}},
      {"one dragged onto the first",
       [](TConversionQueue&, TQueueTableModel& AModel) {
         std::unique_ptr<QMimeData> data(AModel.mimeData({AModel.index(2, 0)}));
         // Row and column -1 with a parent index mean a drop onto row 0. The dragged row lands
         // above it.
         ASSERT_TRUE(AModel.dropMimeData(data.get(), Qt::MoveAction, -1, -1, AModel.index(0, 0)));
       },
       {QStringLiteral("c.wav"), QStringLiteral("a.wav"), QStringLiteral("b.wav")}},
  };
  // The files are made once and shared. Each case below starts a fresh driver and model, so moves
  // do not pile up.
  const QStringList files = {Sound("a.wav"), Sound("b.wav"), Sound("c.wav")};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    QueueDriver driver;
    // The model exists before the rows are added, so it must follow additions made after it.
    TQueueTableModel model(driver.Queue());
    driver.Queue().AddFiles(files, WavSettings());
    c.Move(driver.Queue(), model);
    QStringList shown;
    // Column 0 shows the bare file name, which is why it is compared with "c.wav" and not a path.
    for (int row = 0; row < model.rowCount(); ++row) shown << model.index(row, 0).data().toString();
    EXPECT_EQ(shown, c.Order);
    ASSERT_TRUE(driver.Run());
    QStringList started;
    // Started gives full paths; only the names are compared.
    for (const QString& name : driver.Started()) started << QFileInfo(name).fileName();
    EXPECT_EQ(started, c.Order);
    EXPECT_EQ(driver.Ended().size(), 3);
  }
}

TEST_F(ConversionQueueTest, RemovedRowsTakeTheirTasksAndGiveTheirOutputNamesBack) {
  const QString same = Sound("same.wav");
  QueueDriver driver;
  // One source added three times gets three different output names: "same_(new)", "same_(new_1)"
  // and "same_(new_2)".
  driver.Queue().AddFiles({same, same, same}, WavSettings());
  ASSERT_EQ(driver.Queue().Count(), 3);
  // One file added three times gets three outputs.
  EXPECT_EQ(driver.Queue().Row(0).Output.FileName, dir.file("same_(new).wav"));
  EXPECT_EQ(driver.Queue().Row(1).Output.FileName, dir.file("same_(new_1).wav"));
  EXPECT_EQ(driver.Queue().Row(2).Output.FileName, dir.file("same_(new_2).wav"));

  // Indexes are given out of order and refer to rows as they were before any removal.
  ASSERT_TRUE(driver.Queue().RemoveRows({2, 0}));
  ASSERT_EQ(driver.Queue().Count(), 1);
  // The remaining row keeps its own name and does not take the freed "same_(new)".
  EXPECT_EQ(driver.Queue().Row(0).Output.FileName, dir.file("same_(new_1).wav"));
  // Removing rows removed their tasks too.
  EXPECT_EQ(driver.Encoder().TasksCount(), 1);
  // The first name is free again.
  driver.Queue().AddFiles({same}, WavSettings());
  // The lowest freed name is handed out again, to the newly added row 1.
  EXPECT_EQ(driver.Queue().Row(1).Output.FileName, dir.file("same_(new).wav"));

  ASSERT_TRUE(driver.Run());
  EXPECT_EQ(driver.Queue().Row(0).State, rsFinished);
  EXPECT_EQ(driver.Queue().Row(1).State, rsFinished);
  // The removed row's output is never written.
  EXPECT_FALSE(fs::exists(dir.file("same_(new_2).wav")));
}

TEST_F(ConversionQueueTest, RetryRunsTheFailedRowsOnlyAndAFinishedListKeepsNothingToRestore) {
  const QString good = Sound("good.wav");
  const QString blocked = Sound("blocked.wav");
  // The second row's output folder is taken by a file: it cannot be written.
  std::ofstream(dir.file("taken")) << "a file";
  // Row 1 is sent into "taken". Since that is a plain file, the folder cannot be created and the
  // row fails, while row 0 still finishes.
  QueueDriver driver;
  driver.Queue().SetRecoveryFile(Q(dir.file("queue.json")));
  driver.Queue().AddFiles({good, blocked}, WavSettings());
  TOptionSettings elsewhere = WavSettings();
  elsewhere.OutPath = dir.file("taken") + "/";
  driver.Queue().SetRowSettings({1}, elsewhere);
  ASSERT_TRUE(driver.Run());
  EXPECT_EQ(driver.Queue().Row(0).State, rsFinished);
  EXPECT_EQ(driver.Queue().Row(1).State, rsFailed);
  // The failure text names the folder that could not be written.
  EXPECT_TRUE(driver.Queue().Row(1).ProgressText.contains(Q(dir.file("taken"))))
      << driver.Queue().Row(1).ProgressText.toStdString();
  EXPECT_EQ(driver.Queue().FailedCount(), 1);
  // The recovery list is written some time after the run, so it is polled for up to 5 seconds.
  ASSERT_TRUE(WaitUntil([&] { return fs::exists(dir.file("queue.json")); }, std::chrono::seconds(5)));

  // The good output's time is kept to prove the retry does not write it again.
  const auto written = fs::last_write_time(dir.file("good_(new).wav"));
  // With the file gone the folder can be created, so the retried row can now succeed.
  fs::remove(dir.file("taken"));
  EXPECT_EQ(driver.Queue().RetryFailed(), 1);
  ASSERT_TRUE(driver.Run());
  // Only the failed row ran again.
  EXPECT_EQ(driver.Ended(), QStringList{blocked});
  EXPECT_EQ(driver.Queue().Row(1).State, rsFinished);
  EXPECT_TRUE(fs::exists(dir.file("taken/blocked_(new).wav")));
  EXPECT_EQ(fs::last_write_time(dir.file("good_(new).wav")), written);
  // Nothing is left to do: nothing is kept to restore.
  ASSERT_TRUE(WaitUntil([&] { return !fs::exists(dir.file("queue.json")); }, std::chrono::seconds(5)));
  // Once every row has finished, the list file is removed and reading it back gives 0 rows.
  EXPECT_EQ(TConversionQueue::RecoveryRows(Q(dir.file("queue.json"))), 0);
}

TEST(QueueCellTextTest, DurationsAndSizesAreWrittenForPeople) {
  const struct {
    int64_t Value;
    const char* Duration;
    const char* Size;
  } cases[] = {{819200, "0:00:00.8", "800.0 KB"},
               // A duration the file does not tell, in the window's words.
               {-1, "未知", "0.0 KB"},
               {3723450000, "1:02:03.5", "3.47 GB"},
               {59960000, "0:01:00.0", "57.2 MB"}};
  for (const auto& c : cases) {
    // -1 is shown as the unknown-duration text and as a size of 0.0 KB.
    EXPECT_EQ(DurationCellText(c.Value), QString::fromUtf8(c.Duration)) << c.Value;
    EXPECT_EQ(SizeCellText(c.Value), QString::fromUtf8(c.Size)) << c.Value;
  }
}

}  // namespace
}  // namespace quorvane::test
