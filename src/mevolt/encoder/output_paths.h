// The local files behind the names of a task's inputs and outputs, for the
// checks made against the final names before anything runs. Private to the
// encoder component.
#pragma once

#include <filesystem>
#include <string>

namespace mevolt {

class TFFmpeg;

// The local file a name denotes, absolute, normalised and with its links
// resolved as far as they exist; empty for what is no file of this machine
// (another protocol, a pipe, the null device, an application stream of the
// task).
std::filesystem::path LocalFilePath(const TFFmpeg& ATask, const std::string& AName);

// Whether two local paths name one file (also two hard links of one file).
bool SameFile(const std::filesystem::path& A, const std::filesystem::path& B);

}  // namespace mevolt
