// bench-fit DIR [--quality-only] [CLIP...]: size limits, quality targets and
// estimates on the clips of clips.h (written into DIR once; only those named,
// when some are), through the encoder component as every client uses it.
// For each clip (the quality targets alone with --quality-only):
//
//   - a plain encode (x264 CRF 23 and AAC 48k; the AAC alone for sound
//     alone), its size and processor time, and the estimate made of it
//     beforehand;
//   - size limits that leave the video half and a quarter of what it took
//     in the plain encode (the sound's size measured apart): the size
//     reached, its share of the limit, whether it went over, and the limits
//     refused before encoding as unwatchable;
//   - the quality target "high" (SSIM 0.98), and on the first clip
//     "good" (0.96) and "visually-lossless" (0.99) too: the CRF found, the
//     score of the whole output as the ssim filter measures it apart from
//     the search, and what the search cost (the processor time of the task
//     beyond that of one plain encode at the CRF found) as a share of that
//     encode;
//
// then the tables of bench/README.md. Times are the process's processor
// time (user and system, the encoders' threads included), which the load of
// a shared machine disturbs less than wall time; the load average is printed.
#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <filesystem>
#include <string>
#include <vector>

#include "clips.h"
#include "mevolt/encoder.h"
#include "mevolt/logger.h"
#include "mevolt/runtime.h"
#include "support/fixture_generator.h"

namespace {

using namespace mevolt;
namespace fs = std::filesystem;

double ProcessorSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
}

std::string LoadAverage() {
  std::ifstream file("/proc/loadavg");
  std::string one, five;
  file >> one >> five;
  return one + " / " + five;
}

struct TRun {
  TTerminateInfo ending;
  double cpu = 0;
};

// One task through the component, on this thread.
TRun Convert(const std::string& AInput, const std::string& AOptions, const std::string& AOutput) {
  TRun run;
  fs::remove(AOutput);
  TZADidaror encoder;
  encoder.SetTriggerEventInMainThread(false);
  encoder.SetOnTerminate([&run](TObject*, const TTerminateInfo& AInfo) {
    if (AInfo.TaskIndex >= 0) run.ending = AInfo;
  });
  const double start = ProcessorSeconds();
  const int32_t task = encoder.AddTask(AInput, "");
  if (task < 0 || encoder.SetOutput(task, AOutput, AOptions) < 0) {
    run.ending.ExceptionMsg = encoder.LastErrMsg();
    return run;
  }
  encoder.Start(0);
  run.cpu = ProcessorSeconds() - start;
  return run;
}

struct TEstimateRun {
  TOutputEstimate estimate;
  double cpu = 0;
  double wall = 0;
};

TEstimateRun Estimate(const std::string& AInput, const std::string& AOptions, const std::string& AOutput) {
  TEstimateRun run;
  TEstimator estimator;
  TOutputOptions output;
  output.FileName = AOutput;
  output.Options = AOptions;
  const double start = ProcessorSeconds();
  const auto wall = std::chrono::steady_clock::now();
  estimator.Estimate({{.FileName = AInput}}, output, run.estimate);
  run.cpu = ProcessorSeconds() - start;
  run.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall).count();
  return run;
}

int64_t FileSize(const std::string& APath) {
  std::error_code ec;
  const auto size = fs::file_size(APath, ec);
  return ec ? -1 : static_cast<int64_t>(size);
}

double Median(std::vector<double> AValues) {
  if (AValues.empty()) return NAN;
  std::sort(AValues.begin(), AValues.end());
  const size_t n = AValues.size();
  return n % 2 ? AValues[n / 2] : (AValues[n / 2 - 1] + AValues[n / 2]) / 2;
}

// What the rows add up to, for the summary.
struct TFigures {
  std::vector<double> fills, size_errors, time_errors, quality_errors, costs;
  int over = 0, failed = 0, refused = 0;
  std::vector<std::string> quality_rows;
};

