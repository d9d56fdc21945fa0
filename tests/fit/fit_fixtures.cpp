/*
 * Builds each fit-test fixture clip once and runs one conversion task through the encoder
 * component, collecting its ending and progress reports. Clip gives the video fixtures the same
 * 320x240, 25 fps H.264 picture and AAC voice, varying only length and content. Made caches each
 * generated path by name under a lock, so concurrent tests make a file only once. RunGoalTask
 * feeds terminate and progress handlers into one mutex-guarded result, then either starts a task
 * built at once or adds a description and waits for the end event.
 */
#include "fit/fit_fixtures.h"

#include <chrono>
#include <filesystem>
#include <mutex>

#include "mevolt/logger.h"
#include "mevolt/runtime/main_thread.h"

namespace mevolt::test {

namespace {

FixtureSpec Clip(const std::string& APath, double ASeconds, VideoContent AContent) {
  FixtureSpec spec{.path = APath, .duration = ASeconds};
  spec.video = {{.width = 320, .height = 240, .frame_rate = {25, 1}, .gop = 50, .codec = "libx264",
                 .content = AContent}};
  spec.audio = {{.sample_rate = 44100, .channels = 2, .codec = "aac", .bit_rate = 128000, .signal = SpeechSignal}};
  return spec;
}

}  // namespace

TFitFixtures& TFitFixtures::Get() {
  // A function-local static, made on first call; its TempDir and the files in it live until the
  // program ends.
  static TFitFixtures fixtures;
  return fixtures;
}

const std::string& TFitFixtures::Made(const std::string& AName, const FixtureSpec& ASpec) {
  std::lock_guard lock(FLock);
  // The lock is held across MakeFixture, so a second caller for the same name waits and then gets
  // the stored path instead of generating again.
  auto it = FPaths.find(AName);
  if (it != FPaths.end()) return it->second;
  MakeFixture(ASpec);
  // The returned reference points into the std::map, whose elements stay put when later names are
  // inserted.
  return FPaths[AName] = ASpec.path;
}

const std::string& TFitFixtures::TalkingHead() {
  return Made("talking", Clip(FDir.file("talking.mp4"), 4.0, vcTalkingHead));
}
const std::string& TFitFixtures::FastMotion() {
  return Made("fast", Clip(FDir.file("fast.mp4"), 3.0, vcFastMotion));
}
const std::string& TFitFixtures::Still() { return Made("still", Clip(FDir.file("still.mp4"), 4.0, vcStill)); }
const std::string& TFitFixtures::VeryShort() {
  return Made("short", Clip(FDir.file("short.mp4"), 0.6, vcTalkingHead));
}
const std::string& TFitFixtures::Longer() {
  return Made("longer", Clip(FDir.file("longer.mp4"), 12.0, vcTalkingHead));
}
const std::string& TFitFixtures::Matroska() {
  FixtureSpec spec = Clip(FDir.file("talking.mkv"), 4.0, vcTalkingHead);
  spec.video[0].max_b_frames = 2;
  return Made("matroska", spec);
}
const std::string& TFitFixtures::SoundOnly() {
  FixtureSpec spec{.path = FDir.file("voice.m4a"), .duration = 6.0};
  spec.audio = {{.sample_rate = 44100, .channels = 2, .codec = "aac", .bit_rate = 160000, .signal = SpeechSignal}};
  return Made("voice", spec);
}

TGoalResult RunGoalTask(const std::string& AInput, const std::string& AOptions, const std::string& AOutput,
                        const std::string& AInputOptions, TTaskWay AWay) {
  TGoalResult result;
  // The events of a described task come from its conversion thread.
  std::mutex lock;
  bool ended = false;
  TZADidaror encoder;
  // Handlers run on whichever thread raises the event, which is why every access to result and
  // ended takes the mutex.
  encoder.SetTriggerEventInMainThread(false);
  encoder.SetOnTerminate([&](TObject*, const TTerminateInfo& AInfo) {
    std::lock_guard hold(lock);
    // A non-negative TaskIndex is the task's own ending; any other terminate event sets ended,
    // which the described way waits on.
    if (AInfo.TaskIndex >= 0) result.ending = AInfo;
    else ended = true;
  });
  encoder.SetOnProgress([&](TObject*, const TProgressInfo* AInfo) {
    std::lock_guard hold(lock);
    result.reports.push_back(*AInfo);
  });
  auto refused = [&] {
    result.ending.Exception = true;
    result.ending.ExceptionMsg = encoder.LastErrMsg();
    return result;
  };
  if (AWay == twDescribed) {
    TTaskDescription description;
    TInputOptions input;
    input.FileName = AInput;
    input.Options = AInputOptions;
    description.Inputs = {input};
    description.Output.FileName = AOutput;
    description.Output.Options = AOptions;
    if (encoder.AddTaskDescription(description) < 0) return refused();
    encoder.Start(1);
    // Polls ended for up to five minutes; a timeout fails the test but still returns whatever was
    // gathered.
    const bool done = WaitInMainThread(
        [&] {
          std::lock_guard hold(lock);
          return ended;
        },
        std::chrono::minutes(5));
    EXPECT_TRUE(done) << "the described task did not end";
    std::lock_guard hold(lock);
    return result;
  }
  const int32_t task = encoder.AddTask(AInput, AInputOptions);
  if (task < 0 || encoder.SetOutput(task, AOutput, AOptions) < 0) return refused();
  encoder.Start(0);
  return result;
}

int64_t FitTest::FileSize(const std::string& APath) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(APath, ec);
  // Gives -1 when the file is missing or unreadable, such as the output of a task that failed.
  return ec ? -1 : static_cast<int64_t>(size);
}

}  // namespace mevolt::test
