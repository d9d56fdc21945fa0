// Reading a whole text file through the libraries' I/O layer.
#pragma once

#include <optional>
#include <string>

namespace mevolt {

// The whole content of a file (any protocol the libraries open), or nothing
// when it cannot be read; the reason goes to the library log.
std::optional<std::string> ReadFileText(const std::string& AFileName);

}  // namespace mevolt
