// mevolt-convert --slurm on a Slurm cluster of this machine alone, started
// by the suite's set-up and stopped at its end.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "support/fixture_generator.h"
#include "tools/tool_run.h"

namespace mevolt::test {
namespace {

namespace fs = std::filesystem;

// Fixture for the Slurm tests: one TLocalSlurm is shared by every test in the suite.
// SetUpTestSuite starts it once before the first test, and TearDownTestSuite stops it after the
// last.
class SlurmTest : public ::testing::Test {
 protected:
  // When the cluster cannot start, Start records a reason instead of failing, so each test skips
  // rather than failing.
  static void SetUpTestSuite() { cluster.Start(MEVOLT_SLURM_SCRIPT, "", "single-node cluster"); }
  static void TearDownTestSuite() { cluster.Stop(); }
  void SetUp() override {
    // The cluster check comes before RequireLibraries, so a missing cluster is what the skip
    // message reports.
    if (!cluster.Running()) GTEST_SKIP() << cluster.SkipReason();
    RequireLibraries();
  }

  // Being static inline, this is a single object defined in the class, and it outlives each test.
  static inline TLocalSlurm cluster;
};

TEST_F(SlurmTest, TheSixTaskBatchGivesTheSameResultsThroughTheCluster) {
  TBatchFolder folder;
  const std::string batch = folder.Write(SixTasks);
  // With -j 4, the six tasks are submitted as one array of elements 0 to 5, and "%4" limits how
  // many of them run at once to four.
  const TToolResult r = RunTool("--slurm --slurm-args '--time=5' -j 4 --batch " + Quoted(batch));
  // The status is 1 because task 3, the third line that is neither blank nor a comment
  // (broken.mp4), fails while the other five finish.
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_NE(r.output.find("elements 0-5%4"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("task 3: error: " + folder.In("broken.mp4")), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("batch summary: 5 finished, 1 failed, 0 skipped"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("batch: 6 of 6 tasks done"), std::string::npos) << r.output;
  // SixTaskOutputs has only five entries, since the broken task writes nothing. Each duration may
  // differ from the expected one by 0.15 s.
  for (const TExpectedOutput& o : SixTaskOutputs)
    EXPECT_NEAR(ProbeFile(folder.Out(o.name), true).duration, o.seconds, 0.15) << o.name;
  // Each element's log, in the state folder.
  for (int i = 0; i < 6; i++) {
    char name[32];
    // The logs are named by zero-based element: task-00000.log to task-00005.log. The tasks in the
    // output are numbered from 1.
    std::snprintf(name, sizeof(name), "/task-%05d.log", i);
    EXPECT_NE(ReadText(batch + ".state" + name).find("batch summary"), std::string::npos) << name;
  }
}

TEST_F(SlurmTest, TheElementsReadThePresetFilesOfTheSubmittingCommand) {
  TBatchFolder folder;
  const std::string preset = folder.Write(
      R"({"format_version": 1, "name": "voice", "container": {"format": "ipod", "extension": "m4a"},
          "audio": {"codec": "aac", "bit_rate_kbps": 48}})",
      "voice.json");
  const std::string batch = folder.Write("-i in/tone.wav --preset voice -o out/voice\n");
  const TToolResult r = RunTool("--slurm --preset-file " + Quoted(preset) + " --batch " + Quoted(batch));
  // If the status is wrong, element 0's log is printed too, because the failure happened inside
  // the cluster job.
  EXPECT_EQ(r.status, 0) << r.output << ReadText(batch + ".state/task-00000.log");
  EXPECT_EQ(ProbeFile(folder.Out("voice.m4a")).Stream(AVMEDIA_TYPE_AUDIO).codec, "aac");
}

TEST_F(SlurmTest, AResumedBatchSubmitsOnlyTheTasksACancelLeftUnfinished) {
  TBatchFolder folder;
  const std::string batch = folder.Write(FourRealTimeCopies);
  const std::string log = folder.dir.file("log.txt");
  // The tool runs in the background with its output in log. Because of -j 1, the four real-time
  // copies of about 2 s each run one after another.
  const pid_t pid = StartTool({"--slurm", "-j", "1", "--batch", batch}, log);
  ASSERT_GT(pid, 0);
  // The loop polls for up to 1200 × 25 ms = 30 s, until task 2 has finished.
  for (int i = 0; i < 1200 && ReadText(log).find("task 2: finished") == std::string::npos; i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  kill(pid, SIGINT);
  int raw = 0;
  waitpid(pid, &raw, 0);
  const std::string first = ReadText(log);
  ASSERT_TRUE(WIFEXITED(raw)) << first;
  EXPECT_EQ(WEXITSTATUS(raw), 1) << first;
  EXPECT_NE(first.find("slurm: cancelling job array"), std::string::npos) << first;
  // The two tasks stopped by the cancel are tasks 3 and 4.
  EXPECT_NE(first.find("batch summary: 2 finished, 0 failed, 0 skipped, 2 stopped"), std::string::npos) << first;
  // The interrupted task must leave no partial output behind.
  EXPECT_FALSE(fs::exists(folder.Out("3.mkv"))) << first;

  const TToolResult r = RunTool("--slurm --resume --batch " + Quoted(batch));
  EXPECT_EQ(r.status, 0) << r.output;
  // Elements 2-3 are zero-based, so they are tasks 3 and 4. The two finished tasks count as
  // skipped.
  EXPECT_NE(r.output.find("elements 2-3;"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("batch summary: 2 finished, 0 failed, 2 skipped"), std::string::npos) << r.output;
  for (const char* name : {"1.mkv", "2.mkv", "3.mkv", "4.mkv"})
    EXPECT_NEAR(ProbeFile(folder.Out(name), true).duration, 2.0, 0.1) << name;
}

}  // namespace
}  // namespace mevolt::test
