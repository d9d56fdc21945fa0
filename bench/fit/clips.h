// The clips of the fit benchmark, written once with the tests' generator:
// kinds of material whose sizes at one quality differ tenfold.
#pragma once

#include <string>
#include <vector>

namespace mevolt::bench {

struct TClip {
  std::string name;      // file name in the data folder
  std::string kind;      // what it shows, for the tables
  double seconds = 0;
  bool video = true;
};

// The clips, in the order of the tables.
const std::vector<TClip>& Clips();

// Writes every clip not yet in AFolder; throws with the generator's message.
void MakeClips(const std::string& AFolder);

}  // namespace mevolt::bench
