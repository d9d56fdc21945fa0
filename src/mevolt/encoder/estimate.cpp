// Estimates: the task opened as its records say (nothing run), then the
// measures and samples of its goal run; and the free space of the outputs'
// file systems.
#include "mevolt/encoder/estimate.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <filesystem>
#include <map>

#include "mevolt/encoder/goal_run.h"
#include "mevolt/encoder/output_goal.h"
#include "mevolt/engine/engine.h"
#include "mevolt/options/ff_options.h"
#include "mevolt/runtime/format.h"

namespace mevolt {

namespace fs = std::filesystem;

namespace {

// The estimator's passes report nowhere and name the estimator's sender.
class TEstimateHost final : public TGoalHost {
 public:
  TEstimateHost(TPassControl& AControl, TObject* ASender) : FControl(AControl), FSender(ASender) {}
  bool StopRequested() const override { return FControl.StopRequested(); }
  void WaitWhilePaused() override {}
  TObject* Sender() const override { return FSender; }
  void Report(const TPassProgress&) override {}

 private:
  TPassControl& FControl;
  TObject* FSender;  // the estimator's, borrowed
};

// The nearest folder of APath that exists.
fs::path ExistingFolder(const std::string& AOutput) {
  std::error_code ec;
  fs::path folder = fs::absolute(fs::path(AOutput), ec).parent_path();
  while (!folder.empty() && !fs::is_directory(folder, ec)) {
    const fs::path parent = folder.parent_path();
    if (parent == folder) break;
    folder = parent;
  }
  return folder;
}

}  // namespace

bool TEstimator::Estimate(const std::vector<TInputOptions>& AInputs, const TOutputOptions& AOutput,
                          TOutputEstimate& AEstimate) {
  AEstimate = TOutputEstimate();
  TOutputGoal goal;
  std::string options;
  if (!GoalOfOutput(AOutput, goal, options, AEstimate.Error)) {
    AEstimate.Error = AOutput.FileName + ": " + AEstimate.Error;
    return false;
  }
  std::vector<TPassInput> inputs;
  for (const TInputOptions& input : AInputs) inputs.push_back({input.FileName, input.Options, input.Presets});
  // Opened as the task would open them, to learn what its options make:
  // whether the file is there already does not matter to an estimate.
  std::vector<std::string> words;
  for (const std::string& word : SplitOptionString(options))
    if (word != "-y" && word != "-n") words.push_back(word);
  TPass pass(FSender, this);
  for (const TPassInput& input : inputs) pass.AddInput(input);
  pass.SetOutput(AOutput.FileName, JoinOptionWords(words), AOutput.Presets);
  TGoalTask task;
  std::string error;
  if (!pass.Inspect([&](const TCustomFFmpeg& AEngine) { task = DescribeGoalTask(AEngine, inputs); }, error)) {
    AEstimate.Error = AOutput.FileName + ": " + error;
    return false;
  }
  task.Options = JoinOptionWords(words);
  task.Presets = AOutput.Presets;
  task.OutputName = AOutput.FileName;
  task.Join = AOutput.Join;
  // An estimate writes nothing, but a goal's refusals look for a file to write.
  task.PartName = AOutput.FileName;
  TGoalRun run(goal);
  TEstimateHost host(*this, FSender);
  return run.Estimate(task, host, AEstimate);
}

int64_t FolderFreeSpace(const std::string& AFolder) {
  struct statvfs space {};
  if (statvfs(AFolder.c_str(), &space) != 0) return -1;
  return static_cast<int64_t>(space.f_bavail) * static_cast<int64_t>(space.f_frsize);
}

std::vector<TSpaceNeed> SpaceNeeds(const std::vector<std::pair<std::string, int64_t>>& AOutputs,
                                   const TFreeSpace& AFreeSpace) {
  std::map<dev_t, TSpaceNeed> needs;
  std::vector<dev_t> order;
  for (const auto& [output, size] : AOutputs) {
    const fs::path folder = ExistingFolder(output);
    struct stat info {};
    const dev_t device = stat(folder.c_str(), &info) == 0 ? info.st_dev : 0;
    auto it = needs.find(device);
    if (it == needs.end()) {
      TSpaceNeed need;
      need.Folder = fs::path(output).parent_path().empty() ? folder.string() : fs::path(output).parent_path().string();
      need.Free = AFreeSpace ? AFreeSpace(folder.string()) : FolderFreeSpace(folder.string());
      it = needs.emplace(device, need).first;
      order.push_back(device);
    }
    if (size > 0) it->second.Needed += size;
  }
  std::vector<TSpaceNeed> list;
  for (dev_t device : order) list.push_back(needs[device]);
  return list;
}

bool SpaceSuffices(const std::vector<TSpaceNeed>& ANeeds) {
  for (const TSpaceNeed& need : ANeeds)
    if (!need.Fits()) return false;
  return true;
}

std::vector<std::string> SpaceShortfalls(const std::vector<TSpaceNeed>& ANeeds) {
  std::vector<std::string> lines;
  for (const TSpaceNeed& need : ANeeds)
    if (!need.Fits())
      lines.push_back(Format("the outputs need about %s in %s, which has %s free", ByteSizeText(need.Needed), need.Folder,
                             ByteSizeText(need.Free)));
  return lines;
}

}  // namespace mevolt
