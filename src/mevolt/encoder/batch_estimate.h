// How much of a batch is converted and how long the rest will take, for the
// lines that show a whole batch (the window's, the command-line tools').
//
// Each file weighs its media duration, so that a long file counts for more
// than a short one; the time left assumes the rest goes at the pace of what
// was converted so far. Plain values: the caller owns the object and fills it
// on its own thread.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace mevolt {

// The time the rest of a work takes when AElapsed did the share ADone of it
// (0 < ADone); in the unit of AElapsed.
double EstimatedTimeLeft(double AElapsed, double ADone);

class TBatchEstimate {
 public:
  // What a file of unknown duration weighs.
  enum TUnknownWeight {
    uwNothing,  // it does not count
    uwAverage,  // as much as the known ones on average; all alike when none is known
  };

  explicit TBatchEstimate(TUnknownWeight AUnknown) : FUnknown(AUnknown) {}

  // A file of the batch: its media duration (microseconds, 0 or less when
  // unknown) and the share of it converted (clamped to 0..1; 1 once it ended).
  void Add(int64_t ADuration, double ADone);

  // The share of the batch converted, 0..1; 0 while nothing weighs.
  double Fraction() const;

  // The time left in the unit of AElapsed, the time the batch has run;
  // nothing while no weight is converted yet.
  std::optional<double> TimeLeft(double AElapsed) const;

 private:
  struct TFile {
    int64_t Duration;
    double Done;
  };
  TUnknownWeight FUnknown;
  std::vector<TFile> FFiles;
};

}  // namespace mevolt
