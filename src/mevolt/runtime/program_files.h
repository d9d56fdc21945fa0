// Where the programs find their own files (the skin, the "LibAV" folder).
#pragma once

#include <filesystem>
#include <string>

namespace mevolt {

// The folder of the running executable (the current folder where the system
// cannot tell).
std::filesystem::path ProgramFolder();

// AName beside the executable when it is there (a build tree, an unpacked
// folder with its own libraries), else in the installed tree's data folder,
// AProgramFolder/../share/quorvane, which follows the tree wherever it is
// moved. When neither exists, the path beside the executable, so that a
// message names the first place looked at.
std::filesystem::path ProgramFilePath(const std::string& AName,
                                      const std::filesystem::path& AProgramFolder = ProgramFolder());

}  // namespace mevolt
