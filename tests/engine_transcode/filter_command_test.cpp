// Filter commands from another thread while a task runs: queued and applied
// by the conversion thread between two steps, so that no graph is changed
// while it filters or is rebuilt.
#include <chrono>
#include <thread>

#include "engine_transcode/transcode_support.h"

namespace mevolt::test {
namespace {

using namespace std::chrono_literals;

// Largest distance of a picture's chroma samples from grey.
int ChromaSpread(const AVFrame& AFrame) {
  int spread = 0;
  for (int plane = 1; plane <= 2; plane++)
    for (int y = 0; y < AFrame.height / 2; y++)
      for (int x = 0; x < AFrame.width / 2; x++)
        spread = std::max(spread, std::abs(AFrame.data[plane][y * AFrame.linesize[plane] + x] - 128));
  return spread;
}

void WaitForEnd(TCustomFFmpeg& AEngine) {
  for (int i = 0; i < 1000 && AEngine.Converting(); i++) std::this_thread::sleep_for(10ms);
}

// The codec libraries' own worker threads hand frames over through atomics
// that ThreadSanitizer cannot see in libraries built without it: the runs
// checked under it decode, filter and encode on the conversion thread alone,
// so that what it reports is about the engine's threads.
constexpr const char* kOneThread = "-threads 1";

TEST_F(EngineTranscodeTest, FilterCommandDuringTheRunChangesTheLaterPictures) {
  const std::string output = dir.file("out.mkv");
  TRunTask task;
  ASSERT_GE(task.AddInput(TRunFixtures::Get().ThreeSecondsMp4(), std::string("-re ") + kOneThread), 0)
      << task.engine->LastErrMsg();
  ASSERT_GE(task.SetOutput(output, std::string("-an -c:v ffv1 -vf hue=s=1 ") + kOneThread), 0)
      << task.engine->LastErrMsg();
  task.engine->StartConvert(true);
  std::this_thread::sleep_for(1000ms);
  // A burst from another thread while pictures are being filtered, then grey.
  std::thread sender([&] {
    for (int i = 0; i < 20; i++) {
      EXPECT_TRUE(task.engine->send_filter_command("hue", "s", i % 2 ? "1" : "0.5", 0));
      std::this_thread::sleep_for(5ms);
    }
    EXPECT_TRUE(task.engine->send_filter_command("hue", "s", "0", 0));
  });
  sender.join();
  WaitForEnd(*task.engine);
  ASSERT_TRUE(task.engine->Finished()) << task.engine->FatalMessage();

  std::vector<int> spread;
  ForEachFrame(output, AVMEDIA_TYPE_VIDEO, [&](const AVFrame& AFrame) { spread.push_back(ChromaSpread(AFrame)); });
  ASSERT_EQ(spread.size(), 75u);
  EXPECT_GT(spread.front(), 40) << "coloured before the command";
  EXPECT_LE(spread.back(), 1) << "grey after it";
}

TEST_F(EngineTranscodeTest, FilterCommandsWithoutARunningGraphAreAcceptedOrRefused) {
  TRunTask task;
  ASSERT_GE(task.AddInput(TRunFixtures::Get().BFramesMp4()), 0) << task.engine->LastErrMsg();
  // Nothing is built yet: the command waits and does no harm.
  EXPECT_TRUE(task.engine->send_filter_command("hue", "s", "0", 0));
  EXPECT_TRUE(task.engine->queue_filter_command("volume", "volume", "0.5", 1.0, 0));
  // A command without a target or name is not accepted.
  EXPECT_FALSE(task.engine->send_filter_command("", "s", "0", 0));
  EXPECT_FALSE(task.engine->queue_filter_command("hue", "", "0", 1.0, 0));
  EXPECT_FALSE(task.engine->queue_filter_command("hue", "s", "0", -1.0, 0));
}

TEST_F(EngineTranscodeTest, FilterCommandsSentBeforeTheStartApplyFromTheFirstPicture) {
  const std::string output = dir.file("out.mkv");
  TRunTask task;
  ASSERT_GE(task.AddInput(TRunFixtures::Get().BFramesMp4(), kOneThread), 0) << task.engine->LastErrMsg();
  ASSERT_GE(task.SetOutput(output, std::string("-an -c:v ffv1 -vf hue=s=1 ") + kOneThread), 0)
      << task.engine->LastErrMsg();
  EXPECT_TRUE(task.engine->send_filter_command("hue", "s", "0", 0));
  task.Run();
  ASSERT_TRUE(task.engine->Finished()) << task.engine->FatalMessage();
  int worst = 0;
  ForEachFrame(output, AVMEDIA_TYPE_VIDEO, [&](const AVFrame& AFrame) { worst = std::max(worst, ChromaSpread(AFrame)); });
  EXPECT_LE(worst, 1);
}

}  // namespace
}  // namespace mevolt::test
