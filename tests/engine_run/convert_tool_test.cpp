// The mevolt-convert driver: several copy tasks at once or one after another,
// and the exit status when a task fails.
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "engine_run/engine_run_support.h"
#include "support/tool_run.h"

namespace mevolt::test {
namespace {

// Run with -j 2 and -j 0, so the same tasks are checked under both values.
class ConvertToolTest : public EngineRunTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(ConvertToolTest, ThreeCopyTasksAllFinish) {
  const std::string& input = TRunFixtures::Get().BFramesMp4();
  std::string args = std::string("-j ") + GetParam();
  for (const char* ext : {"mkv", "ts", "mov"})
    args += " -i " + input + " -O \"-c copy\" -o " + dir.file(std::string("out.") + ext);
  const TToolResult r = RunTool(args);
  EXPECT_EQ(r.status, 0) << r.output;
  for (const char* line : {"task 1: finished", "task 2: finished", "task 3: finished"})
    EXPECT_NE(r.output.find(line), std::string::npos) << r.output;
  // Stream copy keeps every video packet, so each output has as many as the input.
  for (const char* ext : {"mkv", "ts", "mov"})
    EXPECT_EQ(ProbeFile(dir.file(std::string("out.") + ext)).Stream(AVMEDIA_TYPE_VIDEO).packets,
              ProbeFile(input).Stream(AVMEDIA_TYPE_VIDEO).packets);
}

INSTANTIATE_TEST_SUITE_P(Jobs, ConvertToolTest, ::testing::Values("2", "0"));

TEST_F(EngineRunTest, ConvertToolFailsAndNamesTheErrorOfABrokenInput) {
  const std::string broken = dir.file("broken.mp4");
  // The temporary stream is closed at the end of the statement, so the file is written before the
  // tool runs.
  std::ofstream(broken) << "this is not a media file";
  const std::string& input = TRunFixtures::Get().BFramesMp4();
  const TToolResult r = RunTool("-j 2 -i " + input + " -O \"-c copy\" -o " + dir.file("good.mkv") + " -i " + broken +
                                " -O \"-c copy\" -o " + dir.file("bad.mkv"));
  EXPECT_NE(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("task 1: finished"), std::string::npos) << r.output;
  // The failing task does not stop the other one, which still finishes, while the exit status
  // reports the failure.
  EXPECT_NE(r.output.find("task 2: error: " + broken), std::string::npos) << r.output;
}

TEST_F(EngineRunTest, ConvertToolStopsItsTasksCleanlyOnInterrupt) {
  const std::string output = dir.file("out.mkv");
  const std::string log = dir.file("log.txt");
  const std::string input = TRunFixtures::Get().ThreeSecondsMp4();
  // -I hands "-re" to the next input, so it is read at its own rate and the copy lasts about three
  // seconds.
  const pid_t pid = StartTool({"--stats", "-I", "-re", "-i", input, "-O", "-c copy", "-o", output}, log);
  ASSERT_GT(pid, 0);
  // Interrupted once the copy is under way (its first progress line).
  auto log_text = [&log] { return ReadText(log); };
  // Waits up to 200 × 50 ms = 10 s for the first progress line before interrupting.
  for (int i = 0; i < 200 && log_text().find("task 1: frame=") == std::string::npos; i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  kill(pid, SIGINT);
  int raw = 0;
  waitpid(pid, &raw, 0);
  ASSERT_TRUE(WIFEXITED(raw)) << "the driver ends by itself after the interrupt";
  // An interrupted run ends by itself with status 1 rather than being killed by the signal.
  EXPECT_EQ(WEXITSTATUS(raw), 1);
  const std::string text = log_text();
  // The part written is kept under a name that says so; the final name stays free.
  const std::string partial = dir.file("out.partial.mkv");
  EXPECT_NE(text.find("task 1: stopped; what was written is kept in " + partial), std::string::npos) << text;
  EXPECT_FALSE(Exists(output));
  // The trailer was written: the shorter file reads back completely.
  const FileSummary out = ProbeFile(partial, true);
  // The kept file is shorter than the three-second input, yet every packet in it decodes.
  EXPECT_LT(out.Stream(AVMEDIA_TYPE_VIDEO).duration, 2.5);
  EXPECT_EQ(out.Stream(AVMEDIA_TYPE_VIDEO).decoded_frames, out.Stream(AVMEDIA_TYPE_VIDEO).packets);
}

TEST_F(EngineRunTest, ConvertToolJoinsTheInputsWhenTheOutputTextSaysSo) {
  const std::string& input = TRunFixtures::Get().BFramesMp4();
  // The word is taken in any letter case, as the encoder's text form takes it.
  const TToolResult r = RunTool("-i " + input + " -i " + input + " -O \"-c copy -JOIN\" -o " + dir.file("joined.mkv"));
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("task 1: finished"), std::string::npos) << r.output;
  const FileSummary in = ProbeFile(input);
  const FileSummary out = ProbeFile(dir.file("joined.mkv"));
  // Joining the same input twice gives twice its packets and twice its duration, within 0.1 s.
  EXPECT_EQ(out.Stream(AVMEDIA_TYPE_VIDEO).packets, 2 * in.Stream(AVMEDIA_TYPE_VIDEO).packets);
  EXPECT_NEAR(out.Stream(AVMEDIA_TYPE_VIDEO).duration, 2 * in.Stream(AVMEDIA_TYPE_VIDEO).duration, 0.1);
}

TEST_F(EngineRunTest, ConvertToolRejectsATaskWithoutOutput) {
  const TToolResult r = RunTool("-i " + TRunFixtures::Get().BFramesMp4());
  // Usage errors end with status 2, and no task is run.
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.output.find("mevolt-convert: task 1 has no -o OUTPUT"), std::string::npos) << r.output;
}

TEST_F(EngineRunTest, ConvertToolRefusesArgumentsItCannotMean) {
  const std::string input = TRunFixtures::Get().BFramesMp4();
  const std::string output = dir.file("out.mkv");
  const std::string in = " -i " + input, out = " -o " + output;
  struct TCase {
    std::string arguments;
    const char* message;
  } cases[] = {
      {in + " -O \"-c copy\" -O -an" + out, "a second -O for task 1"},
      {in + " -O \"-c copy\"" + out + in + " -O -an -O -sn" + out + "2", "a second -O for task 2"},
      {in + out + " -O \"-c copy\"", "-O has no task to apply to"},
      {" -O \"-c copy\"" + in + out, "-O has no task to apply to"},
      {in + out + " -I -re", "-I \"-re\" at the end has no input to apply to"},
      {" -I -re" + out, "-I \"-re\" is not followed by the -i it applies to"},
      {in + out + " -I", "-I at the end has no input to apply to"},
  };
  for (const TCase& c : cases) {
    const TToolResult r = RunTool(c.arguments);
    EXPECT_EQ(r.status, 2) << c.arguments << "\n" << r.output;
    EXPECT_NE(r.output.find(std::string("mevolt-convert: ") + c.message), std::string::npos) << r.output;
    // Each refused command line prints exactly one line, the reason, and creates no output.
    EXPECT_EQ(CountOf(r.output, "\n"), 1) << "the reason alone, on one line:\n" << r.output;
    EXPECT_FALSE(Exists(output)) << c.arguments;
  }
}

TEST_F(EngineRunTest, ConvertToolFailsATaskWhoseOutputItMustNotOrCannotWrite) {
  const std::string input = TRunFixtures::Get().BFramesMp4();
  const std::string kept = dir.file("kept.mkv");
  std::ofstream(kept) << "keep me";
  std::filesystem::create_directory(dir.file("folder"));
  struct TCase {
    std::string options;
    std::string output;
    std::string message;
  } cases[] = {
      {"-n -c copy", kept, "File \"" + kept + "\" already exists and is left as it is."},
      {"-c copy", dir.file("x.xyz"), "Unable to find a suitable output format for '" + dir.file("x.xyz") + "'"},
      {"-c copy", dir.file("noextension"),
       "Unable to find a suitable output format for '" + dir.file("noextension") + "'"},
      {"-c copy", dir.file("folder"), "Unable to find a suitable output format for '" + dir.file("folder") + "'"},
  };
  for (const TCase& c : cases) {
    const TToolResult r = RunTool("-i " + input + " -O \"" + c.options + "\" -o " + c.output);
    // Output errors end the task with status 1, not 2, since the command line itself was well
    // formed.
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find("task 1: error: " + c.message), std::string::npos) << r.output;
    // The first and last place of the message coincide, so it appears exactly once.
    EXPECT_EQ(r.output.find(c.message), r.output.rfind(c.message)) << "told once:\n" << r.output;
    if (c.message.find("Unable") == 0) {
      // When no output format can be guessed, the output also suggests -f matroska.
      EXPECT_NE(r.output.find("-f matroska"), std::string::npos) << r.output;
    }
  }
  // With -n the existing file keeps its content.
  EXPECT_EQ(ReadText(kept), "keep me");
}

