// Two-pass log files of the running tasks. A log file written by one task's
// first pass and read by another's second pass at the same time would mix
// the statistics of two encodes, so a task claims the names of its logs as
// it starts and gives them back when its run ends.
//
// Threads: any conversion thread; one process-wide lock guards the claims.
#pragma once

#include <string>
#include <vector>

#include "mevolt/runtime/base_component.h"

namespace mevolt {

// The log name prefix of a stream encoding AInputName when no -passlogfile
// was given: different inputs give different names, one input always the same.
std::string DefaultPassLogPrefix(const std::string& AInputName);

// Claims every name of ANames for AOwner, described as ATaskText in the
// message another task gets. An empty result: all claimed. Otherwise
// nothing is claimed and the result says which task holds which file.
std::string ClaimPassLogs(const TObject* AOwner, const std::vector<std::string>& ANames,
                          const std::string& ATaskText);
// Gives back every name AOwner claimed.
void ReleasePassLogs(const TObject* AOwner);

}  // namespace mevolt
