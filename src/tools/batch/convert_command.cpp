// The reading of a command line or of a batch-file line, as named steps:
// the mode the words ask for, then each word looked up in the table of
// options, its values taken and checked as its row says and taken into the
// command, then the task grammar's end, the options that need or clash with
// another, and the loudness target. Every refusal leaves through Refuse()
// with its one line.
//
// The task words (-I, -i, -O, -o) follow one grammar wherever tasks are
// written; only the wording of a refusal differs between the command line,
// a batch-file line (one task, the file's own words) and the folder modes
// (whose -I and -O hold for every file).
#include "batch/convert_command.h"

#include <algorithm>
#include <cstdlib>
#include <set>
#include <utility>

#include "batch/task_presets.h"
#include "mevolt/logger.h"
#include "mevolt/options.h"

namespace mevolt::tools {

namespace {

struct TRefusal {
  std::string text;
};

[[noreturn]] void Refuse(std::string AText) { throw TRefusal{std::move(AText)}; }

constexpr const char* kTaskForm = "([-I \"OPTIONS\"] -i INPUT)... [-O \"OPTIONS\"] [--preset NAME] -o OUTPUT";

// How a refusal names a batch mode.
const char* ModeName(unsigned AMode) {
  switch (AMode) {
    case cmBatch: return "--batch FILE";
    case cmBatchDir: return "--batch-dir";
    case cmWatch: return "--watch";
    default: return "";
  }
}

// "a", "a and b", "a, b and c" (or "or").
std::string ListOf(const std::vector<std::string>& AWords, const char* ALast) {
  std::string list;
  for (size_t i = 0; i < AWords.size(); i++)
    list += (i == 0 ? "" : i + 1 == AWords.size() ? std::string(" ") + ALast + " " : ", ") + AWords[i];
  return list;
}

// The batch modes among AModes: "--batch FILE, --batch-dir or --watch".
std::string ModeNames(unsigned AModes) {
  std::vector<std::string> names;
  for (unsigned mode : {cmBatch, cmBatchDir, cmWatch})
    if (AModes & mode) names.push_back(ModeName(mode));
  return ListOf(names, "or");
}

// The options that go only beside AOption: "--true-peak and --loudness-range go with --loudness".
std::string GoWith(TConvertOptionId AOption) {
  std::vector<std::string> names;
  for (const TConvertOption& option : ConvertOptions())
    if (option.needs == AOption) names.push_back(option.name);
  return ListOf(names, "and") + (names.size() == 1 ? " goes with " : " go with ") + ConvertOption(AOption).name;
}

// The options of a mode but AExcept: "-v and --preset-file".
std::string OptionsOfMode(unsigned AMode, TConvertOptionId AExcept) {
  std::vector<std::string> names;
  for (const TConvertOption& option : ConvertOptions())
    if ((option.modes & AMode) && option.id != AExcept) names.push_back(option.name);
  return ListOf(names, "and");
}

size_t ValueCount(const TConvertOption& AOption) {
  return AOption.kind == vkSwitch ? 0 : AOption.kind == vkFolders ? 2 : 1;
}

// Sets the logger's level from -v's word, a level's name or a number; false
// with the reason when it is neither.
bool TakeLogLevel(const std::string& ALevel, std::string& AMessage) {
  try {
    GlobalLogger().OptLogLevel(ALevel);
    return true;
  } catch (const std::exception& e) {
    AMessage = e.what();
    if (AMessage.back() == '.') AMessage.pop_back();
    return false;
  }
}

enum TTaskFault {
  tfNotFollowed,              // an -I, then another word than -i
  tfInputOptionsWithoutValue, // an -I that ends the command line
  tfInputOptionsAtEnd,        // an -I with no -i after it
  tfOutputOptionsFirst,       // an -O or --preset before any task on the command line
  tfSecondOption,             // a second -O or --preset (in the folder modes, -I too)
  tfOutputFirst,              // an -o before the task's inputs
  tfAfterOutput,              // a task word after a batch-file line's -o
  tfNoOutput,                 // inputs without their -o
  tfNoTask,                   // no task at all
  tfNoOutputOptions,          // a folder mode without -O
};

// The task words in their order: an -I belongs to the -i right after it, a
// task has at most one -O and ends with its -o, which needs an input before
// it. On the command line an -i after an -o starts the next task; a
// batch-file line holds one task; the folder modes take one -I and one -O,
// for every file.
class TTaskGrammar {
 public:
  explicit TTaskGrammar(TConvertMode AMode) : FMode(AMode) {}

