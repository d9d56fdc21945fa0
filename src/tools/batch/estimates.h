// --estimate and --check-space: every task's output estimated before
// anything is converted (sample encodes, nothing written), one line each,
// then the whole run's size and time against the free space of the folders
// the outputs go to.
//
// Threads: the driver's main thread; Stop() of the running estimator may
// come from the signal watcher.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "batch/batch_file.h"
#include "mevolt/encoder.h"

namespace mevolt::tools {

struct TEstimateRun {
  std::vector<TTaskSpec> tasks;
  std::vector<int> numbers;  // each task's number in its lines, from 1
  int jobs = 1;
  // Set by the driver while an estimate runs, so that an interrupt stops it.
  std::function<void(TEstimator*)> running;
  const std::atomic<bool>* interrupted = nullptr;
};

// Estimates and prints. True when every task was estimated and the outputs
// fit in their folders' free space.
bool EstimateTasks(const TEstimateRun& ARun);

}  // namespace mevolt::tools
