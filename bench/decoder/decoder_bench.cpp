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
// Times are the benchmark thread's processor time (decoding runs on that
// thread: the decoder uses one thread per picture stream).
#include <algorithm>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "mevolt/decoder/ff_decoder.h"
#include "mevolt/runtime/loader.h"
#include "mevolt/runtime/logger.h"
#include "support/fixture_generator.h"

namespace {

// The machine is shared: the thread's own processor time is what a step
// costs, whatever else runs meanwhile.
struct Clock {
  using time_point = double;  // milliseconds
  static time_point now() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
  }
};

double Ms(double AMs) { return AMs; }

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
  TFFDecoder d;
  if (!d.LoadAVLib(GlobalLoader().LibraryPath())) Fail("LoadAVLib", d);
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
    std::printf("wrote %s (%.0f ms of processor time)\n", path.c_str(), Ms(Clock::now() - t0));
  }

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
  std::printf("step forward: mean %.2f ms, median %.2f ms (median %.2fx one decode); reader moved back %d times\n",
              step.Mean(), step.Median(), step.Median() / decode.Median(), backwards);

  // 3. Random seeks, decoding forward to the target. Each is compared with
  //    decoding the whole group of pictures it falls in, timed right after
  //    it, so that the load of the machine weighs on both alike.
  std::mt19937 gen(12345);
  std::uniform_int_distribution<int64_t> when(0, duration - 100000);
  Stats seek, ratio, decodedToTarget;
  for (int i = 0; i < 30; ++i) {
    const int64_t target = when(gen);
    auto t0 = Clock::now();
    if (!d.Seek(target, {})) Fail("Seek", d);
    int n = 0;
    int64_t keyTime = AV_NOPTS_VALUE;
    do {
      if (!d.Decode(-1)) Fail("Decode", d);
      if (keyTime == AV_NOPTS_VALUE) keyTime = d.FrameInfo().PTS;
      ++n;
    } while (d.FrameInfo().PTS < target);
    const double seekMs = Ms(Clock::now() - t0);

    if (!d.Seek(keyTime, {})) Fail("Seek", d);
    auto t1 = Clock::now();
    for (int k = 0; k < 50 && d.Decode(-1); ++k) {
    }
    const double gopMs = Ms(Clock::now() - t1);
    seek.Add(seekMs);
    ratio.Add(seekMs / gopMs);
    decodedToTarget.Add(n);
    if (std::getenv("BENCH_VERBOSE")) std::printf("  target %.3f s: %d pictures, %.1f ms, GOP %.1f ms\n", target / 1e6, n, seekMs, gopMs);
  }
  std::printf("seek + decode to target: mean %.1f ms, max %.1f ms; against decoding its GOP: median %.2fx, max %.2fx;"
              " pictures decoded: mean %.1f, max %.0f\n",
              seek.Mean(), seek.Max(), ratio.Median(), ratio.Max(), decodedToTarget.Mean(), decodedToTarget.Max());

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
  std::printf("step back: mean %.1f ms, max %.1f ms (max %.2fx one GOP at the sequential rate)\n", back.Mean(),
              back.Max(), back.Max() / gop);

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
  if (!temp.empty() && !std::getenv("BENCH_KEEP")) std::filesystem::remove_all(temp);
  return 0;
}
