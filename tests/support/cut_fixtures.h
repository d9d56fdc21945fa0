// Sources cut short as a broken download or a recording that stopped leaves
// them: each file's header or index still declares the whole length, and its
// data ends at a third of it. Made from the generator's fixtures in the test.
#pragma once

#include <string>
#include <vector>

#include "support/test_env.h"

namespace mevolt::test {

struct TCutFixture {
  std::string kind;      // "WAV", "MP4", "MKV", "MP3"
  std::string path;
  double declared = 0;   // seconds the file declares
  bool video = false;    // has a video stream
};

// Shortens the file to AShare of its size (its first bytes kept).
void CutFile(const std::string& APath, double AShare);

// A cut WAV (its data chunk's size in the header), MP4 with its index first,
// MKV and MP3 (its frame-count header), each declaring ASeconds and holding
// about a third of them, in ADir under the names "cut.wav" and so on.
std::vector<TCutFixture> MakeCutFixtures(const TempDir& ADir, double ASeconds = 6.0);

}  // namespace mevolt::test
