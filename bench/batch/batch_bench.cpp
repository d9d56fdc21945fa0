// bench-batch INPUT [RUNS] [SECONDS]: four single-threaded conversions
// (-threads 1, MPEG-4 video and MP2 audio into AVI) of INPUT, run by the
// encoder component
//   sequential   Start(0): one after another on this thread;
//   parallel     Start(2): two at a time on worker threads;
//   progress-10  Start(2) with a progress event every 10 ms;
//   progress-500 Start(2) with a progress event every 500 ms;
//   progress-10-w as progress-10, handled on the conversion threads.
// Each batch runs RUNS times (default 3), the four kinds taking turns so that
// a change in the machine's load touches all of them alike; the minimum and
// median wall times are printed, then the ratios the component promises:
// parallel / sequential and progress-10 / progress-500. SECONDS limits the
// conversion (-t) to shorten a run; by default the whole input is converted.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

#include "mevolt/encoder/custom_encoder.h"
#include "mevolt/runtime/logger.h"
#include "mevolt/runtime/main_thread.h"

namespace {

using namespace mevolt;
using Clock = std::chrono::steady_clock;

struct TBatchKind {
  const char* name;
  int threads;
  int progress_interval;  // milliseconds; 0: no progress handler
  bool main_thread = true;  // progress handled on the main thread, else on the conversion threads
};

constexpr TBatchKind kKinds[] = {
    {"sequential", 0, 0},
    {"parallel", 2, 0},
    {"progress-10", 2, 10},
    {"progress-500", 2, 500},
    {"progress-10-w", 2, 10, false},
};

// Runs one batch of four conversions; its wall time in seconds, or a
// negative value when a task did not finish.
double RunBatch(const TBatchKind& AKind, const std::string& AInput, const std::string& ALimit,
                const std::filesystem::path& AOut) {
  TZADidaror enc;
  bool ended = false;
  bool all_finished = true;
  long reports = 0;
  enc.SetOnTerminate([&](TObject*, const TTerminateInfo& AInfo) {
    if (AInfo.TaskIndex < 0)
      ended = true;
    else if (!AInfo.Finished) {
      all_finished = false;
      std::fprintf(stderr, "task %d: %s\n", AInfo.TaskIndex, AInfo.ExceptionMsg.c_str());
    }
  });
  if (AKind.progress_interval > 0) {
    enc.SetProgressInterval(AKind.progress_interval);
    enc.SetTriggerEventInMainThread(AKind.main_thread);
    enc.SetOnProgress([&reports](TObject*, const TProgressInfo*) { reports++; });  // one handler at a time
  }
  for (int i = 0; i < 4; i++) {
    // Single-threaded decoding as well as encoding: each task keeps to one core.
    const int32_t t = enc.AddTask(AInput, "-threads 1");
    const std::string output = (AOut / ("out" + std::to_string(i) + ".avi")).string();
    if (t < 0 || enc.SetOutput(t, output, "-threads 1 -c:v mpeg4 -c:a mp2 -y" + ALimit) < 0) {
      std::fprintf(stderr, "%s\n", enc.LastErrMsg().c_str());
      return -1;
    }
  }
  const auto started = Clock::now();
  enc.Start(AKind.threads);
  WaitInMainThread([&ended] { return ended; });
  const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
  if (AKind.progress_interval > 0) std::fprintf(stderr, "  %s: %ld progress events\n", AKind.name, reports);
  return all_finished ? seconds : -1;
}

// Processor time of the whole process so far (every thread), seconds.
double ProcessorSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double Median(std::vector<double> AValues) {
  std::sort(AValues.begin(), AValues.end());
  const size_t n = AValues.size();
  return n % 2 ? AValues[n / 2] : (AValues[n / 2 - 1] + AValues[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 4) {
    std::fprintf(stderr, "Usage: bench-batch INPUT [RUNS] [SECONDS]\n");
    return 2;
  }
  const std::string input = argv[1];
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  const std::string limit = argc > 3 ? std::string(" -t ") + argv[3] : std::string();

  GlobalLogger().SetLogLevel(llError);
  if (!GlobalLoader().Load(EncoderLibraries)) {
    std::fprintf(stderr, "%s\n", GlobalLoader().LastErrMsg().c_str());
    return 1;
  }
  const std::filesystem::path out =
      std::filesystem::temp_directory_path() / ("bench-batch-" + std::to_string(getpid()));
  std::filesystem::create_directories(out);

  std::map<std::string, std::vector<double>> times;
  std::map<std::string, std::vector<double>> cpu_times;
  for (int r = 0; r < runs; r++) {
    for (const TBatchKind& kind : kKinds) {
      const double cpu_before = ProcessorSeconds();
      const double seconds = RunBatch(kind, input, limit, out);
      if (seconds < 0) return 1;
      const double cpu = ProcessorSeconds() - cpu_before;
      times[kind.name].push_back(seconds);
      cpu_times[kind.name].push_back(cpu);
      std::fprintf(stderr, "run %d %-12s %.2f s wall, %.2f s processor\n", r + 1, kind.name, seconds, cpu);
    }
  }
  std::filesystem::remove_all(out);

  for (const TBatchKind& kind : kKinds) {
    const std::vector<double>& t = times[kind.name];
    std::printf("%-12s wall min %6.2f s  median %6.2f s   processor median %6.2f s\n", kind.name,
                *std::min_element(t.begin(), t.end()), Median(t), Median(cpu_times[kind.name]));
  }
  auto ratio = [&](const char* a, const char* b, bool AMin) {
    const auto& ta = times[a];
    const auto& tb = times[b];
    return AMin ? *std::min_element(ta.begin(), ta.end()) / *std::min_element(tb.begin(), tb.end())
                : Median(ta) / Median(tb);
  };
  std::printf("parallel / sequential:      min %.3f  median %.3f\n", ratio("parallel", "sequential", true),
              ratio("parallel", "sequential", false));
  std::printf("progress-10 / progress-500: min %.3f  median %.3f\n", ratio("progress-10", "progress-500", true),
              ratio("progress-10", "progress-500", false));
  return 0;
}
