// What mevolt-convert prints besides its errors, chosen once from the
// command line before any task runs and read by every printing place (the
// driver, the batch summary, the cluster's follower).
#pragma once

#include <cstdio>

namespace mevolt::tools {

struct TPrinting {
  // The tasks' endings, the batch lines and the summary: not at -v error or below.
  bool endings = true;
  // A progress line at each report, for a log: with --stats when standard
  // error is not a terminal. On a terminal the progress is redrawn in place
  // instead (batch/progress_reports.h), and this is off.
  bool progress = false;
  // Where the endings and batch lines go: standard output, unless a task
  // writes its output there (then standard error, with the rest of the log).
  FILE* status = stdout;
};

// Written by main before the tasks start, read afterwards on any thread.
inline TPrinting& Printing() {
  static TPrinting printing;
  return printing;
}

}  // namespace mevolt::tools