TEST_F(EngineRunTest, ConvertToolRunsOnlyTheFirstOfTwoTasksWritingOneFile) {
  const std::string input = TRunFixtures::Get().BFramesMp4();
  const std::string output = dir.file("out.mkv");
  const std::string task = " -i " + input + " -O \"-c copy\" -o " + output;
  const TToolResult r = RunTool("-j 2" + task + task);
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_NE(r.output.find("task 1: finished"), std::string::npos) << r.output;
  // A second task naming the same output is refused, while the first writes it completely with
  // both streams.
  EXPECT_NE(r.output.find("task 2: error: Output file \"" + output + "\" is already the output of task 1"),
            std::string::npos)
      << r.output;
  const FileSummary out = ProbeFile(output, true);
  ASSERT_EQ(out.streams.size(), 2u);
  EXPECT_EQ(out.Stream(AVMEDIA_TYPE_VIDEO).decoded_frames, ProbeFile(input).Stream(AVMEDIA_TYPE_VIDEO).packets);
}

// Every line of a batch says its task; a failure is told once, with the
// encoder's own reason.
TEST_F(EngineRunTest, ConvertToolLinesCarryTheirTaskAndAFailureIsToldOnceWithItsReason) {
  const std::string input = TRunFixtures::Get().BFramesMp4();
  const TToolResult r = RunTool("-j 2 -v info -i " + input + " -O \"-c copy\" -o " + dir.file("good.mkv") + " -i " +
                                input + " -O \"-c:v h263 -an\" -o " + dir.file("odd.mkv"));
  EXPECT_EQ(r.status, 1) << r.output;
  const std::string ending = "task 2: error: Error while opening encoder for output stream #0:0";
  const size_t at = r.output.find(ending);
  ASSERT_NE(at, std::string::npos) << r.output;
  const std::string line = r.output.substr(at, r.output.find('\n', at) - at);
  // The encoder's own reason follows on the same line as the error.
  EXPECT_NE(line.find(": The specified picture size of 320x240 is not valid for the H.263 codec. Valid sizes are"),
            std::string::npos)
      << line;
  const size_t first = r.output.find("Error while opening encoder");
  // The first mention of the failure is the one right after the task's error prefix, and there is
  // no later one.
  EXPECT_EQ(first, at + std::string("task 2: error: ").size()) << "told once, in the ending:\n" << r.output;
  EXPECT_EQ(r.output.find("Error while opening encoder", first + 1), std::string::npos) << r.output;
  std::istringstream lines(r.output);
  // Every printed line begins with the number of its task.
  for (std::string l; std::getline(lines, l);)
    EXPECT_TRUE(l.rfind("task 1: ", 0) == 0 || l.rfind("task 2: ", 0) == 0) << l;
}

