// Several batches of concurrent tasks with pauses and stops: the component's
// locks and threads under load (run under ThreadSanitizer too).
#include <thread>

#include "encoder/encoder_support.h"

namespace mevolt::test {
namespace {

TEST_F(EncoderTest, ThreeBatchesOfFourTasksWithPausesAndStopsEndCleanly) {
  TZADidaror enc;
  TEventRecorder events(enc);
  enc.SetProgressInterval(10);
  for (int batch = 0; batch < 3; batch++) {
    TempDir out;
    for (int i = 0; i < 4; i++) {
      const int32_t t = enc.AddTask(TEncoderFixtures::Get().Mp4(2), "-re");
      ASSERT_GE(enc.SetOutput(t, out.file("out" + std::to_string(i) + ".mkv"), "-c copy"), 0) << enc.LastErrMsg();
    }
    enc.SetAutoReleaseTask(batch == 1);
    enc.Start(batch == 2 ? 4 : 2);
    WaitInMainThread([] { return false; }, 300ms);
    enc.Pause();
    WaitInMainThread([] { return false; }, 200ms);
    enc.Resume();
    WaitInMainThread([] { return false; }, 300ms);
    if (batch != 1) enc.Stop(batch == 0);
    auto batch_ends = [&] {
      const auto notices = events.Notices();
      return std::count_if(notices.begin(), notices.end(), [](const auto& n) { return n.TaskIndex == -1; });
    };
    ASSERT_TRUE(WaitInMainThread([&] { return batch_ends() == batch + 1; }, 60s)) << "batch " << batch;
    EXPECT_TRUE(enc.Terminated());
    enc.ClearTasks();
    const auto notices = events.Notices();
    EXPECT_EQ(std::count_if(notices.begin(), notices.end(), [](const auto& n) { return n.TaskIndex == -1; }),
              batch + 1);
    // The next batch's notices are told apart by counting.
    EXPECT_EQ(notices.size(), 5u * (batch + 1)) << "batch " << batch;
  }
}

}  // namespace
}  // namespace mevolt::test
