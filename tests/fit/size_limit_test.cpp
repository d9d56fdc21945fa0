// A size limit holds whatever the material: the output is at or under it and
// uses most of it, for encoders with two passes and without; a limit that
// cannot be met fails before anything is encoded, saying what would work;
// an output over the limit is never given its name; a stop leaves nothing
// behind.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "fit/fit_fixtures.h"
#include "mevolt/runtime/main_thread.h"

namespace mevolt::test {
namespace {

using namespace std::chrono_literals;

struct TLimitCase {
  const char* name;
  const std::string& (TFitFixtures::*input)();
  const char* options;
  const char* limit;
  const char* extension;
};

class SizeLimitTest : public FitTest {};

TEST_F(SizeLimitTest, EveryOutputIsAtOrUnderItsLimitAndUsesMostOfIt) {
  const TLimitCase cases[] = {
      {"talking head", &TFitFixtures::TalkingHead, "-c:v libx264 -c:a aac -b:a 48k", "100K", "mp4"},
      {"talking head, roomy", &TFitFixtures::TalkingHead, "-c:v libx264 -c:a aac -b:a 48k", "160K", "mp4"},
      {"fast motion", &TFitFixtures::FastMotion, "-c:v libx264 -c:a aac -b:a 48k", "150K", "mp4"},
      {"fast motion, roomy", &TFitFixtures::FastMotion, "-c:v libx264 -c:a aac -b:a 48k", "400K", "mkv"},
      {"still picture", &TFitFixtures::Still, "-c:v libx264 -c:a aac -b:a 48k", "60K", "mp4"},
      {"very short", &TFitFixtures::VeryShort, "-c:v libx264 -c:a aac -b:a 48k", "30K", "mp4"},
      {"sound only", &TFitFixtures::SoundOnly, "-c:a aac", "60K", "m4a"},
      {"sound only, mp3", &TFitFixtures::SoundOnly, "", "40K", "mp3"},
      // Two passes of the libraries' own encoder, and one pass with a cap.
      {"MPEG-4", &TFitFixtures::TalkingHead, "-c:v mpeg4 -c:a aac -b:a 48k", "120K", "avi"},
      {"SVT-AV1", &TFitFixtures::FastMotion, "-c:v libsvtav1 -preset 12 -c:a libopus -b:a 32k", "150K", "mkv"},
      // libvpx's first pass gives statistics and no packet.
      {"VP9", &TFitFixtures::TalkingHead, "-c:v libvpx-vp9 -cpu-used 8 -c:a libopus -b:a 32k",
       "100K", "webm"},
      // Both passes must get the same pictures, which MP4's constant frame
      // rate takes from times in milliseconds.
      {"Matroska into MP4", &TFitFixtures::Matroska, "-c:v libx264 -c:a aac -b:a 48k", "100K", "mp4"},
  };
  for (const TLimitCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string input = (TFitFixtures::Get().*c.input)();
    const std::string output = dir.file(std::string(c.name) + "." + c.extension);
    int64_t limit = 0;
    std::string error;
    ASSERT_TRUE(ParseSize(c.limit, limit, error));
    const TGoalResult result = RunGoalTask(input, std::string(c.options) + " -MaxSize " + c.limit, output);
    ASSERT_TRUE(result.ending.Finished) << result.ending.ExceptionMsg;
    const int64_t size = FileSize(output);
    EXPECT_LE(size, limit);
    EXPECT_GE(size, 0.9 * limit) << result.ending.Goal.Report;
    EXPECT_EQ(result.ending.Goal.OutputSize, size);
    EXPECT_EQ(result.ending.Goal.SizeLimit, limit);
    EXPECT_NE(result.ending.Goal.Report.find("of " + ByteSizeText(limit)), std::string::npos) << result.ending.Goal.Report;
    // The output is whole: every stream lasts as long as the source.
    const FileSummary written = ProbeFile(output);
    const FileSummary source = ProbeFile(input);
    EXPECT_NEAR(written.duration, source.duration, 0.15);
    EXPECT_EQ(written.Count(AVMEDIA_TYPE_VIDEO), std::string(c.extension) == "m4a" || std::string(c.extension) == "mp3" ? 0 : 1);
  }
  // Nothing but the outputs is left: no temporary file, no statistics.
  for (const std::string& name : FolderNames(dir.path().string()))
    EXPECT_EQ(name.find(".part"), std::string::npos) << name;
}

// Impossible limits fail before any encode of the output, with the reason
// and a limit that would work; that limit then works.
TEST_F(SizeLimitTest, ALimitThatCannotBeMetFailsBeforeEncodingAndSaysWhatWouldWork) {
  const struct {
    const char* name;
    const std::string& (TFitFixtures::*input)();
    const char* options;
    const char* limit;
    const char* reason;
  } cases[] = {
      {"sound too large", &TFitFixtures::TalkingHead, "-c:v libx264 -c:a aac -b:a 160k", "60K",
       "its sound and the container alone take"},
      {"pictures unwatchable", &TFitFixtures::TalkingHead, "-c:v libx264 -c:a aac -b:a 32k", "25K",
       "needs to be watchable"},
      {"sound too thin", &TFitFixtures::SoundOnly, "-c:a aac", "6K", "that leaves its sound"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string input = (TFitFixtures::Get().*c.input)();
    const std::string output = dir.file(std::string(c.name) + (c.input == &TFitFixtures::SoundOnly ? ".m4a" : ".mp4"));
    const TGoalResult result = RunGoalTask(input, std::string(c.options) + " -MaxSize " + c.limit, output);
    EXPECT_FALSE(result.ending.Finished);
    ASSERT_TRUE(result.ending.Exception);
    const std::string& message = result.ending.ExceptionMsg;
    int64_t limit = 0;
    std::string error;
    ASSERT_TRUE(ParseSize(c.limit, limit, error));
    EXPECT_EQ(message.rfind(output + " cannot fit in " + ByteSizeText(limit) + ": ", 0), 0u) << message;
    EXPECT_NE(message.find(c.reason), std::string::npos) << message;
    const size_t at = message.find("a limit of at least ");
    ASSERT_NE(at, std::string::npos) << message;
    // Nothing of the output was encoded.
    for (const TProgressInfo& report : result.reports)
      EXPECT_TRUE(report.Stage == gsMeasuring || report.Stage == gsNone) << report.Stage;
    EXPECT_EQ(FolderNames(dir.path().string()), std::vector<std::string>{});
    // The limit the sentence names works.
    const std::string working = message.substr(at + 20, message.find(" would work") - at - 20);
    std::string working_words = working;
    working_words.erase(std::remove(working_words.begin(), working_words.end(), ' '), working_words.end());
    const TGoalResult again = RunGoalTask(input, std::string(c.options) + " -MaxSize " + working_words, output);
    EXPECT_TRUE(again.ending.Finished) << working << ": " << again.ending.ExceptionMsg;
    std::filesystem::remove(output);
  }
}

// A task kept as its description until a worker takes it carries its goal
// in the description: the goal holds when the task is built and run on its
// conversion thread, a limit that cannot be met fails there before anything
// is encoded, with its sentence, and a wrong goal is refused as the task is
// added.
TEST_F(SizeLimitTest, ADescribedTaskHoldsToTheGoalItsDescriptionGives) {
  const std::string& talking = TFitFixtures::Get().TalkingHead();
  {
    const std::string output = dir.file("described.mp4");
    const TGoalResult result = RunGoalTask(talking, "-c:v libx264 -c:a aac -b:a 48k -MaxSize 100K", output, "",
                                           twDescribed);
    ASSERT_TRUE(result.ending.Finished) << result.ending.ExceptionMsg;
    EXPECT_LE(FileSize(output), 100000);
    EXPECT_GE(FileSize(output), 90000) << result.ending.Goal.Report;
    EXPECT_EQ(result.ending.Goal.SizeLimit, 100000);
    EXPECT_EQ(result.ending.Goal.OutputSize, FileSize(output));
    bool first_pass = false;
    for (const TProgressInfo& report : result.reports) first_pass = first_pass || report.Stage == gsFirstPass;
    EXPECT_TRUE(first_pass) << "the size limit's passes did not run";
  }
  {
    const std::string output = dir.file("described quality.mp4");
    const TGoalResult result =
        RunGoalTask(talking, "-c:v libx264 -an -TargetQuality ssim:0.97 -VerifyQuality", output, "", twDescribed);
    ASSERT_TRUE(result.ending.Finished) << result.ending.ExceptionMsg;
    EXPECT_EQ(result.ending.Goal.Metric, qmSsim);
    EXPECT_GE(result.ending.Goal.Score, 0.965) << result.ending.Goal.Report;
    EXPECT_NE(result.ending.Goal.Report.find("whole output SSIM "), std::string::npos) << result.ending.Goal.Report;
  }
  {
    const std::string output = dir.file("too small.mp4");
    const TGoalResult result = RunGoalTask(talking, "-c:v libx264 -c:a aac -b:a 160k -MaxSize 60K", output, "",
                                           twDescribed);
    EXPECT_FALSE(result.ending.Finished);
    ASSERT_TRUE(result.ending.Exception);
    EXPECT_EQ(result.ending.ExceptionMsg.rfind(output + " cannot fit in 60 KB: ", 0), 0u) << result.ending.ExceptionMsg;
    EXPECT_NE(result.ending.ExceptionMsg.find("a limit of at least "), std::string::npos) << result.ending.ExceptionMsg;
    for (const TProgressInfo& report : result.reports)
      EXPECT_TRUE(report.Stage == gsMeasuring || report.Stage == gsNone) << report.Stage;
    EXPECT_FALSE(std::filesystem::exists(output));
  }
  {
    const std::string output = dir.file("wrong.mp4");
    const TGoalResult result = RunGoalTask(talking, "-c:v libx264 -MaxSize 25X", output, "", twDescribed);
    EXPECT_FALSE(result.ending.Started);
    EXPECT_EQ(result.ending.ExceptionMsg.rfind(output + ": \"25X\" is no size", 0), 0u) << result.ending.ExceptionMsg;
  }
  EXPECT_EQ(FolderNames(dir.path().string()), (std::vector<std::string>{"described quality.mp4", "described.mp4"}));
}

// An encoder held to one quantiser cannot come down to the limit: after
// its encodes the task fails, the output is not named, and the file that
// was there before keeps its bytes.
TEST_F(SizeLimitTest, AnOutputStillOverTheLimitIsNeverNamed) {
  const std::string output = dir.file("kept.avi");
  {
    std::ofstream old(output, std::ios::binary);
    old << "the file that was here before";
  }
  const TGoalResult result = RunGoalTask(TFitFixtures::Get().FastMotion(),
                                         "-y -c:v mpeg4 -qmin 2 -qmax 2 -an -MaxSize 60K", output);
  EXPECT_FALSE(result.ending.Finished);
  ASSERT_TRUE(result.ending.Exception);
  EXPECT_EQ(result.ending.ExceptionMsg.rfind(output + ": ", 0), 0u) << result.ending.ExceptionMsg;
  EXPECT_NE(result.ending.ExceptionMsg.find("over the limit of 60 KB"), std::string::npos) << result.ending.ExceptionMsg;
  EXPECT_NE(result.ending.ExceptionMsg.find("the output is not kept"), std::string::npos) << result.ending.ExceptionMsg;
  std::ifstream old(output, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(old)), std::istreambuf_iterator<char>());
  EXPECT_EQ(bytes, "the file that was here before");
  EXPECT_EQ(FolderNames(dir.path().string()), std::vector<std::string>{"kept.avi"});
}

// The reports of a task with a limit follow its passes: measures, the first
// pass, the encode; their share of the task only grows and ends whole.
TEST_F(SizeLimitTest, ReportsFollowThePassesAndTheirShareOnlyGrows) {
  const std::string output = dir.file("reports.mp4");
  const TGoalResult result =
      RunGoalTask(TFitFixtures::Get().TalkingHead(), "-c:v libx264 -c:a aac -b:a 48k -MaxSize 120K", output);
  ASSERT_TRUE(result.ending.Finished) << result.ending.ExceptionMsg;
  std::vector<TGoalStage> stages;
  double last_share = 0;
  for (const TProgressInfo& report : result.reports) {
    if (stages.empty() || stages.back() != report.Stage) stages.push_back(report.Stage);
    EXPECT_EQ(report.SizeLimit, 120000);
    ASSERT_GT(report.TotalDuration, 0);
    const double share = static_cast<double>(report.CurrentDuration) / report.TotalDuration;
    EXPECT_LE(share, 1.0 + 1e-9);
    EXPECT_GE(share, last_share) << "stage " << report.Stage;
    last_share = share;
  }
  ASSERT_GE(stages.size(), 3u);
  EXPECT_EQ(stages[0], gsMeasuring);
  EXPECT_EQ(stages[1], gsFirstPass);
  EXPECT_EQ(stages[2], gsEncoding);
  EXPECT_EQ(result.reports.back().FileIndex, -1);
  EXPECT_EQ(result.reports.back().CurrentDuration, result.reports.back().TotalDuration);
}

// A task with a goal opens no encoder before it runs: its passes do, each
// in its turn. An early opening (which writes the output's header) and the
// filter commands that need one are refused.
TEST_F(SizeLimitTest, ATaskWithAGoalOpensNothingEarly) {
  const std::string output = dir.file("early.mp4");
  TZADidaror encoder;
  const int32_t task = encoder.AddTask(TFitFixtures::Get().TalkingHead(), "");
  ASSERT_GE(task, 0) << encoder.LastErrMsg();
  ASSERT_GE(encoder.SetOutput(task, output, "-c:v libx264 -MaxSize 100K"), 0) << encoder.LastErrMsg();
  EXPECT_FALSE(encoder.InitTask(task));
  EXPECT_EQ(encoder.LastErrMsg(), output + ": a task with a size limit or a quality target opens its encoders when it runs");
  EXPECT_FALSE(encoder.SendFilterCommand(task, "all", "volume", "0.5", 0));
  EXPECT_EQ(FolderNames(dir.path().string()), std::vector<std::string>{});
}

// A stop in the middle of the first pass: the task is stopped, nothing has
// the output's name, and neither the temporary output nor the statistics
// are left.
TEST_F(SizeLimitTest, AStopLeavesNothingBehind) {
  // The fixture is made before the system's temporary folder is moved to
  // the one watched here.
  const std::string input = TFitFixtures::Get().FastMotion();
  TempDir scratch;
  const char* saved = std::getenv("TMPDIR");
  const std::string saved_value = saved ? saved : "";
  setenv("TMPDIR", scratch.path().c_str(), 1);
  const std::string output = dir.file("stopped.mp4");
  TZADidaror encoder;
  std::atomic<bool> first_pass{false};
  std::optional<TTerminateInfo> ending;
  std::mutex lock;
  encoder.SetTriggerEventInMainThread(false);
  encoder.SetOnProgress([&](TObject*, const TProgressInfo* AInfo) {
    if (AInfo->Stage == gsFirstPass) first_pass = true;
  });
  encoder.SetOnTerminate([&](TObject*, const TTerminateInfo& AInfo) {
    std::lock_guard hold(lock);
    if (AInfo.TaskIndex >= 0) ending = AInfo;
  });
  const int32_t task = encoder.AddTask(input, "-re");
  ASSERT_GE(task, 0) << encoder.LastErrMsg();
  ASSERT_GE(encoder.SetOutput(task, output, "-c:v libx264 -an -MaxSize 100K"), 0) << encoder.LastErrMsg();
  encoder.Start(1);
  ASSERT_TRUE(WaitInMainThread([&] { return first_pass.load(); }, 60s));
  encoder.Stop(true);
  ASSERT_TRUE(WaitInMainThread(
      [&] {
        std::lock_guard hold(lock);
        return ending.has_value();
      },
      60s));
  if (saved) setenv("TMPDIR", saved_value.c_str(), 1); else unsetenv("TMPDIR");
  EXPECT_FALSE(ending->Finished);
  EXPECT_FALSE(ending->Exception) << ending->ExceptionMsg;
  EXPECT_EQ(FolderNames(dir.path().string()), std::vector<std::string>{});
  EXPECT_EQ(FolderNames(scratch.path().string()), std::vector<std::string>{});
}

}  // namespace
}  // namespace mevolt::test
