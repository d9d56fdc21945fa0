// Writing a small file so that its name only ever holds a complete content.
#pragma once

#include <string>

namespace mevolt {

// Writes AText under a temporary name beside AFileName (its name followed by
// the machine's name, the process id and ".tmp", so that two writers never
// share one, even on a shared file system), puts it on the disk and renames
// it to AFileName, replacing a file of that name only then. Empty when that
// worked, else the system's reason; the temporary file is removed. Without
// ASync the content is left to the system to put on the disk: a program that
// is killed keeps it, a power cut may lose it (the name then holds the old
// content, or nothing), and the call costs no wait for the disk.
std::string WriteWholeFile(const std::string& AFileName, const std::string& AText, bool ASync = true);

}  // namespace mevolt