// The process has blocked the interrupt once its own start-up is under way.
bool InterruptBlocked(pid_t APid) {
  std::ifstream status("/proc/" + std::to_string(APid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("SigBlk:", 0) == 0) return std::stoull(line.substr(7), nullptr, 16) & (1ull << (SIGINT - 1));
  return false;
}

TEST_F(EngineRunTest, ConvertToolInterruptedDuringStartUpSaysTheBatchWasStopped) {
  const std::string input = TRunFixtures::Get().BFramesMp4();
  const std::string log = dir.file("log.txt");
  std::vector<std::string> args;
  // Enough tasks that building them takes a while.
  for (int i = 0; i < 30; i++)
    for (const std::string& a : {std::string("-i"), input, std::string("-O"), std::string("-c copy"),
                                 std::string("-o"), dir.file("out" + std::to_string(i) + ".mkv")})
      args.push_back(a);
  const pid_t pid = StartTool(args, log);
  ASSERT_GT(pid, 0);
  // Polls the mask every millisecond for up to about two seconds, so the interrupt arrives once
  // the tool has blocked it.
  for (int i = 0; i < 2000 && !InterruptBlocked(pid); i++) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  kill(pid, SIGINT);
  int raw = 0;
  waitpid(pid, &raw, 0);
  ASSERT_TRUE(WIFEXITED(raw)) << "ends by itself after the interrupt";
  EXPECT_EQ(WEXITSTATUS(raw), 1);
  const std::string text = ReadText(log);
  EXPECT_NE(text.find("batch stopped: interrupted"), std::string::npos) << text;
  // An interrupt during start-up stops the whole batch, and the last of the 30 tasks is reported
  // as stopped.
  EXPECT_NE(text.find("task 30: stopped"), std::string::npos) << text;
}

}  // namespace
}  // namespace mevolt::test
