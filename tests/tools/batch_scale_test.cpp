// mevolt-convert --batch with many tasks: every line of a long batch becomes
// a whole output and is counted, and a run killed in the middle of many
// short tasks resumes from its journal, none of the tasks it told as
// finished running again. The speed of such batches is measured by
// bench/batch/scale.sh, not here.
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "support/fixture_generator.h"
#include "support/test_env.h"
#include "tools/tool_run.h"

namespace mevolt::test {
namespace {

namespace fs = std::filesystem;

class BatchScaleTest : public ::testing::Test {
 protected:
  void SetUp() override { RequireLibraries(); }

  // ACount copies of a fifth of a second of sound, and the batch file that
  // copies each into out/; the names of the outputs.
  std::vector<std::string> MakeBatch(int ACount) {
    fs::create_directories(dir.file("in"));
    fs::create_directories(dir.file("out"));
    MakeAudioOnly(dir.file("tiny.wav"), 0.2, 8000);
    std::ofstream batch(dir.file("batch.txt"));
    std::vector<std::string> outputs;
    for (int i = 0; i < ACount; i++) {
      char name[32];
      std::snprintf(name, sizeof name, "t%04d.wav", i);
      fs::copy_file(dir.file("tiny.wav"), dir.file(std::string("in/") + name));
      batch << "-i in/" << name << " -O \"-c copy\" -o out/" << name << "\n";
      outputs.push_back(name);
    }
    return outputs;
  }

  TempDir dir;
};

TEST_F(BatchScaleTest, ABatchOfTwoThousandLinesWritesEveryOutputAndItsSummaryCountsThem) {
  const std::vector<std::string> outputs = MakeBatch(2000);
  const std::string batch = dir.file("batch.txt");
  const TToolResult r = RunTool("-j 2 --batch " + Quoted(batch));
  EXPECT_EQ(r.status, 0) << r.output.substr(0, 4000);
  EXPECT_NE(r.output.find("batch summary: 2000 finished, 0 failed, 0 skipped, 0 stopped"), std::string::npos)
      << r.output.substr(r.output.size() > 4000 ? r.output.size() - 4000 : 0);
  EXPECT_EQ(CountOf(r.output, ": finished\n"), 2000);
  EXPECT_NE(r.output.find("batch: 2000 of 2000 tasks done, time left 00:00:00"), std::string::npos);
  // Every output under its final name, nothing else: no temporary file left.
  EXPECT_EQ(FolderNames(dir.file("out")), outputs);
  for (size_t i = 0; i < outputs.size(); i += 199) {
    const FileSummary out = ProbeFile(dir.file("out/" + outputs[i]), true);
    EXPECT_NEAR(out.duration, 0.2, 0.02) << outputs[i];
  }
  EXPECT_EQ(FolderNames(batch + ".state").size(), 2000u);

  // The journal knows every task: a resumed run has nothing left to do.
  const TToolResult again = RunTool("-j 2 --resume --batch " + Quoted(batch));
  EXPECT_EQ(again.status, 0);
  EXPECT_NE(again.output.find("batch summary: 0 finished, 0 failed, 2000 skipped, 0 stopped"), std::string::npos)
      << again.output.substr(0, 4000);
}

TEST_F(BatchScaleTest, ARunKilledAmongManyShortTasksResumesWithoutRunningAFinishedOneAgain) {
  const std::vector<std::string> outputs = MakeBatch(400);
  const std::string batch = dir.file("batch.txt");
  const std::string log = dir.file("log.txt");
  const pid_t pid = StartTool({"-j", "2", "--batch", batch}, log);
  ASSERT_GT(pid, 0);
  for (int i = 0; i < 2400 && CountOf(ReadText(log), ": finished\n") < 50; i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  // A task told as finished was in the journal before it was told.
  const std::string before = ReadText(log);
  const int told = CountOf(before, ": finished\n");
  ASSERT_GE(told, 50) << before.substr(0, 4000);
  for (const std::string& name : FolderNames(dir.file("out")))
    if (name[0] != '.') EXPECT_NEAR(ProbeFile(dir.file("out/" + name)).duration, 0.2, 0.02) << name;

  const TToolResult r = RunTool("-j 2 --resume --batch " + Quoted(batch));
  EXPECT_EQ(r.status, 0) << r.output.substr(0, 4000);
  int finished = -1, skipped = -1;
  const size_t summary = r.output.find("batch summary: ");
  ASSERT_NE(summary, std::string::npos) << r.output.substr(0, 4000);
  ASSERT_EQ(std::sscanf(r.output.c_str() + summary, "batch summary: %d finished, 0 failed, %d skipped, 0 stopped",
                        &finished, &skipped),
            2)
      << r.output.substr(summary);
  EXPECT_EQ(finished + skipped, 400);
  EXPECT_GE(skipped, told);
  EXPECT_EQ(CountOf(r.output, ": finished\n"), finished);
  // Every output whole under its final name; what the killed run was
  // writing went with the next run.
  EXPECT_EQ(FolderNames(dir.file("out")), outputs);
  for (size_t i = 0; i < outputs.size(); i += 37)
    EXPECT_NEAR(ProbeFile(dir.file("out/" + outputs[i]), true).duration, 0.2, 0.02) << outputs[i];
}

TEST_F(BatchScaleTest, WithOneJobTheFilesOfAFolderRunInTheirOrderWhateverTheirLengths) {
  fs::create_directories(dir.file("in"));
  MakeAudioOnly(dir.file("in/a.wav"), 0.4, 8000);
  MakeAudioOnly(dir.file("in/b.wav"), 0.2, 8000);
  MakeAudioOnly(dir.file("in/c.wav"), 1.0, 8000);
  // Read at their own pace: the first still runs while the others are read.
  const TToolResult r =
      RunTool("-j 1 --batch-dir " + Quoted(dir.file("in")) + " " + Quoted(dir.file("out")) + " -I -re -O \"-c copy\"");
  EXPECT_EQ(r.status, 0) << r.output;
  const size_t first = r.output.find("task 1: finished"), second = r.output.find("task 2: finished"),
               third = r.output.find("task 3: finished");
  ASSERT_NE(third, std::string::npos) << r.output;
  EXPECT_LT(first, second) << r.output;
  EXPECT_LT(second, third) << r.output;
}

}  // namespace
}  // namespace mevolt::test
