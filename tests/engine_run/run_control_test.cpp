// Run control: starting once, pausing, resuming and stopping a conversion,
// and the end notice, over real copy tasks.
#include <chrono>
#include <thread>

#include "engine_run/engine_run_support.h"
#include "mevolt/engine/event.h"
#include "mevolt/runtime/main_thread.h"
#include "support/engine_test_access.h"

namespace mevolt::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(ManualResetEventTest, StaysSetUntilResetAndReleasesEveryWaiter) {
  TManualResetEvent event(false);
  // An event that is not set makes WaitFor time out and return false.
  EXPECT_FALSE(event.WaitFor(10ms));
  std::atomic<int> released{0};
  std::thread a([&] { event.Wait(); released++; });
  std::thread b([&] { event.Wait(); released++; });
  // The sleep gives both threads time to block, so released being 0 shows that Wait really waits
  // until Set.
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(released, 0);
  event.Set();
  a.join();
  b.join();
  EXPECT_EQ(released, 2);
  EXPECT_TRUE(event.WaitFor(0ms)) << "a set event stays set";
  event.Reset();
  EXPECT_FALSE(event.IsSet());
}

// A copy task read at native rate: about three seconds of work.
class PacedRunTest : public EngineRunTest {
 protected:
  // Reports come every 100000 µs (0.1 s), so a loop that kept running during a pause would add
  // reports within the two-second check.
  void SetUp() override {
    EngineRunTest::SetUp();
    output = dir.file("out.mkv");
    task = std::make_unique<TRunTask>();
    ASSERT_GE(task->AddInput(TRunFixtures::Get().ThreeSecondsMp4(), "-re"), 0) << task->engine->LastErrMsg();
    ASSERT_GE(task->SetOutput(output, "-c copy"), 0) << task->engine->LastErrMsg();
    task->engine->SetReportInterval(100000);
  }
  // True once the engine's stop event is seen within ALimit, which is how the tests wait for a run
  // started with StartConvert to end.
  bool WaitForEnd(std::chrono::seconds ALimit) {
    return TCustomFFmpegTestAccess::WaitForStopEvent(*task->engine, ALimit);
  }

  std::unique_ptr<TRunTask> task;  // made once the libraries are loaded
  std::string output;
};

TEST_F(PacedRunTest, PausedTaskWritesNothingAndCompletesAfterResume) {
  const auto started = Clock::now();
  task->engine->StartConvert(true);
  std::this_thread::sleep_for(600ms);
  task->engine->Pause();
  // The report count and file size are read only after this settling time. A step still in
  // progress when Pause came could otherwise change them during the check.
  std::this_thread::sleep_for(200ms);  // the step in progress ends
  const size_t reports = task->Progress().size();
  const auto size = std::filesystem::file_size(output);
  std::this_thread::sleep_for(2s);
  EXPECT_EQ(task->Progress().size(), reports) << "the loop held while paused";
  EXPECT_EQ(std::filesystem::file_size(output), size);
  // A pause is not an end: the task still counts as converting.
  EXPECT_TRUE(task->engine->Converting());

  task->engine->Resume();
  ASSERT_TRUE(WaitForEnd(20s));
  EXPECT_TRUE(task->engine->Finished()) << task->engine->FatalMessage();
  EXPECT_EQ(task->terminations, 1);
  // Paused time is not made up by rushing: the run took the input's length plus the pause.
  EXPECT_GE(Clock::now() - started, 4500ms);
  // The full three seconds reach the output, so nothing was skipped across the pause.
  EXPECT_NEAR(ProbeFile(output).Stream(AVMEDIA_TYPE_VIDEO).duration, 3.0, 0.05);
}

TEST_F(PacedRunTest, StopWhilePausedLeavesAShorterCompleteOutput) {
  task->engine->StartConvert(true);
  std::this_thread::sleep_for(800ms);
  task->engine->Pause();
  task->engine->Stop(true);
  EXPECT_FALSE(task->engine->Converting());
  EXPECT_TRUE(task->engine->Terminated());
  EXPECT_FALSE(task->engine->Finished());
  EXPECT_FALSE(task->engine->FatalException()) << task->engine->FatalMessage();
  EXPECT_EQ(task->terminations, 1);
  // The trailer was written: the file reads back and decodes to its end.
  const FileSummary out = ProbeFile(output, true);
  // About 0.8 s was read at native rate before the stop. The bounds 0.2 to 2.0 s allow for slack
  // while still ruling out an empty file and a complete one.
  EXPECT_GT(out.Stream(AVMEDIA_TYPE_VIDEO).duration, 0.2);
  EXPECT_LT(out.Stream(AVMEDIA_TYPE_VIDEO).duration, 2.0);
  // Every packet decodes, so the file was closed properly and was not cut off mid-write.
  EXPECT_EQ(out.Stream(AVMEDIA_TYPE_VIDEO).decoded_frames, out.Stream(AVMEDIA_TYPE_VIDEO).packets);
  // A late Resume still counts the paused time and changes nothing else.
  task->engine->Resume();
  EXPECT_FALSE(task->engine->Converting());
}

TEST_F(PacedRunTest, StopAndWaitRightAfterTheStartWaitsForTheRunToEnd) {
  task->engine->StartConvert(true);
  task->engine->Stop(true);
  EXPECT_FALSE(task->engine->Converting());
  // Stop(true) returns only after the run ended, and the end notice had already arrived by then.
  EXPECT_EQ(task->terminations, 1) << "the end notice came before Stop returned";
}

