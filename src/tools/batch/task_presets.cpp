/*
 * Adapts the run's one preset store to the tool's tasks. ToolPresets creates the store on first
 * use and marks it as read, so WarnOfPresetProblems stays silent in runs that never touched
 * presets, and warns at most once in the others. A lookup by name goes through FindPreset, whose
 * message suggests near names. ApplyPreset puts the preset's option text ahead of a task's or a
 * folder command's own -O and supplies a missing extension. PresetRefusal then checks the final
 * output name and the first source, and PresetListing prints the presets with their names in
 * aligned columns.
 */
#include "batch/task_presets.h"

#include <algorithm>
#include <filesystem>

#include "batch/convert_command.h"
#include "mevolt/logger.h"

namespace mevolt::tools {

namespace fs = std::filesystem;

namespace {

// "unknown preset 'x' (did you mean a or b?)", or how to list them.
std::string UnknownPreset(const std::string& AName) {
  const std::vector<std::string> near = ToolPresets().NearNames(AName);
  if (near.empty()) return "unknown preset '" + AName + "': mevolt-convert --list-presets lists the presets";
  std::string names;
  for (size_t i = 0; i < near.size(); i++)
    names += (i == 0 ? "" : i + 1 == near.size() ? " or " : ", ") + near[i];
  return "unknown preset '" + AName + "' (did you mean " + names + "?)";
}

const TConversionPreset* FindPreset(const std::string& AName, std::string& AMessage) {
  const TConversionPreset* preset = ToolPresets().Find(AName);
  if (!preset) AMessage = UnknownPreset(AName);
  return preset;
}

std::string WithPresetOptions(const TConversionPreset& APreset, const std::string& AOwnOptions) {
  const std::string options = ConversionOptionText(APreset);
  // The own options follow the preset's text after one blank; empty own options add no trailing
  // blank.
  return AOwnOptions.empty() ? options : options + " " + AOwnOptions;
}

}  // namespace

namespace {

// Whether the store has been read, and whether its problems were told.
bool g_presets_read = false;
bool g_problems_told = false;

}  // namespace

TConversionPresetStore& ToolPresets() {
  static TConversionPresetStore store;
  // Set on every call, the first included; WarnOfPresetProblems reads this flag before it calls
  // ToolPresets itself, so warning never forces the store to be read.
  g_presets_read = true;
  return store;
}

void WarnOfPresetProblems() {
  // The second call, and any call in a run that never read the store, prints nothing.
  if (!g_presets_read || g_problems_told) return;
  g_problems_told = true;
  for (const std::string& problem : ToolPresets().Problems())
    GlobalLogger().Log(nullptr, llWarning, problem + " (the preset is left out)");
}

bool AddPresetFiles(const std::vector<std::string>& AFiles, std::string& AMessage) {
  for (const std::string& file : AFiles) {
    // Stops at the first file that fails; the files before it stay added to the store.
    if (!ToolPresets().AddFile(file)) {
      AMessage = "--preset-file: " + ToolPresets().LastErrMsg();
      return false;
    }
  }
  return true;
}

bool ApplyPreset(TTaskSpec& ATask, std::string& AMessage) {
  if (ATask.preset.empty()) return true;
  const TConversionPreset* preset = FindPreset(ATask.preset, AMessage);
  if (!preset) return false;
  ATask.output_options = WithPresetOptions(*preset, ATask.output_options);
  // An output "clip" with a preset of extension "mp4" becomes "clip.mp4"; "clip.mkv" keeps its own
  // extension, which PresetRefusal then compares with the preset.
  if (fs::path(ATask.output).extension().empty()) ATask.output += "." + preset->Extension;
  return true;
}

bool ApplyPreset(TBatchCommand& ACommand, std::string& AMessage) {
  if (ACommand.preset.empty()) return true;
  const TConversionPreset* preset = FindPreset(ACommand.preset, AMessage);
  if (!preset) return false;
  ACommand.output_options = WithPresetOptions(*preset, ACommand.output_options);
  // An extension given with -e is kept; the preset's only fills an empty one.
  if (ACommand.extension.empty()) ACommand.extension = preset->Extension;
  return true;
}

std::string PresetRefusal(const TTaskSpec& ATask, const std::string& AOutput, bool AHasAudio) {
  if (ATask.preset.empty()) return std::string();
  const TConversionPreset* preset = ToolPresets().Find(ATask.preset);
  if (!preset) return std::string();
  const std::string extension = fs::path(AOutput).extension().string();
  if (!ExtensionFitsPreset(*preset, extension))
    return AOutput + ": the preset \"" + preset->Name + "\" writes ." + preset->Extension +
           " files: end the output's name with ." + preset->Extension + " or leave its extension out.";
  // Only the first input's source is checked; a task without inputs gets no source refusal.
  return ATask.inputs.empty() ? std::string() : PresetSourceRefusal(*preset, ATask.inputs[0].second, AHasAudio);
}

std::string PresetListing() {
  const std::vector<TConversionPreset>& presets = ToolPresets().Presets();
  size_t width = 0;
  // Width of the longest name; each name is padded to it plus two blanks, so "a" and "abc" get
  // four and two blanks.
  for (const TConversionPreset& preset : presets) width = std::max(width, preset.Name.size());
  std::string listing;
  for (const TConversionPreset& preset : presets) {
    const std::string& description = preset.Description.For("en");
    // The English title stands in when the preset has no English description.
    listing += preset.Name + std::string(width - preset.Name.size() + 2, ' ') +
               (description.empty() ? preset.TitleFor("en") : description) + "\n";
  }
  return listing;
}

}  // namespace mevolt::tools