  // Before every word: an -I waits for its -i.
  void Before(const std::string& AWord) const {
    if (FInputOptions && !Folder() && AWord != "-i") Refuse(Wording(tfNotFollowed, *FInputOptions));
  }
  void InputOptions(const std::string& AOptions) {
    StillInTask("-I");
    if (Folder() && FInputOptions) Refuse(Wording(tfSecondOption, "-I"));
    FInputOptions = AOptions;
  }
  void Input(const std::string& AName) {
    StillInTask("-i");
    if (FSourcesOnly) Refuse(Wording(tfOutputOptionsFirst, "-O"));
    // Standard input is read once: a batch file's tasks may run again (its
    // journal, a cluster), and two inputs would share its bytes.
    if (ReadsStandardInput(AName)) {
      if (FMode == cmBatchLine) Refuse("-i " + AName + " (standard input) is for a task on the command line");
      if (FStandardInputTaken) Refuse("-i " + AName + ": standard input can be read by one input of the run only");
      FStandardInputTaken = true;
    }
    FTask.inputs.emplace_back(FInputOptions.value_or(std::string()), AName);
    FInputOptions.reset();
  }
  void OutputOptions(const std::string& AOptions) {
    StillInTask("-O");
    if (FOutputOptionsGiven) Refuse(Wording(tfSecondOption, "-O"));
    // Only a task whose output its own graph's sources feed begins with its -O.
    if (!TaskBegun()) {
      if (!FeedsItself(AOptions)) Refuse(Wording(tfOutputOptionsFirst, "-O"));
      FSourcesOnly = true;
    }
    FTask.output_options = AOptions;
    FOutputOptionsGiven = true;
  }
  void Preset(const std::string& AName) {
    StillInTask("--preset");
    // Before the first task: for every task that names none.
    if (BeforeFirstTask()) {
      if (!FRunPreset.empty()) Refuse("a second --preset before the first task");
      if (AName.empty()) Refuse("--preset needs a preset's name");
      FRunPreset = AName;
      return;
    }
    if (!TaskBegun()) Refuse(Wording(tfOutputOptionsFirst, "--preset"));
    if (!FTask.preset.empty()) Refuse(Wording(tfSecondOption, "--preset"));
    if (AName.empty()) Refuse("--preset needs a preset's name");
    FTask.preset = AName;
  }
  void Output(const std::string& AName) {
    StillInTask("-o");
    if (FTask.inputs.empty() && !FeedsItself(FTask.output_options)) Refuse(Wording(tfOutputFirst, AName));
    FTask.output = AName;
    FTasks.push_back(std::move(FTask));
    FTask = TTaskSpec();
    FOutputOptionsGiven = false;
    FSourcesOnly = false;
  }
  // After the last word: the tasks read; in the folder modes the one task
  // every file gets, without its input's name.
  std::vector<TTaskSpec> End() {
    if (Folder()) {
      if (FTask.output_options.empty() && FTask.preset.empty()) Refuse(Wording(tfNoOutputOptions));
      FTask.inputs.emplace_back(FInputOptions.value_or(std::string()), std::string());
      return {FTask};
    }
    if (FInputOptions) Refuse(Wording(tfInputOptionsAtEnd, *FInputOptions));
    if (!FTask.inputs.empty() || FSourcesOnly) Refuse(Wording(tfNoOutput));
    if (FTasks.empty()) Refuse(Wording(tfNoTask));
    return FTasks;
  }
  // On the command line, before the first task's first word.
  bool BeforeFirstTask() const {
    return FMode == cmTasks && FTasks.empty() && FTask.inputs.empty() && !FSourcesOnly && !FInputOptions;
  }
  // The --preset before the first task; empty when none was.
  const std::string& RunPreset() const { return FRunPreset; }

