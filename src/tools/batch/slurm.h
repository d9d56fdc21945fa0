// Running a batch on a Slurm cluster: one job array whose every element runs
// one task of the batch file (mevolt-convert --batch FILE --task I) and
// records its ending in the journal; the submitting process follows the
// array, prints the batch's summary and cancels the array on Ctrl-C.
#pragma once

#include "batch/batch_run.h"

namespace mevolt::tools {

// Checks, submits and follows the prepared batch; the exit status.
int RunOnSlurm(TBatchRun& ABatch);

}  // namespace mevolt::tools
