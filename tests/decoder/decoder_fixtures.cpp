/*
 * Writes the media shared by the decoder tests into one temporary folder and hands out their
 * paths, and it collects the global logger's messages for tests that count them. Fixtures() builds
 * everything on its first call through function-local statics, so the folder and files last until
 * the program exits. Three files the library cannot read are made too: an empty one, one of random
 * bytes and the first half of the mp4. LogCapture installs its own handler at info level while it
 * lives, and on destruction it removes the handler and restores the old level.
 */
#include "decoder/decoder_fixtures.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <vector>

#include "support/fixture_generator.h"
#include "support/test_env.h"

namespace mevolt::test {
namespace {

void WriteBytes(const std::string& APath, const std::vector<char>& ABytes) {
  std::ofstream out(APath, std::ios::binary);
  out.write(ABytes.data(), static_cast<std::streamsize>(ABytes.size()));
}

std::vector<char> RandomBytes(size_t ACount) {
  // A fixed seed makes the noise file the same on every run.
  std::mt19937 gen(20261212);
  std::vector<char> bytes(ACount);
  for (char& b : bytes) b = static_cast<char>(gen() & 0xFF);
  return bytes;
}

void Truncate(const std::string& AFrom, const std::string& ATo) {
  std::ifstream in(AFrom, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Keeping only the first half cuts the mp4 partway, which the loading tests expect to fail with
  // an invalid-data message.
  bytes.resize(bytes.size() / 2);
  WriteBytes(ATo, bytes);
}

DecoderFixtures Make(const TempDir& ADir) {
  DecoderFixtures f;
  f.folder = ADir.path().string();
  f.mp4 = ADir.file("gop50.mp4");
  FixtureSpec mp4{.path = f.mp4, .duration = 6.0};
  mp4.video = {{.width = 320, .height = 240, .gop = 50, .max_b_frames = 2}};
  mp4.audio = {{}};
  MakeFixture(mp4);

  f.mkv = ADir.file("clip.mkv");
  MakeVideoAudio(f.mkv, 1.0);
  f.avi = ADir.file("clip.avi");
  MakeVideoAudio(f.avi, 1.0);
  f.ts = ADir.file("clip.ts");
  MakeVideoAudio(f.ts, 1.0);
  f.wav = ADir.file("tone.wav");
  MakeAudioOnly(f.wav, 1.0);
  f.wav48float = ADir.file("float48k.wav");
  FixtureSpec wav48{.path = f.wav48float, .duration = 2.0};
  wav48.audio = {{.sample_rate = 48000, .channels = 2, .codec = "pcm_f32le"}};
  MakeFixture(wav48);
  f.mp3 = ADir.file("tone.mp3");
  MakeAudioOnly(f.mp3, 1.0);
  f.png = ADir.file("still.png");
  MakePicture(f.png);

  f.empty = ADir.file("empty.mp4");
  WriteBytes(f.empty, {});
  f.random = ADir.file("noise.mp4");
  WriteBytes(f.random, RandomBytes(64 * 1024));
  f.truncated = ADir.file("half.mp4");
  // This must come after the mp4 is written, because it reads that file.
  Truncate(f.mp4, f.truncated);
  return f;
}

}  // namespace

const DecoderFixtures& Fixtures() {
  RequireLibraries();
  // dir is built before fixtures, so the folder exists when Make writes into it, and both statics
  // last to program exit.
  static TempDir dir;
  static DecoderFixtures fixtures = Make(dir);
  return fixtures;
}

}  // namespace mevolt::test

namespace mevolt::test {

LogCapture::LogCapture() : FOldLevel(GlobalLogger().LogLevel()) {
  GlobalLogger().SetLogLevel(llInfo);
  // Messages are appended under FMutex, the same lock that Messages() and Count() take, so reading
  // from the test thread does not race with the handler.
  GlobalLogger().SetOnLog([this](TObject*, int32_t, TLogLevel, const std::string& AMsg) {
    std::lock_guard lock(FMutex);
    FMessages.push_back(AMsg);
  });
}

LogCapture::~LogCapture() {
  // The handler is removed before the level is restored, so no message reaches this object once it
  // is gone.
  GlobalLogger().SetOnLog(nullptr);
  GlobalLogger().SetLogLevel(FOldLevel);
}

std::vector<std::string> LogCapture::Messages() {
  std::lock_guard lock(FMutex);
  return FMessages;
}

// Counts messages that contain AText anywhere, so one message can match several different
// searches.
int LogCapture::Count(const std::string& AText) {
  std::lock_guard lock(FMutex);
  int n = 0;
  for (const std::string& m : FMessages)
    if (m.find(AText) != std::string::npos) ++n;
  return n;
}

}  // namespace mevolt::test