  // What a fault is called where the words come from.
  std::string Wording(TTaskFault AFault, const std::string& AWord = std::string()) const {
    const bool line = FMode == cmBatchLine;
    const std::string task = "task " + std::to_string(FTasks.size() + 1);
    switch (AFault) {
      case tfNotFollowed:
        return "-I \"" + AWord + "\" is not followed by the -i it applies to";
      case tfInputOptionsWithoutValue:
        return "-I at the end has no input to apply to";
      case tfInputOptionsAtEnd:
        return line ? "-I without the input (-i) it is for"
                    : "-I \"" + AWord + "\" at the end has no input to apply to";
      case tfOutputOptionsFirst:
        if (AWord == "--preset" && FMode == cmTasks)
          return "--preset has no task to apply to: it goes after the inputs of a task, before its -o, or before "
                 "the first task for every task";
        return AWord + " has no task to apply to: it goes after the inputs of a task, before its -o";
      case tfSecondOption:
        return Folder() ? "a second " + AWord + " for the folder's files"
               : line   ? "a second " + AWord + " for the task"
                        : "a second " + AWord + " for " + task;
      case tfOutputFirst:
        return line ? "an output without an input (-i)"
                    : "-o " + AWord + " has no input: a task's -i goes before its -o";
      case tfAfterOutput:
        return "'" + AWord + "' after the output: one task per line";
      case tfNoOutput:
        return line ? "no output (-o)" : task + " has no -o OUTPUT";
      case tfNoTask:
        return line ? "no input (-i) and no output (-o)" : "no task given: a task is -i INPUT ... -o OUTPUT";
      case tfNoOutputOptions:
        return std::string(ModeName(FMode)) + " needs -O \"OUTPUT OPTIONS\" or --preset NAME for its files";
    }
    return std::string();
  }

 private:
  TConvertMode FMode;
  std::vector<TTaskSpec> FTasks;  // those ended by their -o
  TTaskSpec FTask;                // the one being read
  std::optional<std::string> FInputOptions;  // an -I waiting for its -i; in the folder modes, for every file
  bool FOutputOptionsGiven = false;
  bool FSourcesOnly = false;  // the task being read began with an -O whose graph feeds the output
  std::string FRunPreset;     // --preset before the first task
  bool FStandardInputTaken = false;  // an input of the run reads standard input

  // Output options with a graph of their own (-lavfi, -filter_complex) can
  // feed an output without any input: "-lavfi testsrc2=d=1".
  static bool FeedsItself(const std::string& AOptions) {
    const std::vector<std::string> words = SplitOptionString(AOptions);
    return std::any_of(words.begin(), words.end(), [](const std::string& AWord) {
      return AWord == "-lavfi" || AWord == "-filter_complex" || AWord == "-filter_complex_script";
    });
  }
  bool Folder() const { return (FMode & kFolderModes) != 0; }
  // On the command line a task begins with its first -i; a batch-file line
  // is one task from its start, and the folder modes' options are for every file.
  bool TaskBegun() const { return FMode != cmTasks || !FTask.inputs.empty(); }
  // A batch-file line holds one task: nothing of a task after its -o.
  void StillInTask(const char* AWord) const {
    if (FMode == cmBatchLine && !FTasks.empty()) Refuse(Wording(tfAfterOutput, AWord));
  }
};

// One reading of the words of a command line or of a batch-file line.
class TCommandReading {
 public:
  TCommandReading(const std::vector<std::string>& AWords, TConvertMode AMode)
      : FWords(AWords), FMode(AMode), FTasks(AMode) {
    FCommand.mode = AMode;
  }

