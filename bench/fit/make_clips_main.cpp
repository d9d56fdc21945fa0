// bench-fit-clips DIR: writes the fit benchmark's clips into DIR (those not there yet).
#include <cstdio>
#include <exception>

#include "clips.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "Usage: bench-fit-clips DIR\n");
    return 2;
  }
  try {
    mevolt::bench::MakeClips(argv[1]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
