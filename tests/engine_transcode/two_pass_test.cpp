// Two-pass encoding: the first pass leaves the statistics the second reads,
// whether the encoder gives them with each packet or only when drained, and
// only when it finished: the log takes its name at the end of the pass.
#include <filesystem>
#include <fstream>

#include "engine_transcode/transcode_support.h"

namespace mevolt::test {
namespace {

struct TTwoPassCase {
  const char* name;
  const char* options;
};

class TwoPassTest : public EngineRunTest, public ::testing::WithParamInterface<TTwoPassCase> {};

TEST_P(TwoPassTest, SecondPassReadsWhatTheFirstWrote) {
  const TTwoPassCase& c = GetParam();
  const std::string log = dir.file("stats");
  for (const char* pass : {"1", "2"}) {
    const std::string output = dir.file(std::string("pass") + pass + ".mkv");
    TRunTask task;
    ASSERT_GE(task.AddInput("testsrc=d=0.4:s=64x48", "-f lavfi"), 0) << task.engine->LastErrMsg();
    ASSERT_GE(task.SetOutput(output, std::string(c.options) + " -pass " + pass + " -passlogfile " + log), 0)
        << task.engine->LastErrMsg();
    task.Run();
    ASSERT_TRUE(task.engine->Finished()) << "pass " << pass << ": " << task.engine->FatalMessage();
    EXPECT_GT(std::filesystem::file_size(log + "-0.log"), 0u) << "pass " << pass;
    EXPECT_EQ(ProbeFile(output, true).Stream(AVMEDIA_TYPE_VIDEO).decoded_frames, 10) << "pass " << pass;
  }
}

// The names in a folder that are not ANames.
std::vector<std::string> OtherNames(const TempDir& ADir, const std::vector<std::string>& ANames) {
  std::vector<std::string> others;
  for (const auto& entry : std::filesystem::directory_iterator(ADir.path())) {
    const std::string name = entry.path().filename().string();
    if (std::find(ANames.begin(), ANames.end(), name) == ANames.end()) others.push_back(name);
  }
  return others;
}

// A first pass that fails after its log was opened (here its output's folder
// does not exist) leaves no log behind, not even an empty one, and the log of
// an earlier pass stays as it was; one that finishes replaces it and leaves
// no temporary file.
TEST_P(TwoPassTest, OnlyAFinishedFirstPassLeavesALog) {
  const TTwoPassCase& c = GetParam();
  const std::string prefix = dir.file("stats");
  const std::string log = prefix + "-0.log";
  auto first_pass = [&](const std::string& AOutput) {
    TRunTask task;
    EXPECT_GE(task.AddInput("testsrc=d=0.4:s=64x48", "-f lavfi"), 0) << task.engine->LastErrMsg();
    EXPECT_GE(task.SetOutput(AOutput, std::string(c.options) + " -pass 1 -passlogfile " + prefix), 0)
        << task.engine->LastErrMsg();
    task.Run();
    return task.engine->Finished();
  };

  EXPECT_FALSE(first_pass(dir.file("missing/out.mkv")));
  EXPECT_EQ(OtherNames(dir, {}), std::vector<std::string>{});

  std::ofstream(log) << "an earlier pass";
  EXPECT_FALSE(first_pass(dir.file("missing/out.mkv")));
  std::ifstream in(log);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), "an earlier pass");
  EXPECT_EQ(OtherNames(dir, {"stats-0.log"}), std::vector<std::string>{});

  ASSERT_TRUE(first_pass(dir.file("out.mkv")));
  EXPECT_GT(std::filesystem::file_size(log), std::string("an earlier pass").size());
  EXPECT_EQ(OtherNames(dir, {"stats-0.log", "stats-0.log.mbtree", "out.mkv"}), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Encoders, TwoPassTest,
                         ::testing::Values(
                             // Statistics with every packet.
                             TTwoPassCase{"Mpeg4", "-c:v mpeg4 -b:v 200k"},
                             // Statistics of the whole stream, given only when drained.
                             TTwoPassCase{"Ffv1", "-c:v ffv1 -coder range_def"},
                             // The library writes its statistics itself, with a second file beside them.
                             TTwoPassCase{"X264", "-c:v libx264 -b:v 200k"}),
                         [](const auto& AInfo) { return std::string(AInfo.param.name); });

}  // namespace
}  // namespace mevolt::test
