// Two-pass encoding: the first pass leaves the statistics the second reads,
// whether the encoder gives them with each packet or only when drained.
#include <filesystem>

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

INSTANTIATE_TEST_SUITE_P(Encoders, TwoPassTest,
                         ::testing::Values(
                             // Statistics with every packet.
                             TTwoPassCase{"Mpeg4", "-c:v mpeg4 -b:v 200k"},
                             // Statistics of the whole stream, given only when drained.
                             TTwoPassCase{"Ffv1", "-c:v ffv1 -coder range_def"}),
                         [](const auto& AInfo) { return std::string(AInfo.param.name); });

}  // namespace
}  // namespace mevolt::test
