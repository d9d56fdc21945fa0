#include "batch/estimates.h"

#include <cmath>
#include <cstdio>

#include "batch/batch_run.h"
#include "batch/printing.h"

namespace mevolt::tools {

namespace {

void Line(FILE* AStream, const std::string& AText) {
  std::fprintf(AStream, "%s\n", AText.c_str());
  std::fflush(AStream);
}

}  // namespace

bool EstimateTasks(const TEstimateRun& ARun) {
  bool all = true;
  double seconds = 0;
  int64_t bytes = 0;
  std::vector<std::pair<std::string, int64_t>> outputs;
  for (size_t i = 0; i < ARun.tasks.size(); i++) {
    if (ARun.interrupted && *ARun.interrupted) return false;
    const TTaskSpec& spec = ARun.tasks[i];
    const std::string label = "task " + std::to_string(ARun.numbers[i]) + ": ";
    std::vector<TInputOptions> inputs;
    for (const auto& [options, name] : spec.inputs) inputs.push_back({.FileName = name, .Options = options});
    TOutputOptions output;
    output.FileName = spec.output;
    output.Options = spec.output_options;
    TEstimator estimator;
    TOutputEstimate estimate;
    if (ARun.running) ARun.running(&estimator);
    const bool made = !WritesToStandardOutput(spec.output) && estimator.Estimate(inputs, output, estimate);
    if (ARun.running) ARun.running(nullptr);
    if (!made) {
      const std::string why = WritesToStandardOutput(spec.output)
                                  ? "standard output has no folder to estimate the space of"
                                  : estimate.Error;
      Line(stderr, label + "error: no estimate: " + why);
      all = false;
      continue;
    }
    bytes += estimate.Size;
    seconds += estimate.Seconds;
    outputs.emplace_back(spec.output, estimate.Size);
    if (Printing().endings)
      Line(Printing().status, label + spec.output + ": about " + ByteSizeText(estimate.Size) +
                                  (estimate.Limited ? " (its size limit's aim)" : "") + ", " +
                                  ClockText(std::llround(estimate.Seconds)) + " to encode");
  }
  const std::vector<TSpaceNeed> needs = SpaceNeeds(outputs);
  if (Printing().endings) {
    std::string line = "estimate: about " + ByteSizeText(bytes) + " in " + std::to_string(outputs.size()) + " output" +
                       (outputs.size() == 1 ? "" : "s") + ", about " +
                       ClockText(std::llround(seconds / std::max(1, std::min<int>(ARun.jobs, outputs.size())))) +
                       " to encode";
    if (ARun.jobs > 1) line += " (-j " + std::to_string(ARun.jobs) + ")";
    for (const TSpaceNeed& need : needs)
      if (need.Free >= 0) line += "; " + need.Folder + ": " + ByteSizeText(need.Free) + " free";
    Line(Printing().status, line);
  }
  for (const std::string& shortfall : SpaceShortfalls(needs)) Line(stderr, "estimate: " + shortfall);
  return all && SpaceSuffices(needs);
}

}  // namespace mevolt::tools
