// The mevolt-convert driver: several copy tasks at once or one after another,
// and the exit status when a task fails.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <iterator>

#include "engine_run/engine_run_support.h"

namespace mevolt::test {
namespace {

struct TToolResult {
  int status = -1;
  std::string output;  // stdout and stderr together
};

// The driver of the same build tree: <build>/src/tools, two levels above
// this program's folder <build>/tests/engine_run.
std::string ToolPath() {
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
  return (self.parent_path().parent_path().parent_path() / "src" / "tools" / "mevolt-convert").string();
}

TToolResult RunTool(const std::string& AArguments) {
  const std::string tool = ToolPath();
  TToolResult result;
  FILE* pipe = popen((tool + " " + AArguments + " 2>&1").c_str(), "r");
  if (!pipe) return result;
  char buffer[4096];
  size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0) result.output.append(buffer, n);
  const int raw = pclose(pipe);
  result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return result;
}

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
  for (const char* ext : {"mkv", "ts", "mov"})
    EXPECT_EQ(ProbeFile(dir.file(std::string("out.") + ext)).Stream(AVMEDIA_TYPE_VIDEO).packets,
              ProbeFile(input).Stream(AVMEDIA_TYPE_VIDEO).packets);
}

INSTANTIATE_TEST_SUITE_P(Jobs, ConvertToolTest, ::testing::Values("2", "0"));

TEST_F(EngineRunTest, ConvertToolFailsAndNamesTheErrorOfABrokenInput) {
  const std::string broken = dir.file("broken.mp4");
  std::ofstream(broken) << "this is not a media file";
  const std::string& input = TRunFixtures::Get().BFramesMp4();
  const TToolResult r = RunTool("-j 2 -i " + input + " -O \"-c copy\" -o " + dir.file("good.mkv") + " -i " + broken +
                                " -O \"-c copy\" -o " + dir.file("bad.mkv"));
  EXPECT_NE(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("task 1: finished"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("task 2: error: " + broken), std::string::npos) << r.output;
}

TEST_F(EngineRunTest, ConvertToolStopsItsTasksCleanlyOnInterrupt) {
  const std::string output = dir.file("out.mkv");
  const std::string log = dir.file("log.txt");
  const std::string input = TRunFixtures::Get().ThreeSecondsMp4();
  std::vector<std::string> args = {ToolPath(), "-I", "-re", "-i", input, "-O", "-c copy", "-o", output};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  // Interrupted once the copy is under way (its first progress line).
  auto log_text = [&log] {
    std::ifstream in(log);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  for (int i = 0; i < 200 && log_text().find("task 1: frame=") == std::string::npos; i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  kill(pid, SIGINT);
  int raw = 0;
  waitpid(pid, &raw, 0);
  ASSERT_TRUE(WIFEXITED(raw)) << "the driver ends by itself after the interrupt";
  EXPECT_EQ(WEXITSTATUS(raw), 1);
  const std::string text = log_text();
  EXPECT_NE(text.find("task 1: stopped"), std::string::npos) << text;
  // The trailer was written: the shorter file reads back completely.
  const FileSummary out = ProbeFile(output, true);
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
  EXPECT_EQ(out.Stream(AVMEDIA_TYPE_VIDEO).packets, 2 * in.Stream(AVMEDIA_TYPE_VIDEO).packets);
  EXPECT_NEAR(out.Stream(AVMEDIA_TYPE_VIDEO).duration, 2 * in.Stream(AVMEDIA_TYPE_VIDEO).duration, 0.1);
}

TEST_F(EngineRunTest, ConvertToolRejectsATaskWithoutOutput) {
  const TToolResult r = RunTool("-i " + TRunFixtures::Get().BFramesMp4());
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.output.find("Usage"), std::string::npos);
}

}  // namespace
}  // namespace mevolt::test
