// The shells' completion of the four programs, written at build time from
// the programs' usage (mevolt-convert's from its table of options, the
// others' from their usage's options), so that a new option completes
// without a second list. A preset's name is completed from what
// `mevolt-convert --list-presets` lists when the user presses Tab, so that
// the user's own presets are offered too.
#pragma once

#include <string>

#include "usage/usage.h"

namespace mevolt::tools {

// The script for bash (a file of /usr/share/bash-completion/completions,
// named after the program).
std::string BashCompletion(const TUsage& AUsage);
// For zsh (/usr/share/zsh/vendor-completions/_PROGRAM).
std::string ZshCompletion(const TUsage& AUsage);
// For fish (/usr/share/fish/vendor_completions.d/PROGRAM.fish).
std::string FishCompletion(const TUsage& AUsage);

}  // namespace mevolt::tools
