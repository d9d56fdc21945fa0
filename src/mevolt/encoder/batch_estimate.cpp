/*
 * Weighs each file of a batch by its media duration to give the share converted and, from the time
 * run so far, the time left. Add records the files, Fraction sums their weighted shares, and
 * TimeLeft scales the elapsed time by that share.
 */
#include "mevolt/encoder/batch_estimate.h"

#include <algorithm>

namespace mevolt {

double EstimatedTimeLeft(double AElapsed, double ADone) { return AElapsed * ((1.0 - ADone) / ADone); }

void TBatchEstimate::Add(int64_t ADuration, double ADone) { FFiles.push_back({ADuration, std::clamp(ADone, 0.0, 1.0)}); }

double TBatchEstimate::Fraction() const {
  double known = 0;
  int knownCount = 0;
  for (const TFile& file : FFiles)
    if (file.Duration > 0) {
      known += static_cast<double>(file.Duration);
      ++knownCount;
    }
  // Example: files known at 60 s and 120 s average 90 s, so under uwAverage a file of unknown
  // duration weighs 90 s; with none known every file weighs 1.
  const double unknownWeight = FUnknown == uwNothing ? 0.0 : knownCount > 0 ? known / knownCount : 1.0;
  double all = 0, done = 0;
  for (const TFile& file : FFiles) {
    const double weight = file.Duration > 0 ? static_cast<double>(file.Duration) : unknownWeight;
    all += weight;
    done += weight * file.Done;
  }
  return all > 0 ? done / all : 0.0;
}

std::optional<double> TBatchEstimate::TimeLeft(double AElapsed) const {
  const double done = Fraction();
  if (done <= 0) return std::nullopt;
  return EstimatedTimeLeft(AElapsed, done);
}

}  // namespace mevolt
