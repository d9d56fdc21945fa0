// mevolt-convert --batch: batch files refused line by line, five good
// outputs beside a broken input, a batch killed and resumed, longest first.
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "support/fixture_generator.h"
#include "support/test_env.h"
#include "tools/tool_run.h"

namespace mevolt::test {
namespace {

namespace fs = std::filesystem;

class BatchTest : public ::testing::Test {
 protected:
  void SetUp() override { RequireLibraries(); }
};

struct TBadLine {
  const char* line;
  const char* message;
};

TEST_F(BatchTest, ALineThatDoesNotParseIsNamedAndNothingRuns) {
  const TBadLine cases[] = {
      {"-i in/clip.mp4 -O \"-c copy -o out/x.mkv", "the quote \" is not closed"},
      {"-i in/clip.mp4 -x 3 -o out/x.mkv", "unknown option '-x'"},
      {"-O \"-c copy\" -o out/x.mkv", "an output without an input (-i)"},
      {"-i in/clip.mp4 -O \"-c copy\"", "no output (-o)"},
      {"-i in/clip.mp4 -o out/x.mkv -i in/tone.wav -o out/y.flac", "'-i' after the output: one task per line"},
      {"-i in/clip.mp4 -o out/x.mkv -I", "-I needs a value"},
      {"-i in/clip.mp4 -O \"-c copy\" -O -an -o out/x.mkv", "a second -O for the task"},
      {"-I -re -I -an -i in/clip.mp4 -o out/x.mkv", "-I \"-re\" is not followed by the -i it applies to"},
  };
  TBatchFolder folder;
  for (const TBadLine& c : cases) {
    SCOPED_TRACE(c.line);
    // The six tasks with the bad line as line 6, after the broken input's task.
    std::string text = SixTasks;
    const size_t sixth = text.find('\n', text.find("broken.mp4")) + 1;
    text.insert(sixth, std::string(c.line) + "\n");
    const std::string batch = folder.Write(text);
    const TToolResult r = RunTool("-j 2 --batch " + Quoted(batch));
    EXPECT_EQ(r.status, 2) << r.output;
    EXPECT_NE(r.output.find(batch + ":6: " + c.message), std::string::npos) << r.output;
    EXPECT_TRUE(FolderNames(folder.dir.file("out")).empty()) << r.output;
    EXPECT_FALSE(fs::exists(batch + ".state")) << "nothing is recorded either";
  }
}

class SixTaskBatchTest : public BatchTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(SixTaskBatchTest, FiveOutputsAreWholeAndTheBrokenInputIsReported) {
  TBatchFolder folder;
  const std::string batch = folder.Write(SixTasks);
  const TToolResult r = RunTool(std::string("-j ") + GetParam() + " --batch " + Quoted(batch));
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_NE(r.output.find("task 3: error: " + folder.In("broken.mp4")), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("batch summary: 5 finished, 1 failed, 0 skipped"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("failed: line 5 (" + folder.Out("broken.mkv") + "): " + folder.In("broken.mp4")),
            std::string::npos)
      << r.output;
  EXPECT_NE(r.output.find("batch: 6 of 6 tasks done"), std::string::npos) << r.output;
  // Only final names are left: no temporary file, nothing for the broken input.
  std::vector<std::string> expected;
  for (const TExpectedOutput& o : SixTaskOutputs) {
    expected.push_back(o.name);
    const FileSummary out = ProbeFile(folder.Out(o.name), true);
    EXPECT_NEAR(out.duration, o.seconds, 0.15) << o.name;
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(FolderNames(folder.dir.file("out")), expected);
  // The journal: an entry per task, the broken one failed with its message.
  EXPECT_EQ(FolderNames(batch + ".state").size(), 6u);
  const std::string failed = ReadText(batch + ".state/task-00002.txt");
  EXPECT_NE(failed.find("state=failed"), std::string::npos) << failed;
  EXPECT_NE(failed.find("message=" + folder.In("broken.mp4")), std::string::npos) << failed;
}

INSTANTIATE_TEST_SUITE_P(Jobs, SixTaskBatchTest, ::testing::Values("1", "4"));

TEST_F(BatchTest, AKilledBatchResumesWithItsUnfinishedTasksOnly) {
  TBatchFolder folder;
  const std::string batch = folder.Write(FourRealTimeCopies);
  const std::string log = folder.dir.file("log.txt");
  const pid_t pid = StartTool({"--stats", "--batch", batch, "--state", folder.dir.file("state")}, log);
  ASSERT_GT(pid, 0);
  for (int i = 0; i < 400 && ReadText(log).find("task 3: frame=") == std::string::npos; i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  ASSERT_NE(ReadText(log).find("task 2: finished"), std::string::npos) << ReadText(log);
  // Task 3 was killed while writing: its output has no final name yet.
  // Besides the finished ones only temporary names (the outputs are opened
  // when the tasks are built).
  std::vector<std::string> final_names;
  for (const std::string& name : FolderNames(folder.dir.file("out")))
    if (name[0] != '.') final_names.push_back(name);
  EXPECT_EQ(final_names, (std::vector<std::string>{"1.mkv", "2.mkv"}));
  EXPECT_TRUE(fs::exists(folder.dir.file("out/.3.part-" + std::to_string(pid) + ".mkv")));
  // A finished output that is gone is made again.
  fs::remove(folder.Out("1.mkv"));

  const TToolResult r = RunTool("--resume --batch " + Quoted(batch) + " --state " + Quoted(folder.dir.file("state")));
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("batch summary: 3 finished, 0 failed, 1 skipped"), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("task 2: "), std::string::npos) << r.output;
  EXPECT_EQ(CountOf(r.output, ": finished"), 3) << r.output;
  EXPECT_EQ(FolderNames(folder.dir.file("out")), (std::vector<std::string>{"1.mkv", "2.mkv", "3.mkv", "4.mkv"}));
  for (const char* name : {"1.mkv", "2.mkv", "3.mkv", "4.mkv"}) {
    const FileSummary out = ProbeFile(folder.Out(name), true);
    EXPECT_NEAR(out.duration, 2.0, 0.1) << name;
    EXPECT_EQ(out.Stream(AVMEDIA_TYPE_VIDEO).decoded_frames, out.Stream(AVMEDIA_TYPE_VIDEO).packets) << name;
  }
}

TEST_F(BatchTest, WithSeveralJobsTheLongestMediaStartsFirst) {
  TBatchFolder folder;
  MakeVideoAudio(folder.In("long.mp4"), 4.0);
  const std::string batch = folder.Write(
      "-I -re -i in/tone.wav -o out/1.wav\n"
      "-I -re -i in/tone.wav -o out/2.wav\n"
      "-I -re -i in/long.mp4 -O \"-c copy\" -o out/3.mkv\n");
  const TToolResult r = RunTool("--stats -j 2 --batch " + Quoted(batch));
  EXPECT_EQ(r.status, 0) << r.output;
  // In the file's order the long task would wait for one of the short ones.
  const size_t long_started = r.output.find("task 3: frame=");
  ASSERT_NE(long_started, std::string::npos) << r.output;
  EXPECT_LT(long_started, r.output.find(": finished")) << r.output;
  // The summary keeps the file's order and numbers.
  EXPECT_NE(r.output.find("batch summary: 3 finished"), std::string::npos) << r.output;
}

}  // namespace
}  // namespace mevolt::test