  // Every word in its order: looked up, its values taken and checked, and
  // taken into the command.
  void ReadWords() {
    for (size_t i = 0; i < FWords.size(); i++) {
      FTasks.Before(FWords[i]);
      const TConvertOption& option = Known(FWords[i]);
      const std::vector<std::string> values = TakeValues(option, i);
      Take(option, values, CheckedNumber(option, values));
      FGiven.insert(option.id);
    }
  }
  void EndTasks() {
    if (FMode == cmBatch || FMode == cmListPresets) return;
    std::vector<TTaskSpec> tasks = FTasks.End();
    // The goal's words go first: the task's own -O may give its own.
    const std::string& goal = FCommand.batch.goal_words;
    for (TTaskSpec& task : tasks)
      if (!goal.empty()) task.output_options = goal + (task.output_options.empty() ? "" : " " + task.output_options);
    if (FMode & kFolderModes) {
      FCommand.batch.input_options = tasks[0].inputs[0].first;
      FCommand.batch.output_options = tasks[0].output_options;
      FCommand.batch.preset = tasks[0].preset;
    } else {
      // The run's --chunks holds for each of its tasks; a batch line's for its task.
      for (TTaskSpec& task : tasks) task.chunks = FCommand.batch.chunks;
      FCommand.tasks = std::move(tasks);
    }
  }
  // On the command line the state folder and the journal are those of the
  // chunked tasks' pieces: without --chunks there are none.
  void CheckChunks() const {
    if (FMode != cmTasks || Given(coChunks)) return;
    for (TConvertOptionId id : {coState, coResume})
      if (Given(id))
        Refuse(std::string(ConvertOption(id).name) + " goes with --batch FILE, --batch-dir, --watch or --chunks");
  }
  // The events of --progress and a task's output cannot share standard output.
  void CheckProgress() const {
    const TBatchCommand& batch = FCommand.batch;
    if (!batch.progress_json || !batch.progress_file.empty()) return;
    for (const TTaskSpec& task : FCommand.tasks)
      if (WritesToStandardOutput(task.output))
        Refuse("--progress json writes to standard output, where -o " + task.output +
               " writes too: give the events a --progress-file FILE");
  }
  // Options given without the one they need, or with one they clash with.
  void CheckRelations() const {
    for (const TConvertOption& option : ConvertOptions()) {
      if (!Given(option.id)) continue;
      if (option.clashes != coNone && Given(option.clashes)) Refuse(option.clash_text);
      if (option.needs != coNone && !Given(option.needs)) Refuse(GoWith(option.needs));
    }
  }
  // What reads an input more than once cannot take standard input.
  void CheckStandardInput() const {
    for (const TTaskSpec& task : FCommand.tasks)
      for (const auto& input : task.inputs) {
        if (!ReadsStandardInput(input.second)) continue;
        for (TConvertOptionId id : {coLoudness, coChunks})
          if (Given(id))
            Refuse(std::string(ConvertOption(id).name) + " reads each input more than once: it cannot take -i " +
                   input.second + " (standard input)");
      }
  }
  void CheckLoudness() {
    if (!Given(coLoudness)) return;
    const std::string refusal = CheckLoudnessTarget(FLoudness);
    if (!refusal.empty()) Refuse(refusal);
    FCommand.loudness = FLoudness;
  }
  // The preset files read, then each task's preset (the folder modes' one)
  // found and its options put before the task's own.
  void ApplyPresets() {
    std::string message;
    if (!AddPresetFiles(FCommand.batch.preset_files, message)) Refuse(message);
    const std::string run_preset = RunPreset();
    for (TTaskSpec& task : FCommand.tasks) {
      if (task.preset.empty()) task.preset = run_preset;
      if (!ApplyPreset(task, message)) Refuse(message);
    }
    if (!ApplyPreset(FCommand.batch, message)) Refuse(message);
  }
  const TConvertCommand& Command() const { return FCommand; }

 private:
  const std::vector<std::string>& FWords;
  const TConvertMode FMode;
  TTaskGrammar FTasks;
  TConvertCommand FCommand;
  TLoudnessTarget FLoudness;
  std::set<TConvertOptionId> FGiven;

  // --preset-file before the first task, by their place among the run's preset files.
  std::vector<size_t> FRunPresetFiles;

  bool Given(TConvertOptionId AId) const { return FGiven.count(AId) > 0; }

  // --max-size, --quality and --verify become the output words of the
  // encoder component, their values checked as it checks them.
  void TakeGoal(TConvertOptionId AId, const std::string& AValue) {
    TOutputGoal goal;
    std::string words = FCommand.batch.goal_words;
    std::string refusal;
    TakeGoalWords(words, goal, refusal);
    if (AId == coMaxSize && !ParseSize(AValue, goal.MaxSize, refusal)) Refuse("--max-size: " + refusal);
    if (AId == coQuality && !ParseQualityTarget(AValue, goal.Quality, refusal)) Refuse("--quality: " + refusal);
    if (AId == coVerify) goal.Verify = true;
    FCommand.batch.goal_words = GoalWords(goal);
  }

  // The preset for the tasks that name none: the --preset before the first
  // task, else the preset of the one --preset-file there; empty for none.
  std::string RunPreset() const {
    if (!FTasks.RunPreset().empty() || FRunPresetFiles.empty()) return FTasks.RunPreset();
    if (FRunPresetFiles.size() > 1)
      Refuse("two --preset-file before the first task: say with --preset NAME which preset is for every task");
    // The files' presets are the store's last ones, in the order the files were given.
    const std::vector<TConversionPreset>& presets = ToolPresets().Presets();
    const size_t files = FCommand.batch.preset_files.size();
    return presets[presets.size() - files + FRunPresetFiles[0]].Name;
  }

