// A quality target is met on the whole output, as the libraries' own
// filters measure it apart from the search; the check of the whole output
// says the score it reached; what cannot go with a target is refused before
// anything is encoded.
#include "fit/fit_fixtures.h"
#include "options/option_test_support.h"

namespace mevolt::test {
namespace {

class QualityTargetTest : public FitTest {};

TEST_F(QualityTargetTest, TheWholeOutputMeetsItsTarget) {
  const struct {
    const char* name;
    const std::string& (TFitFixtures::*input)();
    const char* options;
    const char* target;
    const char* extension;
  } cases[] = {
      {"talking head", &TFitFixtures::TalkingHead, "-c:v libx264", "ssim:0.97", "mp4"},
      {"fast motion", &TFitFixtures::FastMotion, "-c:v libx264", "good", "mp4"},
      {"still picture", &TFitFixtures::Still, "-c:v libx264", "high", "mp4"},
      {"very short", &TFitFixtures::VeryShort, "-c:v libx264", "visually-lossless", "mp4"},
      {"sampled in several places", &TFitFixtures::Longer, "-c:v libx264", "ssim:0.97", "mp4"},
      {"by PSNR", &TFitFixtures::TalkingHead, "-c:v libx264", "psnr:38", "mp4"},
      {"scaled", &TFitFixtures::TalkingHead, "-c:v libx264 -vf scale=160:120", "ssim:0.96", "mp4"},
      {"x265", &TFitFixtures::TalkingHead, "-c:v libx265 -x265-params log-level=error", "ssim:0.97", "mp4"},
      {"SVT-AV1", &TFitFixtures::FastMotion, "-c:v libsvtav1 -preset 12", "ssim:0.95", "mkv"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string input = (TFitFixtures::Get().*c.input)();
    const std::string output = dir.file(std::string(c.name) + "." + c.extension);
    const TGoalResult result =
        RunGoalTask(input, std::string(c.options) + " -an -TargetQuality " + c.target + " -VerifyQuality", output);
    ASSERT_TRUE(result.ending.Finished) << result.ending.ExceptionMsg;
    TQualityTarget target;
    std::string error;
    ASSERT_TRUE(ParseQualityTarget(c.target, target, error));
    const TGoalOutcome& goal = result.ending.Goal;
    EXPECT_EQ(goal.Metric, target.Metric);
    EXPECT_GE(goal.ScaleValue, 0);
    // Measured apart from the search, on the source as the output's own
    // filters make it: the scaled case against a scaled reference.
    std::string reference = input;
    if (std::string(c.name) == "scaled") {
      reference = dir.file("reference.mkv");
      ASSERT_TRUE(RunGoalTask(input, "-an -vf scale=160:120 -c:v ffv1", reference).ending.Finished);
    }
    const bool ssim = target.Metric == qmSsim;
    const double score = ssim ? MeanSsim(reference, output, ctFileTimes) : MeanPsnr(reference, output, ctFileTimes);
    EXPECT_GE(score, target.Value - (ssim ? 0.005 : 0.5)) << goal.Report;
    EXPECT_LE(score, target.Value + (ssim ? 0.015 : 2.0)) << goal.Report;
    // The check of the whole output says what the filters say.
    EXPECT_NEAR(goal.Score, score, ssim ? 0.002 : 0.2) << goal.Report;
    EXPECT_NE(goal.Report.find("whole output " + ScoreText(target.Metric, goal.Score)), std::string::npos)
        << goal.Report;
  }
}

// A higher target costs more bytes: the search follows the target.
TEST_F(QualityTargetTest, AHigherTargetMakesALargerFile) {
  int64_t last = 0;
  for (const char* target : {"ssim:0.94", "ssim:0.97", "ssim:0.99"}) {
    SCOPED_TRACE(target);
    const std::string output = dir.file(std::string(target).substr(5) + ".mp4");
    const TGoalResult result =
        RunGoalTask(TFitFixtures::Get().TalkingHead(), std::string("-c:v libx264 -an -TargetQuality ") + target, output);
    ASSERT_TRUE(result.ending.Finished) << result.ending.ExceptionMsg;
    EXPECT_GT(FileSize(output), last);
    last = FileSize(output);
  }
}

TEST_F(QualityTargetTest, WhatCannotGoWithATargetIsRefusedBeforeEncoding) {
  const struct {
    const char* name;
    const char* options;
    const char* refusal;
  } cases[] = {
      {"no quality scale", "-c:v mpeg4 -TargetQuality high", "needs an encoder with a quality scale"},
      {"copied video", "-c:v copy -TargetQuality high", "cannot go with a copied video"},
      {"filter graph", "-filter_complex \"[0:v]scale=160:120\" -c:v libx264 -TargetQuality high",
       "cannot go with -filter_complex"},
      {"no file", "-c:v libx264 -f null -TargetQuality high", "needs the output written to a file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string output = std::string(c.name) == "no file" ? "-" : dir.file("refused.mp4");
    const TGoalResult result = RunGoalTask(TFitFixtures::Get().TalkingHead(), c.options, output);
    EXPECT_FALSE(result.ending.Finished);
    EXPECT_NE(result.ending.ExceptionMsg.find(c.refusal), std::string::npos) << result.ending.ExceptionMsg;
    for (const TProgressInfo& report : result.reports) EXPECT_NE(report.Stage, gsEncoding);
    EXPECT_EQ(FolderNames(dir.path().string()), std::vector<std::string>{});
  }
}

// With a size limit as well, the output gets the quality asked for where it
// fits in the limit (one encode at the value found), and the limit where it
// does not (encoded for the size, most of the limit used); it never goes over.
TEST_F(QualityTargetTest, ATargetGivesWayToASizeLimitItWouldNotFit) {
  const struct {
    const char* name;
    const char* limit;
    bool at_quality;
  } cases[] = {{"roomy limit", "2M", true}, {"tight limit", "60K", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string output = dir.file(std::string(c.name) + ".mp4");
    const TGoalResult result = RunGoalTask(TFitFixtures::Get().Longer(),
                                           std::string("-c:v libx264 -an -TargetQuality ssim:0.98 -MaxSize ") + c.limit,
                                           output);
    ASSERT_TRUE(result.ending.Finished) << result.ending.ExceptionMsg;
    int64_t limit = 0;
    std::string error;
    ASSERT_TRUE(ParseSize(c.limit, limit, error));
    const TGoalOutcome& goal = result.ending.Goal;
    EXPECT_LE(FileSize(output), limit);
    EXPECT_GE(goal.ScaleValue, 0);
    if (c.at_quality) {
      EXPECT_EQ(goal.Encodes, 1);
      EXPECT_EQ(goal.VideoBitRate, 0) << goal.Report;
      EXPECT_LT(FileSize(output), limit / 4) << goal.Report;
    } else {
      EXPECT_GT(goal.VideoBitRate, 0) << goal.Report;
      EXPECT_GE(FileSize(output), 0.9 * limit) << goal.Report;
    }
  }
}

// An output without pictures has nothing to score: the target does not
// apply, the log says so, and the output is converted as its options say.
TEST_F(QualityTargetTest, AnOutputWithoutPicturesIsConvertedAndTheLogSaysTheTargetDoesNotApply) {
  TLogCapture log(llWarning);
  const std::string output = dir.file("voice.mp3");
  const TGoalResult result =
      RunGoalTask(TFitFixtures::Get().SoundOnly(), "-TargetQuality high -VerifyQuality", output);
  ASSERT_TRUE(result.ending.Finished) << result.ending.ExceptionMsg;
  EXPECT_GT(FileSize(output), 0);
  EXPECT_TRUE(log.Contains(output + ": the output has no pictures: the quality target does not apply to it"))
      << log.All();
}

}  // namespace
}  // namespace mevolt::test