// The plain encode, its estimate and the size limits of one clip.
void SizeRows(const bench::TClip& clip, const std::string& input, const std::string& out, TFigures& AFigures) {
  const std::string extension = fs::path(clip.name).extension().string();
  const std::string sound = "-c:a aac -b:a 48k";
  const std::string plain_options = clip.video ? "-c:v libx264 -crf 23 " + sound : sound;
  const std::string plain_output = out + "/plain" + extension;
  const TEstimateRun estimate = Estimate(input, plain_options, plain_output);
  const auto wall = std::chrono::steady_clock::now();
  const TRun plain = Convert(input, plain_options, plain_output);
  const double plain_wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall).count();
  const int64_t natural = FileSize(plain_output);
  if (!plain.ending.Finished || natural <= 0 || estimate.estimate.Size <= 0) {
    std::printf("| %s | failed: %s %s | | | | | |\n", clip.kind.c_str(), plain.ending.ExceptionMsg.c_str(),
                estimate.estimate.Error.c_str());
    AFigures.failed++;
    return;
  }
  const double size_error = (static_cast<double>(estimate.estimate.Size) - natural) / natural;
  AFigures.size_errors.push_back(std::fabs(size_error));
  AFigures.time_errors.push_back(std::fabs(estimate.estimate.Seconds - plain_wall) / plain_wall);
  // The limits take half and a quarter of what the video took at CRF 23
  // (of the sound itself, for sound alone).
  int64_t rest = 0;
  if (clip.video) {
    Convert(input, "-vn " + sound, out + "/sound.m4a");
    rest = FileSize(out + "/sound.m4a");
  }
  for (const double share : {0.5, 0.25}) {
    const int64_t limit = rest + static_cast<int64_t>((natural - rest) * share);
    const std::string output = out + "/limit" + extension;
    const TRun limited = Convert(input, plain_options + " -MaxSize " + std::to_string(limit), output);
    const int64_t size = FileSize(output);
    if (!limited.ending.Finished) {
      const bool plan_refused = limited.ending.ExceptionMsg.find("cannot fit in") != std::string::npos;
      std::printf("| %s | %s | %+.1f %% | %s | %s: %s | | |\n", clip.kind.c_str(), ByteSizeText(natural).c_str(),
                  100 * size_error, ByteSizeText(limit).c_str(), plan_refused ? "refused" : "failed",
                  limited.ending.ExceptionMsg.substr(limited.ending.ExceptionMsg.find(": ") + 2).c_str());
      (plan_refused ? AFigures.refused : AFigures.failed)++;
      continue;
    }
    const double fill = static_cast<double>(size) / limit;
    AFigures.fills.push_back(fill);
    AFigures.over += size > limit;
    std::printf("| %s | %s | %+.1f %% | %s | %s | %.1f %% | %d |\n", clip.kind.c_str(), ByteSizeText(natural).c_str(),
                100 * size_error, ByteSizeText(limit).c_str(), ByteSizeText(size).c_str(), 100 * fill,
                limited.ending.Goal.Encodes);
  }
}

