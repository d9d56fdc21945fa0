// Replays fuzz inputs without the fuzzer: every file named on the command
// line, and every file of every folder named there, goes once through the
// target's LLVMFuzzerTestOneInput. A crash ends the program like any crash;
// finding no input at all is an error too (a corpus went missing).
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "fuzz_support.h"

namespace fs = std::filesystem;

namespace {

std::vector<fs::path> InputsOf(const fs::path& APath) {
  std::vector<fs::path> inputs;
  if (fs::is_directory(APath)) {
    for (const fs::directory_entry& e : fs::directory_iterator(APath))
      if (e.is_regular_file() && e.path().filename().string()[0] != '.') inputs.push_back(e.path());
    std::sort(inputs.begin(), inputs.end());
  } else if (fs::is_regular_file(APath)) {
    inputs.push_back(APath);
  }
  return inputs;
}

}  // namespace

int main(int argc, char** argv) {
  LLVMFuzzerInitialize(&argc, &argv);
  int count = 0;
  for (int i = 1; i < argc; i++) {
    for (const fs::path& input : InputsOf(argv[i])) {
      std::ifstream in(input, std::ios::binary);
      const std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
      std::printf("%s (%zu bytes)\n", input.c_str(), bytes.size());
      std::fflush(stdout);
      LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
      count++;
    }
  }
  std::printf("%d inputs replayed\n", count);
  if (count == 0) {
    std::fprintf(stderr, "No input found to replay.\n");
    return 1;
  }
  return 0;
}
