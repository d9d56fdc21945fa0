#include "batch/slurm.h"
namespace mevolt::tools { int RunOnSlurm(TBatchRun&) { return 1; } }
