// Fixtures the generator does not make: files with chapters or an attachment,
// made by copying the packets of a generated file into a new container.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace mevolt::test {

struct ExtraSpec {
  int chapters = 0;                 // chapters of half a second each, titled "Chapter <n>"
  std::string attachment_filename;  // non-empty: an attachment stream with this "filename" tag
  std::vector<uint8_t> attachment_data{'f', 'o', 'n', 't'};
};

// Copies every stream and packet of ASource into ADest (container by its
// extension) and adds what AExtra asks for. Throws std::runtime_error.
void RemuxWithExtras(const std::string& ASource, const std::string& ADest, const ExtraSpec& AExtra);

// The whole content of a file.
std::string FileContent(const std::string& APath);

}  // namespace mevolt::test