  // The row of a word that is an option where it stands.
  const TConvertOption& Known(const std::string& AWord) const {
    const TConvertOption* option = FindConvertOption(AWord);
    if (option && (option->modes & FMode)) return *option;
    Refuse(NotHere(AWord, option));
  }
  // Why a word is no option where it stands (AOption: its row, if it is an option).
  std::string NotHere(const std::string& AWord, const TConvertOption* AOption) const {
    const unsigned batch_modes = AOption ? AOption->modes & kBatchModes : 0;
    if (FMode == cmBatchLine) return "unknown option '" + AWord + "' (a task is " + kTaskForm + ")";
    if (FMode == cmListPresets)
      return "--list-presets goes with nothing but " + OptionsOfMode(cmListPresets, coListPresets);
    if (FMode == cmTasks)
      return batch_modes ? AWord + " goes with " + ModeNames(batch_modes) : "'" + AWord + "' is not an option";
    if (!batch_modes) return "'" + AWord + "' is not an option of batch mode (the tasks go in the batch file)";
    // Within the batch modes, what it would need first.
    if (AOption->needs != coNone) return GoWith(AOption->needs);
    if (FMode == cmBatch && batch_modes == kFolderModes) {
      std::vector<std::string> names;
      for (const TConvertOption& option : ConvertOptions())
        if ((option.modes & kBatchModes) == kFolderModes) names.push_back(option.name);
      return ListOf(names, "and") + " go with " + ModeNames(kFolderModes) + " (a batch file's lines hold their own)";
    }
    return AWord + " goes with " + ModeNames(batch_modes);
  }

  // The words after AOption's at AIndex, which moves past them.
  std::vector<std::string> TakeValues(const TConvertOption& AOption, size_t& AIndex) const {
    const size_t count = ValueCount(AOption);
    if (AIndex + count >= FWords.size()) {
      if (AOption.id == coInputOptions && FMode == cmTasks) Refuse(FTasks.Wording(tfInputOptionsWithoutValue));
      Refuse(AOption.name + std::string(AOption.kind == vkNumber ? " needs a number" : " needs a value"));
    }
    std::vector<std::string> values(FWords.begin() + AIndex + 1, FWords.begin() + AIndex + 1 + count);
    AIndex += count;
    return values;
  }

  // "MIN to MAX", the range a number of AOption must lie in.
  static std::string Bounds(const TConvertOption& AOption) {
    return std::to_string(static_cast<long>(AOption.min)) + " to " + std::to_string(static_cast<long>(AOption.max));
  }

  // The value checked as the row's kind says; its number, for the kinds that are one.
  double CheckedNumber(const TConvertOption& AOption, const std::vector<std::string>& AValues) const {
    if (AValues.empty()) return 0;
    const char* text = AValues[0].c_str();
    char* end = nullptr;
    const std::string name = AOption.name;
    switch (AOption.kind) {
      case vkWhole: {
        const long number = std::strtol(text, &end, 10);
        if (*text == 0 || *end != 0 || number < AOption.min || number > AOption.max)
          Refuse(name + " takes a number from " + Bounds(AOption) + ", not '" + text + "'");
        return static_cast<double>(number);
      }
      case vkSeconds: {
        const double seconds = std::strtod(text, &end);
        if (*text == 0 || *end != 0 || !(seconds >= AOption.min && seconds <= AOption.max))
          Refuse(name + " takes seconds from " + Bounds(AOption) + ", not '" + text + "'");
        return seconds;
      }
      case vkNumber: {
        const double number = std::strtod(text, &end);
        if (end == text || *end != 0) Refuse(name + " needs a number, not \"" + text + "\"");
        return number;
      }
      case vkLevel: {
        std::string reason;
        if (!TakeLogLevel(text, reason)) Refuse(name + ": " + reason);
        return 0;
      }
      case vkWords: {
        std::vector<std::string> words;
        std::string reason;
        if (!SplitWords(text, words, reason)) Refuse(name + ": " + reason);
        return 0;
      }
      case vkSwitch:
      case vkText:
      case vkFolders:
        return 0;
    }
    return 0;
  }

