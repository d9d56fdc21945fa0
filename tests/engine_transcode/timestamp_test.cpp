// Transport streams whose clock jumps or wraps around convert into outputs
// on a continuous clock, unless the timestamps are asked to be kept.
#include <fstream>
#include <string>

#include "engine_transcode/transcode_support.h"

namespace mevolt::test {
namespace {

// Two 1 s transport streams, the second starting ASecondStart seconds in, one after the other.
std::string MakeJoinedTransportStream(const TempDir& ADir, double AFirstStart, double ASecondStart) {
  const std::string a = ADir.file("a.ts");
  const std::string b = ADir.file("b.ts");
  MakeFixture(FixtureSpec{.path = a, .duration = 1.0, .start_time = AFirstStart});
  MakeFixture(FixtureSpec{.path = b, .duration = 1.0, .start_time = ASecondStart});
  const std::string joined = ADir.file("joined.ts");
  std::ofstream out(joined, std::ios::binary);
  for (const std::string& part : {a, b}) {
    std::ifstream in(part, std::ios::binary);
    out << in.rdbuf();
  }
  return joined;
}

// The 33-bit clock of a transport stream at 90 kHz runs over after this many seconds.
constexpr double kWrapSeconds = 8589934592.0 / 90000;

struct TClockCase {
  const char* name;
  double first_start;
  double second_start;
  const char* output_options;
  double min_seconds;
  double max_seconds;
};

class TransportClockTest : public EngineRunTest, public ::testing::WithParamInterface<TClockCase> {};

TEST_P(TransportClockTest, EncodedOutputFollowsTheClockAsAsked) {
  const TClockCase& c = GetParam();
  const std::string input = MakeJoinedTransportStream(dir, c.first_start, c.second_start);
  const std::string output = dir.file("out.mkv");
  TRunTask task;
  ASSERT_GE(task.AddInput(input), 0) << task.engine->LastErrMsg();
  ASSERT_GE(task.SetOutput(output, std::string("-c:v mpeg4 -c:a aac ") + c.output_options), 0)
      << task.engine->LastErrMsg();
  task.Run();
  ASSERT_TRUE(task.engine->Finished()) << task.engine->FatalMessage();
  const FileSummary out = ProbeFile(output, true);
  const StreamSummary& v = out.Stream(AVMEDIA_TYPE_VIDEO);
  EXPECT_GE(v.duration, c.min_seconds);
  EXPECT_LE(v.duration, c.max_seconds);
  EXPECT_GE(v.decoded_frames, 50);
  EXPECT_GE(out.Stream(AVMEDIA_TYPE_AUDIO).duration, 1.8);
  for (const TPacketTrack& t : ReadPacketTracks(output))
    EXPECT_TRUE(t.DtsStrictlyIncreasing()) << lav::av_get_media_type_string(t.type);
}

INSTANTIATE_TEST_SUITE_P(
    Clocks, TransportClockTest,
    ::testing::Values(TClockCase{"JumpSmoothed", 0.0, 21.0, "", 1.8, 2.3},
                      TClockCase{"JumpKeptWithCopyts", 0.0, 21.0, "-copyts", 21.0, 23.5},
                      // The second half starts where the clock runs over.
                      TClockCase{"WrapContinuous", kWrapSeconds - 1.5, kWrapSeconds - 0.5, "", 1.8, 2.3}),
    [](const auto& AInfo) { return std::string(AInfo.param.name); });

}  // namespace
}  // namespace mevolt::test