// The quality targets of one clip with pictures.
void QualityRows(const bench::TClip& clip, const std::string& input, const std::string& out, TFigures& AFigures) {
  // Every name on the first clip, "high" on the others.
  std::vector<const char*> targets = {"high"};
  if (clip.name == "talking-head.mp4") targets = {"good", "high", "visually-lossless"};
  for (const char* target : targets) {
    TQualityTarget wanted;
    std::string error;
    ParseQualityTarget(target, wanted, error);
    const std::string options = "-c:v libx264 -an -TargetQuality " + std::string(target);
    const std::string output = out + "/quality.mp4";
    const TRun run = Convert(input, options, output);
    if (!run.ending.Finished) {
      AFigures.quality_rows.push_back("| " + clip.kind + " | " + target + " | failed: " + run.ending.ExceptionMsg + " | | | | | | |");
      std::fprintf(stderr, "%s\n", AFigures.quality_rows.back().c_str());
      AFigures.failed++;
      continue;
    }
    const TGoalOutcome& goal = run.ending.Goal;
    const double score = test::MeanSsim(input, output, test::ctFileTimes);
    AFigures.quality_errors.push_back(score - wanted.Value);
    // One plain encode at the value found, for the cost of the search.
    char crf[32];
    std::snprintf(crf, sizeof(crf), "%.1f", goal.ScaleValue);
    const TRun reference = Convert(input, std::string("-c:v libx264 -an -crf ") + crf, out + "/reference.mp4");
    // The search's cost: what the task took beyond that encode (its
    // measures and its search).
    const double cost = (run.cpu - reference.cpu) / std::max(0.001, reference.cpu);
    AFigures.costs.push_back(cost);
    char row[512];
    std::snprintf(row, sizeof(row), "| %s | %s (%.2f) | %s | %d | %s | %.4f | %.4f | %+.4f | %.0f %% |",
                  clip.kind.c_str(), target, wanted.Value, crf, goal.Tries, ByteSizeText(FileSize(output)).c_str(),
                  goal.SampleScore, score, score - wanted.Value, 100 * cost);
    AFigures.quality_rows.push_back(row);
    std::fprintf(stderr, "%s\n", row);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "Usage: bench-fit DIR [--quality-only] [CLIP...]\n");
    return 2;
  }
  const std::string folder = argv[1];
  // Only the clips named, when some are.
  std::vector<std::string> only(argv + 2, argv + argc);
  const auto quality_flag = std::find(only.begin(), only.end(), "--quality-only");
  const bool quality_only = quality_flag != only.end();
  if (quality_only) only.erase(quality_flag);
  // Each line as it is written: a long run shows how far it has come.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  if (!GlobalLoader().Load(EncoderLibraries)) {
    std::fprintf(stderr, "%s\n", GlobalLoader().LastErrMsg().c_str());
    return 1;
  }
  GlobalLogger().SetLogLevel(llError);
  try {
    bench::MakeClips(folder);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  const std::string out = folder + "/out";
  fs::create_directories(out);
  std::printf("load average at the start (1 / 5 min): %s\n\n", LoadAverage().c_str());

  TFigures figures;
  if (!quality_only)
    std::printf("| Clip | Plain size | Estimate | Limit | Reached | Fill | Encodes |\n|---|---|---|---|---|---|---|\n");
  for (const bench::TClip& clip : bench::Clips()) {
    if (!only.empty() && std::find(only.begin(), only.end(), clip.name) == only.end()) continue;
    const std::string input = folder + "/" + clip.name;
    if (!quality_only) SizeRows(clip, input, out, figures);
    if (clip.video) QualityRows(clip, input, out, figures);
  }
  std::printf("\n| Clip | Target | CRF found | Tries | Video size | Samples' SSIM | Whole output's SSIM | Off the target | "
              "Search cost |\n|---|---|---|---|---|---|---|---|---|\n");
  for (const std::string& row : figures.quality_rows) std::printf("%s\n", row.c_str());
  std::vector<double> abs_quality;
  for (double e : figures.quality_errors) abs_quality.push_back(std::fabs(e));
  std::printf("\nSize limits: %zu outputs, fill min %.1f %% / median %.1f %%, over the limit: %d; refused "
              "before encoding: %d\n",
              figures.fills.size(), 100 * (figures.fills.empty() ? NAN : *std::min_element(figures.fills.begin(), figures.fills.end())),
              100 * Median(figures.fills), figures.over, figures.refused);
  std::printf("Quality: %zu outputs, off the target median %.4f, worst %+.4f\n", figures.quality_errors.size(),
              Median(abs_quality),
              figures.quality_errors.empty() ? NAN
                                     : *std::min_element(figures.quality_errors.begin(), figures.quality_errors.end()));
  std::printf("Search cost: median %.0f %%, worst %.0f %% of one encode\n", 100 * Median(figures.costs),
              100 * (figures.costs.empty() ? NAN : *std::max_element(figures.costs.begin(), figures.costs.end())));
  std::printf("Estimates: size off by median %.1f %% (worst %.1f %%), time off by median %.0f %%\n",
              100 * Median(figures.size_errors),
              100 * (figures.size_errors.empty() ? NAN : *std::max_element(figures.size_errors.begin(), figures.size_errors.end())),
              100 * Median(figures.time_errors));
  std::printf("load average at the end (1 / 5 min): %s\n", LoadAverage().c_str());
  return figures.over == 0 && figures.failed == 0 ? 0 : 1;
}
