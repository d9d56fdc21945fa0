// bench-transcode-inputs DIR: writes the transcoding benchmark's inputs into
// DIR: in720.mp4 (20 s 1280x720 25 fps H.264 + AAC), in1080.mp4 (20 s
// 1920x1080, same codecs) and tone60.wav (60 s 44.1 kHz stereo PCM).
#include <cstdio>
#include <exception>
#include <string>

#include "support/fixture_generator.h"

namespace {

void MakeVideo(const std::string& APath, int AWidth, int AHeight) {
  mevolt::test::FixtureSpec spec{.path = APath, .duration = 20.0};
  spec.video = {{.width = AWidth, .height = AHeight, .frame_rate = {25, 1}, .gop = 50, .max_b_frames = 2,
                 .codec = "libx264"}};
  spec.audio = {{.sample_rate = 48000, .channels = 2, .codec = "aac"}};
  mevolt::test::MakeFixture(spec);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "Usage: bench-transcode-inputs DIR\n");
    return 2;
  }
  const std::string dir = argv[1];
  try {
    MakeVideo(dir + "/in720.mp4", 1280, 720);
    MakeVideo(dir + "/in1080.mp4", 1920, 1080);
    mevolt::test::FixtureSpec wav{.path = dir + "/tone60.wav", .duration = 60.0};
    wav.audio = {{.sample_rate = 44100, .channels = 2}};
    mevolt::test::MakeFixture(wav);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
