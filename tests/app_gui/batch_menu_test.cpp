// The pop-up menu's entry that saves the file list as a batch file, read
// back by mevolt-convert's batch reader and run by mevolt-convert.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <QAction>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "app/form_controls.h"
#include "app/option_builder.h"
#include "app/option_form.h"
#include "app_gui/window_fixture.h"
#include "batch/batch_file.h"
#include "mevolt/encoder/task.h"
#include "support/fixture_generator.h"
#include "support/test_env.h"
#include "support/tool_run.h"

namespace quorvane::test {
namespace {

TEST(BatchMenuTest, TheSavedListReadsBackWithItsFilesAndOptionTextsAndRuns) {
  mevolt::test::RequireLibraries();
  mevolt::test::TempDir dir;
  // Names a batch line has to quote.
  const std::string clip = dir.file("my \"best\" clip.mp4");
  const std::string sound = dir.file("it's a #1 sound.wav");
  mevolt::test::MakeVideoAudio(clip, 1.0);
  mevolt::test::MakeAudioOnly(sound, 1.0);
  WindowDriver driver;
  EXPECT_FALSE(driver.MenuEnabled("mnuSaveBatch")) << "nothing to save in an empty list";
  driver.Window().AddFiles({QString::fromStdString(clip), QString::fromStdString(sound)});
  ASSERT_EQ(driver.Rows(), 2);

  const std::string batch = dir.file("list.txt");
  driver.Window().SetChooseBatchFile([&batch] { return QString::fromStdString(batch); });
  ASSERT_TRUE(driver.MenuEnabled("mnuSaveBatch"));
  QAction* entry = driver.Window().findChild<QAction*>(QStringLiteral("mnuSaveBatch"));
  EXPECT_EQ(entry->text(), QStringLiteral("保存为批处理文件…"));
  entry->trigger();

  std::vector<mevolt::tools::TTaskSpec> tasks;
  std::string message;
  ASSERT_TRUE(mevolt::tools::ReadBatchFile(batch, tasks, message)) << message;
  ASSERT_EQ(tasks.size(), 2u);
  const mevolt::TZADidaror& encoder = driver.Window().Encoder();
  for (int t = 0; t < 2; t++) {
    SCOPED_TRACE(t);
    const mevolt::TFFmpeg* task = encoder.Tasks(t);
    ASSERT_EQ(tasks[t].inputs.size(), 1u);
    EXPECT_EQ(tasks[t].inputs[0].second, t == 0 ? clip : sound);
    EXPECT_EQ(tasks[t].inputs[0].first, task->InputOptions(0)->Options);
    EXPECT_EQ(tasks[t].output, task->OutputOptions(0)->FileName);
    // Led by "-n": like the window, the batch never writes over a file that
    // appeared meanwhile.
    EXPECT_EQ(tasks[t].output_options, " -n" + task->OutputOptions(0)->Options);
  }

  // mevolt-convert makes the same outputs from it.
  for (const auto& task : tasks) std::filesystem::remove(task.output);
  const int raw = std::system((mevolt::test::ToolPath() + " --batch '" + batch + "' > /dev/null 2>&1").c_str());
  EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0);
  for (const auto& task : tasks)
    EXPECT_NEAR(mevolt::test::ProbeFile(task.output).duration, 1.0, 0.15) << task.output;
}

// Saved after the batch has run (the tasks are spent by then), the list
// still holds every file's input, options and output, and a file that could
// not be converted is a comment that says why: the file runs as it is.
TEST(BatchMenuTest, AListSavedAfterARunStillConverts) {
  mevolt::test::RequireLibraries();
  mevolt::test::TempDir dir;
  const std::string clip = dir.file("clip.mp4");
  const std::string sound = dir.file("sound.wav");
  const std::string silent = dir.file("silent.mp4");
  mevolt::test::MakeVideoAudio(clip, 1.0);
  mevolt::test::MakeAudioOnly(sound, 1.0);
  mevolt::test::MakeVideoOnly(silent, 1.0);
  // MP3: the video without sound cannot be converted.
  WindowDriver driver([](TfrmOption& ADialog) {
    ADialog.findChild<TRadioGroup*>(QStringLiteral("grpFormats"))->SetItemIndex(OutputFormatPosition("MP3"));
  });
  driver.Window().AddFiles({QString::fromStdString(clip), QString::fromStdString(silent),
                            QString::fromStdString(sound)});
  ASSERT_EQ(driver.Rows(), 3);
  driver.ButtonNamed("btnStart").click();
  ASSERT_TRUE(driver.WaitForBatchEnd()) << driver.Log().toStdString();

  const std::string batch = dir.file("after.txt");
  driver.Window().SetChooseBatchFile([&batch] { return QString::fromStdString(batch); });
  driver.Window().findChild<QAction*>(QStringLiteral("mnuSaveBatch"))->trigger();
  std::vector<mevolt::tools::TTaskSpec> tasks;
  std::string message;
  ASSERT_TRUE(mevolt::tools::ReadBatchFile(batch, tasks, message)) << message;
  ASSERT_EQ(tasks.size(), 2u);
  EXPECT_EQ(tasks[0].inputs.at(0).second, clip);
  EXPECT_EQ(tasks[1].inputs.at(0).second, sound);
  std::ifstream text(batch);
  const std::string saved((std::istreambuf_iterator<char>(text)), std::istreambuf_iterator<char>());
  EXPECT_NE(saved.find("# silent.mp4 "), std::string::npos) << saved;
  // Its first line says what it is in the window's language.
  EXPECT_EQ(saved.rfind("# Quorvane 的文件列表; 用 mevolt-convert [-j N] --batch 文件名 运行这个列表\n", 0), 0u) << saved;

  for (const auto& task : tasks) std::filesystem::remove(task.output);
  const int raw = std::system((mevolt::test::ToolPath() + " --batch '" + batch + "' > /dev/null 2>&1").c_str());
  EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0);
  for (const auto& task : tasks)
    EXPECT_NEAR(mevolt::test::ProbeFile(task.output).duration, 1.0, 0.15) << task.output;
}

}  // namespace
}  // namespace quorvane::test
