// The list kept on disk survives a process killed outright: a child process
// holds a queue with a finished row and rows still waiting, is killed with
// SIGKILL, and the list is read back here.
#include <gtest/gtest.h>

#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <csignal>
#include <filesystem>
#include <fstream>

#include "app_queue/queue_test_support.h"
#include "support/fixture_generator.h"

namespace quorvane::test {
namespace {

using mevolt::test::TempDir;
namespace fs = std::filesystem;

// Set for the child process: the folder its files and its list are in.
constexpr const char* kChildFolder = "QUORVANE_QUEUE_CHILD";

TOptionSettings WavSettings() {
  TOptionSettings settings;
  settings.OutputFormat = OutputFormatPosition("WAV");
  return settings;
}

// Run only as the child of the test below: converts one file, adds two more
// (one with settings of its own), says so and waits to be killed.
TEST(QueueRecoveryChild, HoldsAQueueUntilKilled) {
  const QString folder = qEnvironmentVariable(kChildFolder);
  if (folder.isEmpty()) GTEST_SKIP() << "runs only as the child process of the recovery test";
  mevolt::test::RequireLibraries();
  QueueDriver driver;
  driver.Queue().SetRecoveryFile(folder + QStringLiteral("/queue.json"));
  driver.Queue().AddFiles({folder + QStringLiteral("/done.wav")}, WavSettings());
  ASSERT_TRUE(driver.Run());
  ASSERT_EQ(driver.Queue().Row(0).State, rsFinished);
  driver.Queue().AddFiles({folder + QStringLiteral("/waiting.wav"), folder + QStringLiteral("/own.wav")}, WavSettings());
  TOptionSettings own = WavSettings();
  own.AudioSampleRate = 2;  // 11025
  driver.Queue().SetRowSettings({2}, own);
  // The list is written once the event loop has run.
  WaitUntil([] { return false; }, std::chrono::milliseconds(100));
  std::printf("READY\n");
  std::fflush(stdout);
  WaitUntil([] { return false; }, std::chrono::seconds(60));
  FAIL() << "not killed";
}

TEST(QueueRecoveryTest, AKilledProcessesListComesBackWithItsFinishedRowsNotRunAgain) {
  mevolt::test::RequireLibraries();
  TempDir dir;
  for (const char* name : {"done.wav", "waiting.wav", "own.wav"}) mevolt::test::MakeAudioOnly(dir.file(name), 0.5);
  QProcess child;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QString::fromLatin1(kChildFolder), Q(dir.path().string()));
  child.setProcessEnvironment(environment);
  child.start(QCoreApplication::applicationFilePath(),
              {QStringLiteral("--gtest_filter=QueueRecoveryChild.HoldsAQueueUntilKilled")});
  ASSERT_TRUE(child.waitForStarted());
  QByteArray output;
  ASSERT_TRUE(WaitUntil([&] {
    output += child.readAllStandardOutput();
    return output.contains("READY") || child.state() == QProcess::NotRunning;
  }));
  ASSERT_TRUE(output.contains("READY")) << output.toStdString() << child.readAllStandardError().toStdString();
  ::kill(static_cast<pid_t>(child.processId()), SIGKILL);
  ASSERT_TRUE(child.waitForFinished(10000));
  EXPECT_EQ(child.exitStatus(), QProcess::CrashExit);

  const QString list = Q(dir.file("queue.json"));
  ASSERT_EQ(TConversionQueue::RecoveryRows(list), 3);
  const auto written = fs::last_write_time(dir.file("done_(new).wav"));
  QueueDriver driver;
  ASSERT_EQ(driver.Queue().Restore(list), 3);
  const TConversionQueue& queue = driver.Queue();
  EXPECT_EQ(queue.Row(0).State, rsFinished);
  EXPECT_EQ(queue.Row(1).State, rsWaiting);
  EXPECT_EQ(queue.Row(2).State, rsWaiting);
  EXPECT_FALSE(queue.Row(1).OwnSettings);
  EXPECT_TRUE(queue.Row(2).OwnSettings);
  EXPECT_EQ(queue.Row(2).Settings.AudioSampleRate, 2);
  EXPECT_NE(queue.Row(2).Output.Options.find("-ar 11025"), std::string::npos) << queue.Row(2).Output.Options;

  ASSERT_TRUE(driver.Run());
  EXPECT_EQ(driver.Started(), (QStringList{Q(dir.file("waiting.wav")), Q(dir.file("own.wav"))}));
  EXPECT_EQ(driver.Ended().size(), 2);
  for (int row = 0; row < 3; ++row) EXPECT_EQ(queue.Row(row).State, rsFinished) << row;
  EXPECT_EQ(fs::last_write_time(dir.file("done_(new).wav")), written);
  EXPECT_EQ(mevolt::test::ProbeFile(dir.file("own_(new).wav")).Stream(AVMEDIA_TYPE_AUDIO).sample_rate, 11025);
}

// A finished output that changed since (or went) is made again.
TEST(QueueRecoveryTest, AFinishedRowWhoseOutputChangedWaitsAgain) {
  mevolt::test::RequireLibraries();
  TempDir dir;
  mevolt::test::MakeAudioOnly(dir.file("a.wav"), 0.5);
  mevolt::test::MakeAudioOnly(dir.file("b.wav"), 0.5);
  const QString list = Q(dir.file("queue.json"));
  {
    QueueDriver driver;
    driver.Queue().SetRecoveryFile(list);
    driver.Queue().AddFiles({Q(dir.file("a.wav")), Q(dir.file("b.wav"))}, WavSettings());
    ASSERT_TRUE(driver.Run());
    // One more row keeps the list worth restoring.
    driver.Queue().AddFiles({Q(dir.file("a.wav"))}, WavSettings());
    ASSERT_TRUE(driver.Queue().SaveRecovery());
  }
  std::ofstream(dir.file("a_(new).wav"), std::ios::app) << "x";
  fs::remove(dir.file("b_(new).wav"));
  QueueDriver driver;
  ASSERT_EQ(driver.Queue().Restore(list), 3);
  EXPECT_EQ(driver.Queue().Row(0).State, rsWaiting);
  EXPECT_EQ(driver.Queue().Row(1).State, rsWaiting);
  EXPECT_EQ(driver.Queue().Row(2).State, rsWaiting);
}

}  // namespace
}  // namespace quorvane::test