TEST_F(PacedRunTest, StartingTwiceRunsOnce) {
  // A second StartConvert while running does not start another run, and StartConvert after Stop
  // does not restart one, so there is only one end notice.
  task->engine->StartConvert(true);
  task->engine->StartConvert(true);
  task->engine->Stop(true);
  task->engine->StartConvert(false);
  EXPECT_EQ(task->terminations, 1);
  EXPECT_FALSE(task->engine->Converting());
}

TEST_F(PacedRunTest, StopAndWaitOnTheMainThreadServesTheEndNoticeHandOff) {
  ASSERT_TRUE(IsMainThread());
  std::atomic<bool> delivered{false};
  // The end handler hands its work to the main thread. Stop(true) is called on the main thread, so
  // if it only blocked, that work could not run until Stop returned. delivered being true shows
  // that Stop serves such hand-offs while it waits.
  task->engine->SetOnTerminate([&](TObject*) { CallInMainThread([&] { delivered = true; }); });
  task->engine->StartConvert(true);
  std::this_thread::sleep_for(300ms);
  task->engine->Stop(true);
  EXPECT_TRUE(delivered);
}

TEST_F(EngineRunTest, StopOnAnEngineThatNeverStartedReturnsAtOnce) {
  TRunTask task;
  // Not timed (a busy machine may be slow): a wait for a run that never
  // began would never end, and the test's time-out would say so.
  task.engine->Stop(true);
  // An engine that never ran sends no end notice.
  EXPECT_EQ(task.terminations, 0);
  EXPECT_FALSE(task.engine->Converting());
}

// With no output, Run ends with the fatal message, one end notice and the input records released.
// A later start and stop add no second notice.
TEST_F(EngineRunTest, EngineWithoutOutputEndsWithTheMessageAndNeverRuns) {
  TRunLogCapture log;
  TRunTask task;
  ASSERT_GE(task.AddInput(TRunFixtures::Get().BFramesMp4()), 0);
  task.Run();
  EXPECT_TRUE(task.engine->FatalException());
  EXPECT_EQ(task.engine->FatalMessage(), "At least one output file must be specified");
  EXPECT_TRUE(task.engine->Terminated());
  EXPECT_FALSE(task.engine->Finished());
  EXPECT_EQ(task.terminations, 1);
  EXPECT_EQ(task.engine->Fnb_input_files(), 0) << "the records were released";
  task.engine->StartConvert(true);
  task.engine->Stop(true);
  EXPECT_EQ(task.terminations, 1);
}

TEST_F(EngineRunTest, StopOrTerminateEndsAnEngineThatNeverRan) {
  TRunTask task;
  ASSERT_GE(task.AddInput(TRunFixtures::Get().BFramesMp4()), 0);
  // StopOrTerminate ends an engine that has inputs but never started. It gives one end notice and
  // is neither finished nor an error, and the repeated start and stop afterwards add nothing.
  task.engine->StopOrTerminate(true);
  EXPECT_EQ(task.terminations, 1);
  EXPECT_TRUE(task.engine->Terminated());
  EXPECT_FALSE(task.engine->Finished());
  EXPECT_FALSE(task.engine->FatalException());
  task.engine->StartConvert(false);
  task.engine->StopOrTerminate(true);
  EXPECT_EQ(task.terminations, 1);
}

TEST_F(EngineRunTest, DestroyingARunningTaskStopsItFirst) {
  const std::string output = dir.file("out.mkv");
  {
    TRunTask task;
    ASSERT_GE(task.AddInput(TRunFixtures::Get().ThreeSecondsMp4(), "-re"), 0);
    ASSERT_GE(task.SetOutput(output, "-c copy"), 0);
    task.engine->StartConvert(true);
    std::this_thread::sleep_for(300ms);
  }
  // The task was destroyed 300 ms into a paced run, yet the output reads back with packets. So the
  // destruction stopped the run and closed the file.
  EXPECT_GT(ProbeFile(output, true).Stream(AVMEDIA_TYPE_VIDEO).packets, 0);
}

}  // namespace
}  // namespace mevolt::test

namespace mevolt::test {
namespace {

TEST_F(EngineRunTest, HandlersOnTheConversionThreadMayStopTheirOwnEngine) {
  TRunTask task;
  ASSERT_GE(task.AddInput(TRunFixtures::Get().ThreeSecondsMp4()), 0);
  ASSERT_GE(task.SetOutput(dir.file("out.mkv"), "-c copy"), 0);
  task.engine->SetReportInterval(0);
  std::atomic<int> stops{0};
  // Both handlers call Stop(true) on their own engine from the conversion thread. The run must
  // still end, with one end notice and at least one progress call.
  task.engine->SetOnProgress([&](TObject*, int32_t, int32_t, int32_t, float, float, int64_t, int64_t, int64_t) {
    stops++;
    task.engine->Stop(true);
  });
  task.engine->SetOnTerminate([&](TObject*) {
    task.terminations++;
    task.engine->Stop(true);
  });
  task.Run();  // returns: nobody waits for its own end
  EXPECT_EQ(task.terminations, 1);
  EXPECT_GE(stops, 1);
  EXPECT_FALSE(task.engine->Finished());
  EXPECT_FALSE(task.engine->FatalException()) << task.engine->FatalMessage();
}

}  // namespace
}  // namespace mevolt::test
