// The file list as a batch file of mevolt-convert: one line per task with
// its inputs, option texts and output, so that a list set up in the window
// can run again later, elsewhere, or on a cluster.
#pragma once

#include <string>
#include <vector>

#include "mevolt/encoder.h"

namespace quorvane {

// One row of the list as the window describes its task. A row whose file
// cannot be converted with its settings has the reason in Note and becomes a
// comment line, so that the file still runs.
struct TBatchLine {
  mevolt::TInputOptions Input;
  mevolt::TOutputOptions Output;
  std::string Note;
  double Chunks = 0;  // above 0: converted in pieces of about that many seconds
};

// What the first comment line of a batch file says, in English.
inline constexpr const char* kBatchFileHeading = "Quorvane's file list; run it with: mevolt-convert [-j N] --batch FILE";

// The batch file's text for the rows, in the list's order, under a comment
// line saying AHeading (the window's words for it).
std::string BatchFileText(const std::vector<TBatchLine>& ALines, const std::string& AHeading = kBatchFileHeading);

// A word of a batch line: in double quotes where it needs them, with a
// double quote or a backslash taken literally.
std::string BatchWord(const std::string& AWord);

}  // namespace quorvane
