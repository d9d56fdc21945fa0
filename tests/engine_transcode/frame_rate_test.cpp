// A forced output frame rate: which source picture each output picture is,
// by the sync method. The rate conversion is the encoding path's alone.
#include <vector>

#include "engine_transcode/transcode_support.h"

namespace mevolt::test {
namespace {

struct TRateCase {
  const char* name;
  const char* lavfi_source;  // empty: a 1 s 25 fps fixture with frame markers
  const char* options;
  int frames;
  std::vector<int> markers;  // the source picture of each output picture; empty: not checked
};

class FrameRateTest : public EngineRunTest, public ::testing::WithParamInterface<TRateCase> {};

TEST_P(FrameRateTest, OutputPicturesComeFromTheSourcePicturesDue) {
  const TRateCase& c = GetParam();
  std::string input = c.lavfi_source;
  if (input.empty()) {
    input = dir.file("in.mkv");
    FixtureSpec spec{.path = input, .duration = 1.0};
    spec.video = {{.width = 64, .height = 48}};
    MakeFixture(spec);
  }
  const std::string output = dir.file("out.mkv");
  TRunTask task;
  ASSERT_GE(task.AddInput(input, *c.lavfi_source ? "-f lavfi" : ""), 0) << task.engine->LastErrMsg();
  ASSERT_GE(task.SetOutput(output, std::string("-c:v ffv1 ") + c.options), 0) << task.engine->LastErrMsg();
  task.Run();
  ASSERT_TRUE(task.engine->Finished()) << task.engine->FatalMessage();

  const StreamSummary v = ProbeFile(output, true).Stream(AVMEDIA_TYPE_VIDEO);
  EXPECT_EQ(v.decoded_frames, c.frames);
  if (!c.markers.empty()) EXPECT_EQ(v.markers, c.markers);
}

std::vector<int> Sequence(int ACount) {
  std::vector<int> v;
  for (int i = 0; i < ACount; i++) v.push_back(i);
  return v;
}

INSTANTIATE_TEST_SUITE_P(
    Rates, FrameRateTest,
    ::testing::Values(
        // 25 to 29.97 fps: every fifth picture from the fourth on is repeated,
        // each picture shown at the first output time at or after its own.
        TRateCase{"ConstantRateUp", "", "-vsync cfr -r 30000/1001", 30,
                  {0, 1, 2, 3, 3, 4, 5, 6, 7, 8, 8, 9, 10, 11, 12, 13, 13, 14, 15, 16, 17, 18, 18, 19, 20, 21, 22,
                   23, 23, 24}},
        // A variable rate only drops: no source picture is repeated.
        TRateCase{"VariableRateUp", "", "-vsync vfr -r 30", 25, Sequence(25)},
        // 20 distinct pictures at 2 fps, raised to 3 fps and thinned back.
        TRateCase{"VariableRateDecimated", "testsrc2=r=2:d=10,fps=3,mpdecimate", "-vsync vfr -r 3", 20,
                  {}}),
    [](const auto& AInfo) { return std::string(AInfo.param.name); });

}  // namespace
}  // namespace mevolt::test
