// Estimates come near what the conversion then makes, write nothing, tell a
// size limit's aim and its refusal in advance; a batch too large for its
// folder's free space is told apart.
#include <cmath>

#include "fit/fit_fixtures.h"

namespace mevolt::test {
namespace {

class EstimateTest : public FitTest {
 protected:
  TOutputEstimate Estimate(const std::string& AInput, const std::string& AOptions, const std::string& AOutput) {
    TEstimator estimator;
    TOutputEstimate estimate;
    TOutputOptions output;
    output.FileName = AOutput;
    output.Options = AOptions;
    estimator.Estimate({{.FileName = AInput}}, output, estimate);
    return estimate;
  }
};

// The estimate of each conversion is near its real size, and the estimate
// itself leaves nothing in the output's folder.
TEST_F(EstimateTest, EstimatesComeNearTheRealSizeAndWriteNothing) {
  const struct {
    const char* name;
    const std::string& (TFitFixtures::*input)();
    const char* options;
    const char* extension;
    double tolerance;  // share of the real size
  } cases[] = {
      {"talking head", &TFitFixtures::TalkingHead, "-c:v libx264 -crf 23 -c:a aac", "mp4", 0.10},
      {"fast motion", &TFitFixtures::FastMotion, "-c:v libx264 -crf 28 -c:a aac", "mkv", 0.10},
      {"sound only", &TFitFixtures::SoundOnly, "-c:a libmp3lame -b:a 96k", "mp3", 0.05},
      {"quality target", &TFitFixtures::Still, "-c:v libx264 -an -TargetQuality high", "mp4", 0.15},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string input = (TFitFixtures::Get().*c.input)();
    const std::string output = dir.file(std::string(c.name) + "." + c.extension);
    const TOutputEstimate estimate = Estimate(input, c.options, output);
    ASSERT_GT(estimate.Size, 0) << estimate.Error;
    EXPECT_GT(estimate.Seconds, 0);
    EXPECT_FALSE(estimate.Limited);
    EXPECT_EQ(FolderNames(dir.path().string()), std::vector<std::string>{});
    ASSERT_TRUE(RunGoalTask(input, c.options, output).ending.Finished);
    const double real = static_cast<double>(FileSize(output));
    EXPECT_NEAR(static_cast<double>(estimate.Size), real, c.tolerance * real);
    std::filesystem::remove(output);
  }
}

TEST_F(EstimateTest, ASizeLimitIsEstimatedAtItsAimAndItsRefusalInAdvance) {
  const std::string input = TFitFixtures::Get().TalkingHead();
  const TOutputEstimate fits = Estimate(input, "-c:v libx264 -c:a aac -b:a 48k -MaxSize 150K", dir.file("a.mp4"));
  ASSERT_GT(fits.Size, 0) << fits.Error;
  EXPECT_TRUE(fits.Limited);
  EXPECT_LE(fits.Size, 150000);
  EXPECT_GE(fits.Size, 135000);
  const TOutputEstimate refused = Estimate(input, "-c:v libx264 -c:a aac -b:a 160k -MaxSize 60K", dir.file("b.mp4"));
  EXPECT_LT(refused.Size, 0);
  EXPECT_EQ(refused.Error.rfind(dir.file("b.mp4") + " cannot fit in 60 KB: ", 0), 0u) << refused.Error;
  const TOutputEstimate wrong = Estimate(input, "-c:v libx264 -MaxSize lots", dir.file("c.mp4"));
  EXPECT_NE(wrong.Error.find("\"lots\" is no size"), std::string::npos) << wrong.Error;
  EXPECT_EQ(FolderNames(dir.path().string()), std::vector<std::string>{});
}

// The outputs' sizes are added up per file system and held against its
// free space; a folder still to be made counts on the one it would be in.
TEST_F(EstimateTest, SpaceNeedsAddUpPerFileSystem) {
  const std::string deep = dir.file("not/yet/made/out.mp4");
  const std::vector<TSpaceNeed> small = SpaceNeeds({{dir.file("a.mp4"), 1000}, {deep, 2000}});
  ASSERT_EQ(small.size(), 1u);
  EXPECT_EQ(small[0].Needed, 3000);
  EXPECT_GT(small[0].Free, 3000);
  EXPECT_TRUE(SpaceSuffices(small));
  EXPECT_TRUE(SpaceShortfalls(small).empty());

  const int64_t too_much = small[0].Free + 1;
  const std::vector<TSpaceNeed> large = SpaceNeeds({{dir.file("a.mp4"), too_much / 2}, {deep, too_much - too_much / 2}});
  EXPECT_FALSE(SpaceSuffices(large));
  const std::vector<std::string> lines = SpaceShortfalls(large);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "the outputs need about " + ByteSizeText(too_much) + " in " + dir.path().string() + ", which has " +
                          ByteSizeText(large[0].Free) + " free");
}

}  // namespace
}  // namespace mevolt::test
