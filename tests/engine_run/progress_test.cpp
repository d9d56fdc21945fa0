// Progress reports: their rhythm, the final report, the -progress blocks and
// how unknown values are shown.
#include <fstream>
#include <sstream>

#include "engine_run/engine_run_support.h"
#include "mevolt/engine/progress_text.h"

namespace mevolt::test {
namespace {

// Each helper answers -1 when an input is unknown, and each text helper prints N/A: a time equal
// to kUnknownProgressTime, a size of -1, or a zero second argument to ProgressSpeed.
TEST(ProgressTextTest, UnknownValuesShowAsNotAvailable) {
  EXPECT_EQ(StatusTimeText(kUnknownProgressTime), "N/A");
  EXPECT_EQ(ProgressBlockTimeText(kUnknownProgressTime), "N/A");
  EXPECT_EQ(ProgressBitRate(1000, kUnknownProgressTime), -1);
  EXPECT_EQ(ProgressBitRate(-1, 1000000), -1);
  EXPECT_EQ(ProgressSpeed(kUnknownProgressTime, 2.0), -1);
  EXPECT_EQ(ProgressSpeed(1000000, 0.0), -1);
}

TEST(ProgressTextTest, KnownValuesAreClockTimesRatesAndSpeeds) {
  // Times are microseconds: 3723004000 is 3723.004 s, shown as 01:02:03.004. The status text keeps
  // three decimals and puts a negative sign in front, while the -progress block keeps all six
  // (1500001 shows as 1.500001).
  EXPECT_EQ(StatusTimeText(3723004000), "01:02:03.004");
  EXPECT_EQ(StatusTimeText(-80000), "-00:00:00.080");
  EXPECT_EQ(ProgressBlockTimeText(1500001), "00:00:01.500001");
  EXPECT_DOUBLE_EQ(ProgressBitRate(125000, 1000000), 1000.0);  // 125 kB in 1 s
  // 3000000 µs is 3 s of output, and 3 / 1.5 gives speed 2.0.
  EXPECT_DOUBLE_EQ(ProgressSpeed(3000000, 1.5), 2.0);
}

// The -re input is read at native rate for about three seconds. With a report every 500000 µs that
// makes about six periodic calls, allowed as 5 to 7. The final call comes apart from them with
// file_index -1.
TEST_F(EngineRunTest, PacedRunReportsAtTheIntervalThenOnceAtTheEnd) {
  TRunLogCapture log;
  const std::string progress_file = dir.file("progress.txt");
  TRunTask task;
  ASSERT_GE(task.AddInput(TRunFixtures::Get().ThreeSecondsMp4(), "-re"), 0) << task.engine->LastErrMsg();
  ASSERT_GE(task.SetOutput(dir.file("out.mkv"), "-c copy -progress " + progress_file), 0) << task.engine->LastErrMsg();
  task.engine->SetReportInterval(500000);
  task.Run();
  ASSERT_TRUE(task.engine->Finished()) << task.engine->FatalMessage();

  const std::vector<TProgressCall> calls = task.Progress();
  ASSERT_FALSE(calls.empty());
  int periodic = 0;
  // The bound i + 1 < size leaves out the last call, which is the final report checked below.
  for (size_t i = 0; i + 1 < calls.size(); i++) {
    EXPECT_EQ(calls[i].file_index, 0);
    periodic++;
  }
  EXPECT_GE(periodic, 5);
  EXPECT_LE(periodic, 7);
  const TProgressCall& last = calls.back();
  EXPECT_EQ(last.file_index, -1);
  EXPECT_GT(last.frame_number, 70);
  EXPECT_GT(last.size, 0);
  // The duration is in microseconds, so it is divided by 1e6 to compare it in seconds.
  EXPECT_NEAR(last.duration / 1e6, 3.0, 0.1);
  // The final line and the statistics reach the log.
  EXPECT_TRUE(log.Contains("speed="));
  EXPECT_TRUE(log.Contains("muxing overhead"));

  std::ifstream in(progress_file);
  std::stringstream text;
  text << in.rdbuf();
  const std::string blocks = text.str();
  EXPECT_NE(blocks.find("progress=continue\n"), std::string::npos);
  // "progress=end\n" is 13 characters. The size is asserted first so that substr cannot start
  // before the beginning of the text.
  ASSERT_GE(blocks.size(), 13u);
  EXPECT_EQ(blocks.substr(blocks.size() - 13), "progress=end\n");
  EXPECT_NE(blocks.find("out_time="), std::string::npos);
}

// With no video stream, every report, including the final one, shows frame_number as -1 rather
// than 0.
TEST_F(EngineRunTest, AudioOnlyRunReportsNoFrames) {
  const std::string input = dir.file("tone.m4a");
  MakeAudioOnly(input, 1.0);
  TRunTask task;
  ASSERT_GE(task.AddInput(input), 0);
  ASSERT_GE(task.SetOutput(dir.file("out.mka"), "-c copy"), 0) << task.engine->LastErrMsg();
  task.Run();
  ASSERT_TRUE(task.engine->Finished()) << task.engine->FatalMessage();
  const std::vector<TProgressCall> calls = task.Progress();
  ASSERT_FALSE(calls.empty());
  for (const TProgressCall& c : calls) EXPECT_EQ(c.frame_number, -1);
}

}  // namespace
}  // namespace mevolt::test
