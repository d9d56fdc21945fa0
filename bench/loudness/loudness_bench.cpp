// bench-loudness [RUNS] [DIR]: times the two passes of the loudness
// normalisation on a 60 s clip (640x360 25 fps H.264 + 48 kHz stereo AAC,
// written into DIR once, default the current folder): the measuring pass,
// then the conversion that uses its values (H.264 at 800 kbit/s + AAC into
// MP4). Prints minimum and median wall and processor time (all threads) of
// each pass over RUNS runs (default 3), and the first pass's share.
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "mevolt/encoder/custom_encoder.h"
#include "mevolt/encoder/loudness.h"
#include "mevolt/runtime/loader.h"
#include "support/fixture_generator.h"

namespace {

using namespace mevolt;

// Reads the given clock as seconds in a double; CLOCK_MONOTONIC gives wall time and
// CLOCK_PROCESS_CPUTIME_ID the processor time of all the process's threads.
double Seconds(clockid_t AClock) {
  timespec t{};
  clock_gettime(AClock, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// One entry per run in each vector; Add pushes onto both, so wall[i] and cpu[i] always belong to
// the same run.
struct TTimes {
  std::vector<double> wall, cpu;
  void Add(double AWall, double ACpu) {
    wall.push_back(AWall);
    cpu.push_back(ACpu);
  }
};

// Sorts its own copy, so front() is the minimum and [size/2] the median, the upper one for an even
// count: four runs {1,2,3,4} give 3. Needs at least one value, which runs >= 1 ensures.
std::string MinMedian(std::vector<double> AValues) {
  std::sort(AValues.begin(), AValues.end());
  char text[64];
  std::snprintf(text, sizeof(text), "%.2f / %.2f s", AValues.front(), AValues[AValues.size() / 2]);
  return text;
}

double Median(std::vector<double> AValues) {
  std::sort(AValues.begin(), AValues.end());
  return AValues[AValues.size() / 2];
}

// finished is read right after Start returns, so this reports success only if the terminate
// callback has already reported a finished task by then.
bool Convert(const std::string& AInput, const std::string& AOptions, const std::string& AOutput) {
  TZADidaror encoder;
  encoder.SetTriggerEventInMainThread(false);
  bool finished = false;
  encoder.SetOnTerminate([&finished](TObject*, const TTerminateInfo& AInfo) {
    // Only reports with a task index of 0 or more set the result; reports with a negative index
    // leave it unchanged.
    if (AInfo.TaskIndex >= 0) finished = AInfo.Finished;
    if (AInfo.Exception) std::fprintf(stderr, "%s\n", AInfo.ExceptionMsg.c_str());
  });
  if (encoder.AddTask(AInput, "") < 0 || encoder.SetOutput(0, AOutput, AOptions) < 0) {
    std::fprintf(stderr, "%s\n", encoder.LastErrMsg().c_str());
    return false;
  }
  encoder.Start(0);
  return finished;
}

}  // namespace

int main(int argc, char** argv) {
  // A non-numeric or non-positive RUNS gives atoi 0 or less, which becomes 1, so every sample
  // vector gets at least one value.
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  const std::filesystem::path dir = argc > 2 ? argv[2] : ".";
  const std::string clip = (dir / "loudness60.mp4").string();
  const std::string output = (dir / "loudness60_out.mp4").string();
  // The codec libraries are loaded before the meter or the encoder is used; if loading fails, the
  // benchmark stops here.
  if (!GlobalLoader().Load(EncoderLibraries)) {
    std::fprintf(stderr, "%s\n", GlobalLoader().LastErrMsg().c_str());
    return 1;
  }
  try {
    // The clip is made only when it is absent, so later invocations reuse it, and its generation
    // is never part of the timings.
    if (!std::filesystem::exists(clip)) {
      test::FixtureSpec spec{.path = clip, .duration = 60.0};
      spec.video = {{.width = 640, .height = 360, .frame_rate = {25, 1}, .gop = 50, .codec = "libx264"}};
      spec.audio = {{.sample_rate = 48000, .channels = 2, .codec = "aac", .amplitude = test::ToneAmplitude(-30.0)}};
      test::MakeFixture(spec);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }

  const std::string options = "-c:v libx264 -b:v 800k -c:a aac";
  const TLoudnessTarget target;
  TTimes measuring, converting;
  for (int i = 0; i < runs; i++) {
    // A new meter and plan each run, so no measured values carry over from one run to the next.
    TLoudnessMeter meter;
    TLoudnessPlan plan;
    double wall = Seconds(CLOCK_MONOTONIC), cpu = Seconds(CLOCK_PROCESS_CPUTIME_ID);
    if (!meter.Plan(clip, "", options, target, plan)) {
      std::fprintf(stderr, "%s\n", meter.LastErrMsg().c_str());
      return 1;
    }
    measuring.Add(Seconds(CLOCK_MONOTONIC) - wall, Seconds(CLOCK_PROCESS_CPUTIME_ID) - cpu);

    std::string second, error;
    // Builds the second pass's options from the plan, which is how the first pass's values reach
    // the conversion.
    if (!LoudnessOutputOptions(options, plan, second, error)) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return 1;
    }
    wall = Seconds(CLOCK_MONOTONIC);
    cpu = Seconds(CLOCK_PROCESS_CPUTIME_ID);
    if (!Convert(clip, second, output)) return 1;
    converting.Add(Seconds(CLOCK_MONOTONIC) - wall, Seconds(CLOCK_PROCESS_CPUTIME_ID) - cpu);
    // The report is printed after the second timing ends, so its cost is never counted.
    if (i == 0) std::printf("%s\n", LoudnessReport(clip, target, plan).c_str());
  }
  std::printf("%d runs, min / median\n", runs);
  std::printf("first pass (measure)   wall %s  cpu %s\n", MinMedian(measuring.wall).c_str(),
              MinMedian(measuring.cpu).c_str());
  std::printf("second pass (convert)  wall %s  cpu %s\n", MinMedian(converting.wall).c_str(),
              MinMedian(converting.cpu).c_str());
  // A ratio of medians, not a median of ratios: a 4 s measuring median against 20 s converting
  // gives 20.0%.
  std::printf("first pass / conversion, medians: wall %.1f%%  cpu %.1f%%\n",
              100.0 * Median(measuring.wall) / Median(converting.wall),
              100.0 * Median(measuring.cpu) / Median(converting.cpu));
  return 0;
}
