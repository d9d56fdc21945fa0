// decoder-bench [FILE]: what stepping and seeking cost in the decoder component.
//
// Without FILE it writes a 10 s 1920x1080 H.264 file (25 fps, B-frames, a key
// frame every 50 pictures) into a temporary folder. It then measures:
//   - decoding the whole file picture by picture (the cost of one decode);
//   - stepping one picture forward from inside the file (must be one decode:
//     no seek on the way, so the same cost);
//   - seeking to random times and decoding forward to the target (must cost
//     no more than decoding one group of pictures);
//   - stepping one picture back, and copying a picture into a 32-bit bitmap.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "mevolt/decoder/ff_decoder.h"
#include "mevolt/runtime/logger.h"
#include "support/fixture_generator.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct Stats {
  std::vector<double> samples;
  void Add(double v) { samples.push_back(v); }
  double Mean() const {
    double s = 0;
    for (double v : samples) s += v;
    return samples.empty() ? 0 : s / samples.size();
  }
  double Max() const { return samples.empty() ? 0 : *std::max_element(samples.begin(), samples.end()); }
  double Median() const {
    std::vector<double> v = samples;
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
  }
};

void Fail(const char* AWhat, const mevolt::TFFDecoder& d) {
  std::fprintf(stderr, "%s failed: %s\n", AWhat, d.LastErrMsg().c_str());
  std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace mevolt;
  GlobalLogger().SetActive(false);
  std::string path;
  std::filesystem::path temp;
  if (argc > 1) {
    path = argv[1];
  } else {
    temp = std::filesystem::temp_directory_path() / "mevolt-decoder-bench";
    std::filesystem::create_directories(temp);
    path = (temp / "hd.mp4").string();
    test::FixtureSpec spec{.path = path, .duration = 10.0};
    spec.video = {{.width = 1920, .height = 1080, .gop = 50, .max_b_frames = 2}};
    auto t0 = Clock::now();
    test::MakeFixture(spec);
    std::printf("wrote %s in %.0f ms\n", path.c_str(), Ms(Clock::now() - t0));
  }

  TFFDecoder d;
  if (!d.LoadFile(path)) Fail("LoadFile", d);
  const TVideoStreamInfo info = d.FirstVideoStreamInfo();
  const int64_t duration = d.FileStreamInfo().Duration;
  std::printf("file: %dx%d, %s, %.2f s\n", info.Width, info.Height, info.CodecName.c_str(), duration / 1e6);

  // 1. The whole file, one decode per picture.
  Stats decode;
  int pictures = 0;
  for (;;) {
    auto t0 = Clock::now();
    if (!d.Decode(-1)) break;
    decode.Add(Ms(Clock::now() - t0));
    ++pictures;
  }
  const double perPicture = decode.Mean();
  const double gop = 50 * perPicture;
  std::printf("sequential decode: %d pictures, mean %.2f ms, median %.2f ms a picture; one GOP of 50 = %.1f ms\n",
              pictures, perPicture, decode.Median(), gop);

  // 2. Stepping forward from the middle: each step is one decode, no seek.
  if (!d.Seek(4000000, {})) Fail("Seek", d);
  if (!d.Decode(-1)) Fail("Decode", d);
  Stats step;
  int64_t lastPos = d.Position();
  int backwards = 0;
  for (int i = 0; i < 60; ++i) {
    auto t0 = Clock::now();
    if (!d.Decode(-1)) Fail("Decode", d);
    step.Add(Ms(Clock::now() - t0));
    if (d.Position() < lastPos) ++backwards;  // a seek would move the reader back
    lastPos = d.Position();
  }
  std::printf("step forward: mean %.2f ms, median %.2f ms (%.2fx one decode); reader moved back %d times\n",
              step.Mean(), step.Median(), step.Mean() / perPicture, backwards);

  // 3. Random seeks, decoding forward to the target.
  std::mt19937 gen(12345);
  std::uniform_int_distribution<int64_t> when(0, duration - 100000);
  Stats seek;
  Stats decodedToTarget;
  for (int i = 0; i < 30; ++i) {
    const int64_t target = when(gen);
    auto t0 = Clock::now();
    if (!d.Seek(target, {})) Fail("Seek", d);
    int n = 0;
    do {
      if (!d.Decode(-1)) Fail("Decode", d);
      ++n;
    } while (d.FrameInfo().PTS < target);
    seek.Add(Ms(Clock::now() - t0));
    decodedToTarget.Add(n);
  }
  std::printf("seek + decode to target: mean %.1f ms, max %.1f ms (max %.2fx one GOP); pictures decoded: mean %.1f, max %.0f\n",
              seek.Mean(), seek.Max(), seek.Max() / gop, decodedToTarget.Mean(), decodedToTarget.Max());

  // 4. One picture back, from the middle of a GOP and from its first picture.
  Stats back;
  for (int64_t target : {3200000LL, 6000000LL, 8400000LL}) {
    if (!d.Seek(target, {})) Fail("Seek", d);
    do {
      if (!d.Decode(-1)) Fail("Decode", d);
    } while (d.FrameInfo().PTS < target);
    auto t0 = Clock::now();
    if (!d.DecodePreviousFrame(-1)) Fail("DecodePreviousFrame", d);
    back.Add(Ms(Clock::now() - t0));
  }
  std::printf("step back: mean %.1f ms, max %.1f ms (max %.2fx one GOP)\n", back.Mean(), back.Max(), back.Max() / gop);

  // 5. The current picture into a 32-bit bitmap.
  TBitmap bitmap;
  Stats copy;
  for (int i = 0; i < 20; ++i) {
    auto t0 = Clock::now();
    if (!d.CopyToBitmap(bitmap)) Fail("CopyToBitmap", d);
    copy.Add(Ms(Clock::now() - t0));
  }
  std::printf("CopyToBitmap 32-bit: mean %.2f ms\n", copy.Mean());

  d.CloseFile();
  if (!temp.empty()) std::filesystem::remove_all(temp);
  return 0;
}
