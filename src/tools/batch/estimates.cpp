/*
 * Runs --estimate and --check-space. EstimateTasks builds each task's input and output options,
 * asks a fresh TEstimator for the output's size and encoding time, and prints one line per task,
 * or an error on stderr when no estimate could be made. The estimated sizes go to SpaceNeeds,
 * whose result feeds both SummaryLine and the shortfall lines. The running callback gets each
 * estimator before it starts and nullptr after it ends, so an interrupt can reach the estimate in
 * progress.
 */
#include "batch/estimates.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "batch/batch_run.h"
#include "batch/printing.h"

namespace mevolt::tools {

namespace {

// Flushes after every line so each one is out before the next estimate starts.
void Line(FILE* AStream, const std::string& AText) {
  std::fprintf(AStream, "%s\n", AText.c_str());
  std::fflush(AStream);
}

// The run's line: the total of the outputs estimated, said as a part of
// the run where some could not be, and what their folders have free.
std::string SummaryLine(const TEstimateRun& ARun, size_t AEstimated, int64_t ABytes, double ASeconds,
                        const std::vector<TSpaceNeed>& ANeeds) {
  const size_t all = ARun.tasks.size();
  auto outputs = [](size_t ACount) { return std::to_string(ACount) + (ACount == 1 ? " output" : " outputs"); };
  // An empty run and a run where nothing could be estimated each get their own wording, and
  // neither gives a total.
  if (all == 0) return "estimate: the run has no outputs to estimate";
  if (AEstimated == 0)
    return all == 1 ? "estimate: the output could not be estimated"
                    : "estimate: none of the " + outputs(all) + " could be estimated";
  // The time divides the summed seconds by the tasks that run at once: jobs, capped by the outputs
  // estimated, and at least 1. For example, 600 seconds over 3 estimated outputs with -j 4 gives
  // 200 seconds.
  std::string line = "estimate: about " + ByteSizeText(ABytes) + " in " +
                     (AEstimated == all ? outputs(all)
                                        : std::to_string(AEstimated) + " of " + outputs(all) + " (" +
                                              std::to_string(all - AEstimated) + " could not be estimated)") +
                     ", about " +
                     ClockText(std::llround(ASeconds / std::max<size_t>(1, std::min<size_t>(ARun.jobs, AEstimated)))) +
                     " to encode";
  if (ARun.jobs > 1) line += " (-j " + std::to_string(ARun.jobs) + ")";
  // Folders whose free space is unknown (a negative Free) are left out of the line.
  for (const TSpaceNeed& need : ANeeds)
    if (need.Free >= 0) line += "; " + need.Folder + ": " + ByteSizeText(need.Free) + " free";
  return line;
}

}  // namespace

bool EstimateTasks(const TEstimateRun& ARun) {
  bool all = true;
  double seconds = 0;
  int64_t bytes = 0;
  std::vector<std::pair<std::string, int64_t>> outputs;
  for (size_t i = 0; i < ARun.tasks.size(); i++) {
    // An interrupt ends the loop at once with false, and no summary is printed.
    if (ARun.interrupted && *ARun.interrupted) return false;
    const TTaskSpec& spec = ARun.tasks[i];
    const std::string label = "task " + std::to_string(ARun.numbers[i]) + ": ";
    std::vector<TInputOptions> inputs;
    for (const auto& [options, name] : spec.inputs) {
      inputs.emplace_back();
      inputs.back().FileName = name;
      inputs.back().Options = options;
    }
    TOutputOptions output;
    output.FileName = spec.output;
    output.Options = spec.output_options;
    TEstimator estimator;
    TOutputEstimate estimate;
    if (ARun.running) ARun.running(&estimator);
    // Standard output is never handed to the estimator, because it has no folder whose free space
    // could be checked.
    const bool made = !WritesToStandardOutput(spec.output) && estimator.Estimate(inputs, output, estimate);
    // Cleared right after the estimate, so a later interrupt is not sent to an estimator that no
    // longer exists.
    if (ARun.running) ARun.running(nullptr);
    if (!made) {
      const std::string why = WritesToStandardOutput(spec.output)
                                  ? "standard output has no folder to estimate the space of"
                                  : estimate.Error;
      Line(stderr, label + "error: no estimate: " + why);
      all = false;
      // A failed task makes the result false but adds nothing to the totals, and the remaining
      // tasks are still estimated.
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
  // Only the outputs that were estimated count towards their folders' needs.
  const std::vector<TSpaceNeed> needs = SpaceNeeds(outputs);
  if (Printing().endings) Line(Printing().status, SummaryLine(ARun, outputs.size(), bytes, seconds, needs));
  // Shortfalls are printed to stderr even when status endings are not printed.
  for (const std::string& shortfall : SpaceShortfalls(needs)) Line(stderr, "estimate: " + shortfall);
  return all && SpaceSuffices(needs);
}

}  // namespace mevolt::tools
