// The media files the dialog tests share, written once per test program.
#pragma once

#include <string>

namespace quorvane::test {

struct DialogFixtures {
  std::string folder;
  std::string video;      // H.264 160x120 25 fps + AAC, 10 s, a key frame every 25 pictures (.mp4)
  std::string other;      // H.264 160x90 25 fps + AAC, 2 s (.mp4)
  std::string audio;      // 44.1 kHz stereo PCM, 12.34 s (.wav)
  std::string matroska;   // H.264 160x120 + AAC, 1 s (.mkv): its streams tell no bit rate
  std::string picture;    // one 160x120 picture (.png)
  std::string raw;        // H.264 320x240, 1 s, as a bare stream (.h264): tells no bit rate at all
  std::string watermark;  // one 32x32 picture (.png)
};

// Loads the codec libraries (failing the test otherwise) and writes the files on first use.
const DialogFixtures& Fixtures();

}  // namespace quorvane::test
