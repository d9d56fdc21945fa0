// The media files the decoder tests share, written once per test program.
#pragma once

#include <string>

namespace mevolt::test {

struct DecoderFixtures {
  std::string mp4;         // H.264 320x240 25 fps, B-frames, a key frame every 50 pictures, 6 s; AAC
  std::string mkv;         // H.264 + Vorbis, 1 s
  std::string avi;         // MPEG-4 + MP3, 1 s
  std::string ts;          // H.264 + MP2, 1 s
  std::string wav;         // 44.1 kHz stereo signed 16-bit, 1 s
  std::string wav48float;  // 48 kHz stereo float, 2 s
  std::string mp3;         // 44.1 kHz stereo MP3, 1 s
  std::string png;         // one 320x240 picture
  std::string empty;       // no bytes at all
  std::string random;      // 64 KiB of random bytes
  std::string truncated;   // the first half of mp4
  std::string folder;
};

// Loads the libraries (failing the test otherwise) and writes the files on first use.
const DecoderFixtures& Fixtures();

}  // namespace mevolt::test

#include <mutex>
#include <vector>

#include "mevolt/runtime/logger.h"

namespace mevolt::test {

// Collects what the global logger delivers while it lives.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  std::vector<std::string> Messages();
  int Count(const std::string& AText);

 private:
  std::mutex FMutex;
  std::vector<std::string> FMessages;
  TLogLevel FOldLevel;
};

}  // namespace mevolt::test