  // What each option does to the command; its values are checked.
  void Take(const TConvertOption& AOption, const std::vector<std::string>& AValues, double ANumber) {
    TBatchCommand& batch = FCommand.batch;
    const std::string value = AValues.empty() ? std::string() : AValues[0];
    switch (AOption.id) {
      case coInputOptions: FTasks.InputOptions(value); break;
      case coInput: FTasks.Input(value); break;
      case coOutputOptions: FTasks.OutputOptions(value); break;
      case coOutput: FTasks.Output(value); break;
      case coPreset: FTasks.Preset(value); break;
      case coPresetFile:
        if (FTasks.BeforeFirstTask()) FRunPresetFiles.push_back(FCommand.batch.preset_files.size());
        FCommand.batch.preset_files.push_back(value);
        break;
      case coListPresets: break;
      case coJobs: batch.jobs = static_cast<int>(ANumber); break;
      case coLevel: batch.level = value; break;
      case coStats: batch.stats = 1; break;
      case coNoStats: batch.stats = 0; break;
      case coProgress:
        if (value != "json") Refuse("--progress takes json, not '" + value + "'");
        batch.progress_json = true;
        break;
      case coProgressFile: batch.progress_file = value; break;
      case coPreview: FCommand.preview = true; break;
      case coNoStdin: break;
      case coBatch: batch.batch_file = value; break;
      case coState: batch.state_folder = value; break;
      case coResume: batch.resume = true; break;
      case coTask: batch.task = static_cast<int>(ANumber); break;
      case coSlurm: batch.slurm = true; break;
      case coSlurmArgs: batch.slurm_args = value; break;
      case coChunks: batch.chunks = ANumber; break;
      case coPart: batch.part = static_cast<int>(ANumber); break;
      case coMaxSize:
      case coQuality:
      case coVerify: TakeGoal(AOption.id, value); break;
      case coEstimate: batch.estimate = true; break;
      case coCheckSpace: batch.check_space = true; break;
      case coLoudness: FLoudness.Integrated = ANumber; break;
      case coTruePeak: FLoudness.TruePeak = ANumber; break;
      case coLoudnessRange: FLoudness.Range = ANumber; break;
      case coBatchDir:
      case coWatch:
        batch.folder = AValues[0];
        batch.output_folder = AValues[1];
        batch.watch = AOption.id == coWatch;
        break;
      case coExtension: batch.extension = value.size() > 0 && value[0] == '.' ? value.substr(1) : value; break;
      case coSettle: batch.settle = ANumber; break;
      // Answered before the command is read.
      case coHelp:
      case coVersion:
      case coNone: break;
    }
  }
};

// The mode the words ask for: the tasks they hold, unless --batch,
// --batch-dir or --watch is among the options (the later of the two folder
// modes counts).
TConvertMode ModeOf(const std::vector<std::string>& AWords) {
  bool batch_file = false;
  bool list = false;
  TConvertMode folder = cmTasks;
  for (size_t i = 0; i < AWords.size(); i++) {
    const TConvertOption* option = FindConvertOption(AWords[i]);
    if (!option) continue;
    if (option->id == coBatch) batch_file = true;
    if (option->id == coListPresets) list = true;
    if (option->id == coBatchDir) folder = cmBatchDir;
    if (option->id == coWatch) folder = cmWatch;
    i += ValueCount(*option);
  }
  if (batch_file && folder != cmTasks) Refuse("--batch FILE and a folder (--batch-dir, --watch) cannot go together");
  if (list) return cmListPresets;
  return batch_file ? cmBatch : folder;
}

}  // namespace

bool ParseConvertCommand(const std::vector<std::string>& AArgs, TConvertCommand& ACommand, std::string& AMessage) {
  try {
    TCommandReading reading(AArgs, ModeOf(AArgs));
    reading.ReadWords();
    reading.EndTasks();
    reading.CheckRelations();
    reading.CheckProgress();
    reading.CheckChunks();
    reading.CheckStandardInput();
    reading.CheckLoudness();
    reading.ApplyPresets();
    ACommand = reading.Command();
    return true;
  } catch (const TRefusal& refusal) {
    AMessage = refusal.text;
    return false;
  }
}

bool ParseTaskWords(const std::vector<std::string>& AWords, TTaskSpec& ATask, std::string& AMessage) {
  try {
    TCommandReading reading(AWords, cmBatchLine);
    reading.ReadWords();
    reading.EndTasks();
    reading.CheckRelations();
    reading.ApplyPresets();
    ATask = reading.Command().tasks.front();
    return true;
  } catch (const TRefusal& refusal) {
    AMessage = refusal.text;
    return false;
  }
}

}  // namespace mevolt::tools
