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

// The name a first pass writes the log AFinal under until its run has
// finished: hidden, beside it, and this process's own (".stats-0.part-PID.log").
std::string PassLogPartName(const std::string& AFinal);

// A log a first pass writes under its temporary name. A run that finished
// gives it its name (a log of an earlier pass is replaced only then); a run
// that failed or was stopped removes it, so that no empty or cut-off log is
// left for a second pass to read.
struct TPassLogPart {
  std::string part;
  std::string final;
  // Written by the H.264 library itself, with its macroblock-tree file
  // (".mbtree") beside it and its own temporaries (".temp") while it writes.
  bool by_library = false;
  // Its closing failed: information may be missing.
  bool broken = false;
};

// Renames (AKeep) or removes the files of APart; an empty result, or the
// message of a rename that failed.
std::string SettlePassLog(const TPassLogPart& APart, bool AKeep);

}  // namespace mevolt
