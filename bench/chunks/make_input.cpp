// bench-chunks-input PATH [SECONDS]: writes the chunked conversion
// benchmark's input, SECONDS (default 60) of 1280x720 25 fps H.264 with two
// B-frames and a key frame every two seconds, with 48 kHz AAC, in MP4.
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "support/fixture_generator.h"

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "Usage: bench-chunks-input PATH [SECONDS]\n");
    return 2;
  }
  try {
    mevolt::test::FixtureSpec spec{.path = argv[1], .duration = argc == 3 ? std::atof(argv[2]) : 60.0};
    spec.video = {{.width = 1280, .height = 720, .frame_rate = {25, 1}, .gop = 50, .max_b_frames = 2, .codec = "libx264"}};
    spec.audio = {{.sample_rate = 48000, .channels = 2, .codec = "aac"}};
    mevolt::test::MakeFixture(spec);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
