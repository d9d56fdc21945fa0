// The share of a batch converted and its time left, as the window's batch
// line and the command-line tools' batch line both reckon them.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "mevolt/encoder/batch_estimate.h"

namespace mevolt::test {
namespace {

struct TFileCase {
  int64_t duration;  // microseconds; 0 or less when unknown
  double done;
};

struct TEstimateCase {
  const char* name;
  TBatchEstimate::TUnknownWeight unknown;
  std::vector<TFileCase> files;
  double fraction;
  std::optional<double> left;  // seconds left after 60 seconds of work
};

TEST(BatchEstimateTest, WeighsFilesByDurationAndGoesOnAtThePaceSoFar) {
  constexpr int64_t kSecond = 1000000;
  const std::vector<TEstimateCase> cases = {
      {"nothing done yet", TBatchEstimate::uwAverage, {{20 * kSecond, 0}, {10 * kSecond, 0}}, 0.0, std::nullopt},
      {"an empty batch", TBatchEstimate::uwAverage, {}, 0.0, std::nullopt},
      // Half of the batch's media in a minute: another minute to go.
      {"half the duration done", TBatchEstimate::uwAverage, {{20 * kSecond, 0.75}, {10 * kSecond, 0}}, 0.5, 60.0},
      // The long file finished is two thirds of the batch, counted by files a half.
      {"a long file finished", TBatchEstimate::uwAverage, {{20 * kSecond, 1}, {10 * kSecond, 0}}, 2.0 / 3, 30.0},
      {"a short file finished", TBatchEstimate::uwAverage, {{20 * kSecond, 0}, {10 * kSecond, 1}}, 1.0 / 3, 120.0},
      {"every file finished", TBatchEstimate::uwAverage, {{20 * kSecond, 1}, {10 * kSecond, 1}}, 1.0, 0.0},
      // A share reported beyond the file's end counts as the whole file.
      {"shares out of range", TBatchEstimate::uwAverage, {{10 * kSecond, 1.5}, {10 * kSecond, -0.5}}, 0.5, 60.0},
      // Unknown: as much as the known ones on average, so 15 s here.
      {"one duration unknown, by average", TBatchEstimate::uwAverage,
       {{20 * kSecond, 0}, {10 * kSecond, 0}, {-1, 1}}, 15.0 / 45, 120.0},
      {"durations unknown, by average", TBatchEstimate::uwAverage, {{0, 1}, {-1, 0}, {0, 0.5}}, 0.5, 60.0},
      {"one duration unknown, left out", TBatchEstimate::uwNothing,
       {{20 * kSecond, 0.5}, {-1, 1}, {10 * kSecond, 0}}, 1.0 / 3, 120.0},
      {"durations unknown, left out", TBatchEstimate::uwNothing, {{0, 1}, {-1, 0.5}}, 0.0, std::nullopt},
  };
  for (const TEstimateCase& c : cases) {
    SCOPED_TRACE(c.name);
    TBatchEstimate estimate(c.unknown);
    for (const TFileCase& f : c.files) estimate.Add(f.duration, f.done);
    EXPECT_NEAR(estimate.Fraction(), c.fraction, 1e-9);
    const std::optional<double> left = estimate.TimeLeft(60.0);
    ASSERT_EQ(left.has_value(), c.left.has_value());
    if (left) {
      EXPECT_NEAR(*left, *c.left, 1e-6);
    }
  }
}

TEST(BatchEstimateTest, OneFilesTimeLeftGoesOnAtItsOwnPace) {
  EXPECT_NEAR(EstimatedTimeLeft(3.0, 0.5), 3.0, 1e-9);
  // "30% 0:07" after three seconds.
  EXPECT_NEAR(EstimatedTimeLeft(3.0, 0.3), 7.0, 1e-9);
  EXPECT_NEAR(EstimatedTimeLeft(10.0, 1.0), 0.0, 1e-9);
}

}  // namespace
}  // namespace mevolt::test
