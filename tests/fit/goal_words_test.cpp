// The pieces a goal is made of that need no encode: its words in option
// texts and in presets, the rate a limit leaves the video and the sentence
// of a limit that cannot be met, the correction after an encode, the
// samples of a search and its next value.
#include <cmath>

#include "fit/fit_fixtures.h"
#include "mevolt/encoder/quality_search.h"
#include "mevolt/encoder/size_target.h"
#include "mevolt/presets.h"

namespace mevolt::test {
namespace {

TEST(GoalWords, SizesReadAsPeopleWriteThem) {
  const struct {
    const char* text;
    int64_t bytes;  // -1: refused
  } cases[] = {
      {"25M", 25000000},     {"25 MB", 25000000}, {"8MiB", 8388608}, {"4.7G", 4700000000},
      {"700k", 700000},      {"1024", 1024},      {"1.5gib", 1610612736}, {"2T", 2000000000000},
      {"", -1},              {"M", -1},           {"25X", -1},       {"-3M", -1},
      {"0", -1},             {"0.5", -1},         {"nan", -1},       {"25 M B", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    int64_t bytes = 0;
    std::string error;
    EXPECT_EQ(ParseSize(c.text, bytes, error), c.bytes >= 0) << error;
    if (c.bytes >= 0) {
      EXPECT_EQ(bytes, c.bytes);
    } else {
      EXPECT_NE(error.find(c.text), std::string::npos) << error;
    }
  }
}

TEST(GoalWords, QualityTargetsByNumberAndByName) {
  const struct {
    const char* text;
    TQualityMetric metric;  // qmNone: refused
    double value;
    const char* error;      // part of the refusal
  } cases[] = {
      {"ssim:0.98", qmSsim, 0.98, ""},
      {"SSIM:0.955", qmSsim, 0.955, ""},
      {"psnr:42", qmPsnr, 42, ""},
      {"good", qmSsim, 0.96, ""},
      {"High", qmSsim, 0.98, ""},
      {"visually-lossless", qmSsim, 0.99, ""},
      {"ssim:1.2", qmNone, 0, "out of range"},
      {"psnr:5", qmNone, 0, "out of range"},
      {"vmaf:90", qmNone, 0, "no quality target"},
      {"best", qmNone, 0, "good, high or visually-lossless"},
      {"ssim:", qmNone, 0, "no quality target"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    TQualityTarget target;
    std::string error;
    EXPECT_EQ(ParseQualityTarget(c.text, target, error), c.metric != qmNone);
    EXPECT_EQ(target.Metric, c.metric);
    if (c.metric != qmNone) {
      EXPECT_DOUBLE_EQ(target.Value, c.value);
    }
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
  }
}

// The words leave the option text whatever their letter case, the rest of
// the text keeps its quoting, and what GoalWords writes reads back the same.
TEST(GoalWords, WordsLeaveTheOptionTextAndReadBack) {
  std::string options = "-c:v libx264 -maxsize 8MiB -vf \"scale=320:-2, hue=s=0\" -TargetQuality high -VerifyQuality";
  TOutputGoal goal;
  std::string error;
  ASSERT_TRUE(TakeGoalWords(options, goal, error)) << error;
  EXPECT_EQ(options, "-c:v libx264 -vf \"scale=320:-2, hue=s=0\"");
  EXPECT_EQ(goal.MaxSize, 8388608);
  EXPECT_EQ(goal.Quality.Metric, qmSsim);
  EXPECT_TRUE(goal.Verify);

  std::string written = GoalWords(goal);
  TOutputGoal again;
  ASSERT_TRUE(TakeGoalWords(written, again, error)) << error;
  EXPECT_TRUE(written.empty());
  EXPECT_EQ(again.MaxSize, goal.MaxSize);
  EXPECT_EQ(QualityTargetText(again.Quality), "high");
  EXPECT_TRUE(again.Verify);

  for (const char* wrong : {"-MaxSize", "-MaxSize lots", "-TargetQuality ssim:2"}) {
    std::string text = std::string("-c:v libx264 ") + wrong;
    TOutputGoal none;
    EXPECT_FALSE(TakeGoalWords(text, none, error)) << wrong;
  }
  // A text without the words is left exactly as it was.
  std::string plain = "-b:v  800k  -vf \"a,b\"";
  EXPECT_TRUE(TakeGoalWords(plain, goal, error));
  EXPECT_EQ(plain, "-b:v  800k  -vf \"a,b\"");
}

// A preset's "fit" becomes the same words, and a file with a wrong one is
// refused naming the field.
TEST(GoalWords, PresetsCarryTheGoal) {
  const std::string text = R"({
    "format_version": 1, "name": "mail", "container": {"format": "mp4", "extension": "mp4"},
    "video": {"codec": "libx264"}, "audio": {"codec": "aac", "bit_rate_kbps": 96},
    "fit": {"max_size": "25M", "quality": "high", "verify": true}
  })";
  TConversionPreset preset;
  std::string message;
  ASSERT_TRUE(ParseConversionPreset(text, "mail.json", preset, message)) << message;
  EXPECT_EQ(preset.MaxSize, 25000000);
  std::string options = ConversionOptionText(preset);
  TOutputGoal goal;
  ASSERT_TRUE(TakeGoalWords(options, goal, message)) << message;
  EXPECT_EQ(goal.MaxSize, 25000000);
  EXPECT_EQ(QualityTargetText(goal.Quality), "high");
  EXPECT_TRUE(goal.Verify);
  // Written and read again, the preset keeps its goal.
  TConversionPreset again;
  ASSERT_TRUE(ParseConversionPreset(ConversionPresetJson(preset), "again.json", again, message)) << message;
  EXPECT_EQ(again.MaxSize, preset.MaxSize);
  EXPECT_EQ(again.QualityTarget, "high");
  EXPECT_TRUE(again.VerifyQuality);

  for (const auto& [fit, field] : {std::pair{R"({"max_size": "big"})", "fit.max_size"},
                                   std::pair{R"({"quality": "best"})", "fit.quality"},
                                   std::pair{R"({"maxsize": "25M"})", "fit.maxsize"}}) {
    std::string wrong = text;
    wrong.replace(wrong.find(R"({"max_size": "25M", "quality": "high", "verify": true})"),
                  std::string(R"({"max_size": "25M", "quality": "high", "verify": true})").size(), fit);
    EXPECT_FALSE(ParseConversionPreset(wrong, "wrong.json", preset, message));
    EXPECT_NE(message.find(std::string("\"") + field + "\""), std::string::npos) << message;
  }
}

TSizeBudget Budget(int64_t ALimit, int64_t AOther, const char* AEncoder = "libx264") {
  TSizeBudget budget;
  budget.Limit = ALimit;
  budget.Seconds = 60;
  budget.OtherBytes = AOther;
  budget.Muxer = "mp4";
  budget.Encoder = AEncoder;
  budget.Width = 1280;
  budget.Height = 720;
  budget.FrameRate = 25;
  return budget;
}

// The video gets what the limit leaves after the sound and the container,
// a little under; a limit that cannot be met is refused with the reason and
// a limit that would work, which a plan then accepts.
TEST(SizePlan, TheVideoGetsWhatTheLimitLeaves) {
  const TSizePlan plan = PlanSizeLimit(Budget(25000000, 1000000), "out.mp4");
  ASSERT_TRUE(plan.Possible) << plan.Refusal;
  EXPECT_TRUE(plan.TwoPasses);
  const double video_bytes = plan.Rate / 8.0 * 60;
  EXPECT_LT(video_bytes + 1000000, 25000000);
  EXPECT_GT(video_bytes + 1000000, 0.95 * 25000000);
  EXPECT_FALSE(PlanSizeLimit(Budget(25000000, 1000000, "libsvtav1"), "out.mp4").TwoPasses);

  const struct {
    const char* name;
    TSizeBudget budget;
    const char* reason;
  } impossible[] = {
      {"sound alone", Budget(2000000, 2500000), "its sound and the container alone take 2.5 MB"},
      {"unwatchable", Budget(1500000, 1000000), "below the 92 kbit/s that 1280x720 at 25 frames a second needs"},
  };
  for (const auto& c : impossible) {
    SCOPED_TRACE(c.name);
    const TSizePlan refused = PlanSizeLimit(c.budget, "out.mp4");
    EXPECT_FALSE(refused.Possible);
    EXPECT_EQ(refused.Refusal.rfind("out.mp4 cannot fit in " + ByteSizeText(c.budget.Limit) + ": ", 0), 0u) << refused.Refusal;
    EXPECT_NE(refused.Refusal.find(c.reason), std::string::npos) << refused.Refusal;
    EXPECT_NE(refused.Refusal.find("a limit of at least " + ByteSizeText(refused.WorkingLimit) + " would work"),
              std::string::npos)
        << refused.Refusal;
    TSizeBudget working = c.budget;
    working.Limit = refused.WorkingLimit;
    EXPECT_TRUE(PlanSizeLimit(working, "out.mp4").Possible) << ByteSizeText(refused.WorkingLimit);
  }
}

// Over the limit the rate comes down by more than the excess; under it, up.
TEST(SizePlan, ACorrectedRateAimsUnderTheLimit) {
  const int64_t limit = 10000000, other = 1000000;
  const int64_t over = CorrectedRate(2000000, 10500000, other, limit, true);
  EXPECT_LT(over, 2000000 * (limit * kTwoPassFill - other) / (10500000.0 - other));
  EXPECT_GT(over, 1600000);
  EXPECT_GT(CorrectedRate(2000000, 7000000, other, limit, true), 2000000);
}

// The rate words of the task give way to the plan's, and each encoder's
// two passes are named its way.
TEST(SizePlan, RateOptionsReplaceTheTasksOwn) {
  EXPECT_EQ(RateOptions("-c:v libx264 -crf 20 -b:v 3M -preset slow -b:a 96k", "libx264", 800000, 2, "/tmp/s"),
            "-c:v libx264 -preset slow -b:a 96k -b:v 800000 -pass:v 2 -passlogfile:v /tmp/s");
  EXPECT_EQ(RateOptions("-c:v libx265 -x265-params log-level=error", "libx265", 800000, 1, "/tmp/s"),
            "-c:v libx265 -x265-params log-level=error:pass=1:stats=/tmp/s.log -b:v 800000");
  EXPECT_EQ(RateOptions("-c:v libsvtav1 -maxrate 5M -bufsize 10M", "libsvtav1", 800000, 0, ""),
            "-c:v libsvtav1 -b:v 800000 -maxrate:v 1200000 -bufsize:v 1600000");
  EXPECT_EQ(RateOptions("-vn -c:a aac -b:a 192k", "aac", 64000, 0, "", true), "-vn -c:a aac -b:a 64000");
}

// Samples begin at key frames, lie inside the output and do not overlap,
// one in each equal part of it, about 8 % of it in all; a short output is
// one sample, whole.
TEST(QualitySearch, SamplesStartAtKeyFramesAcrossTheOutput) {
  std::vector<double> keys;
  for (double t = 0; t < 600; t += 2.3) keys.push_back(t);
  const struct {
    double skip, seconds;
    double shortest;  // asked for
    size_t count;
    double length;  // of each sample, before the shortest and the longest (4 s) hold
  } plans[] = {
      {30, 500, 1, 8, 5.0}, {0, 90, 1, 8, 0.9}, {12, 60, 1, 6, 0.8}, {0, 30, 1, 3, 0.8}, {0, 240, 1, 8, 2.4},
      // A group of pictures each (the estimates' samples): fewer, as many as make about 8 %.
      {30, 500, 10, 4, 10}, {0, 90, 10, 1, 10},
  };
  for (const auto& p : plans) {
    SCOPED_TRACE(testing::Message() << p.seconds << " s, " << p.shortest << " s at least");
    const std::vector<TSample> samples = PlanSamples(p.skip, p.seconds, keys, p.shortest);
    ASSERT_EQ(samples.size(), p.count);
    double sampled = 0;
    for (size_t i = 0; i < samples.size(); i++) {
      SCOPED_TRACE(i);
      sampled += samples[i].Length;
      EXPECT_NE(std::find(keys.begin(), keys.end(), samples[i].Start), keys.end());
      // One in each equal part of the output.
      const double part = p.seconds / p.count;
      EXPECT_GE(samples[i].Start, p.skip + part * i);
      EXPECT_LE(samples[i].Start + samples[i].Length, p.skip + part * (i + 1) + 1e-9);
      if (i > 0) {
        EXPECT_GE(samples[i].Start, samples[i - 1].Start + samples[i - 1].Length);
      }
    }
    // About 8 % of the output, more where the samples would be too short.
    EXPECT_DOUBLE_EQ(samples[0].Length, std::clamp(p.length, p.shortest, std::max(p.shortest, 4.0)));
    EXPECT_LE(sampled, std::max(0.08 * p.seconds, p.shortest * p.count) + 1e-9);
  }
  for (const auto& [seconds, shortest] : {std::pair{2.0, 1.0}, {4.0, 1.0}, {6.0, 1.0}, {15.0, 10.0}}) {
    SCOPED_TRACE(seconds);
    const std::vector<TSample> whole = PlanSamples(2, seconds, keys, shortest);
    ASSERT_EQ(whole.size(), 1u);
    EXPECT_DOUBLE_EQ(whole[0].Start, 2);
    EXPECT_DOUBLE_EQ(whole[0].Length, seconds);
  }

  // The estimates' samples are a group of pictures long.
  EXPECT_DOUBLE_EQ(SampleLength(KeyFrameInterval("-c:v libx264", "libx264", 25)), 10);
  EXPECT_DOUBLE_EQ(SampleLength(KeyFrameInterval("-g 75", "libx264", 25)), 3);
  EXPECT_DOUBLE_EQ(SampleLength(KeyFrameInterval("-g 12", "libx264", 25)), 2);
}

// On a model encoder whose scores run as real ones do (1 - SSIM doubling
// every few steps, with a bend), the search lands on the highest value that
// meets the target within a few tries.
TEST(QualitySearch, TheSearchSettlesOnTheCheapestValueThatMeetsTheTarget) {
  TQualityScale scale;
  ASSERT_TRUE(QualityScaleOf("libx264", scale));
  const struct {
    const char* name;
    double factor;  // how fast quality falls with the value
    double target;
  } models[] = {{"static", 0.09, 0.98}, {"busy", 0.16, 0.96}, {"soft", 0.06, 0.99}, {"steep", 0.25, 0.97}};
  for (const auto& m : models) {
    SCOPED_TRACE(m.name);
    auto score = [&](double AValue) { return 1.0 - 0.002 * std::exp(m.factor * AValue + 0.001 * AValue * AValue); };
    std::vector<std::pair<double, double>> tries;
    for (int i = 0; i < 6; i++) {
      const double value = NextQualityValue(scale, qmSsim, m.target, tries);
      if (!tries.empty() && std::any_of(tries.begin(), tries.end(), [&](auto A) { return A.first == value; })) break;
      tries.emplace_back(value, score(value));
      if (SearchIsDone(scale, qmSsim, m.target, tries)) break;
    }
    EXPECT_LE(tries.size(), 4u);
    const double settled = SettledQualityValue(scale, qmSsim, m.target, tries);
    EXPECT_GE(score(settled), m.target);
    // No value a step higher would have met it as well.
    EXPECT_LT(score(settled + 2 * scale.Step), m.target) << settled;
  }
  // What the tries tell of a value: a try's own score, the straight line
  // (on log(1 - SSIM)) between the two around it, the nearest outside them.
  const std::vector<std::pair<double, double>> told = {{23, 0.99}, {27, 0.96}};
  EXPECT_DOUBLE_EQ(ScoreAt(qmSsim, 23, told), 0.99);
  EXPECT_NEAR(ScoreAt(qmSsim, 25, told), 1 - std::sqrt(0.01 * 0.04), 1e-12);
  EXPECT_DOUBLE_EQ(ScoreAt(qmSsim, 30, told), 0.96);
  EXPECT_NEAR(ScoreAt(qmPsnr, 24, {{23, 40}, {27, 36}}), 39, 1e-12);
  // A target the best quality cannot reach settles on the best tried.
  std::vector<std::pair<double, double>> tries = {{23, 0.90}, {11, 0.93}, {0, 0.95}};
  EXPECT_EQ(SettledQualityValue(scale, qmSsim, 0.99, tries), 0);
}

}  // namespace
}  // namespace mevolt::test
