// The file list as a batch file of mevolt-convert: one line per task with
// its inputs, option texts and output, so that a list set up in the window
// can run again later, elsewhere, or on a cluster.
#pragma once

#include <string>

#include "mevolt/encoder/custom_encoder.h"

namespace quorvane {

// The batch file's text for every task of AEncoder, in the list's order.
std::string BatchFileText(const mevolt::TCustomEncoder& AEncoder);

// A word of a batch line: in double quotes where it needs them, with a
// double quote or a backslash taken literally.
std::string BatchWord(const std::string& AWord);

}  // namespace quorvane
