// Running a batch on a Slurm cluster: one job array whose every element runs
// one task of the batch file (mevolt-convert --batch FILE --task I) and
// records its ending in the journal, and for each chunked task one array
// whose elements run its parts (--task I --part P); the submitting process
// follows the elements, joins a chunked task's parts once they are all
// done, runs an element lost with its node (or ended without a result) once
// more on another node, prints the batch's summary and cancels the arrays
// when interrupted.
#pragma once

#include <atomic>

#include "batch/batch_run.h"

namespace mevolt::tools {

// Checks, submits and follows the prepared batch; the exit status. AInterrupted
// is set by the driver's signal watcher (Ctrl-C, a termination request).
int RunOnSlurm(TBatchRun& ABatch, const std::atomic<bool>& AInterrupted);

}  // namespace mevolt::tools
