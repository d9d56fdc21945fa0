// The mevolt-convert driver: several copy tasks at once or one after another,
// and the exit status when a task fails.
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "engine_run/engine_run_support.h"

namespace mevolt::test {
namespace {

struct TToolResult {
  int status = -1;
  std::string output;  // stdout and stderr together
};

TToolResult RunTool(const std::string& AArguments) {
  const char* bin = std::getenv("MEVOLT_TEST_BIN");
  const std::string tool = std::string(bin ? bin : ".") + "/src/tools/mevolt-convert";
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

TEST_F(EngineRunTest, ConvertToolRejectsATaskWithoutOutput) {
  const TToolResult r = RunTool("-i " + TRunFixtures::Get().BFramesMp4());
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.output.find("Usage"), std::string::npos);
}

}  // namespace
}  // namespace mevolt::test
