// mevolt-convert's options, one row each: the one table that its command
// line and batch-file lines are read by (src/tools/batch/convert_command.cpp)
// and that its --help and manual page list, in the table's order.
//
// Adding an option: an id below, its row in ConvertOptions() next to the
// options of the same group, and its handling in TCommandReading::Take
// (what it does to the command). A row names where the option may be given;
// the parser refuses it elsewhere, checks its value against the row's kind
// and range, and refuses an option given without the one it needs.
#pragma once

#include <string>
#include <vector>

namespace mevolt::tools {

enum TConvertOptionId {
  coNone,
  // A task.
  coInput, coInputOptions, coOutputOptions, coOutput,
  // Conversion presets.
  coPreset, coPresetFile, coListPresets,
  // How the tasks run and what is printed.
  coJobs, coLevel, coStats, coNoStats, coProgress, coProgressFile, coPreview, coNoStdin,
  // Batch files and clusters.
  coBatch, coState, coResume, coTask, coSlurm, coSlurmArgs,
  // One long task in pieces.
  coChunks, coPart,
  // Loudness.
  coLoudness, coTruePeak, coLoudnessRange,
  // Outputs that fit: a size limit, a quality target, estimates.
  coMaxSize, coQuality, coVerify, coEstimate, coCheckSpace,
  // Folders.
  coBatchDir, coWatch, coExtension, coSettle,
  // About the program, answered before the command is read.
  coHelp, coVersion,
};

// Where an option may be given; a row holds several.
enum TConvertMode : unsigned {
  cmTasks = 1u << 0,      // tasks on the command line
  cmBatch = 1u << 1,      // --batch FILE: here, on a cluster (--slurm) or as one of its elements (--task)
  cmBatchDir = 1u << 2,   // --batch-dir IN OUT
  cmWatch = 1u << 3,      // --watch IN OUT
  cmBatchLine = 1u << 4,  // a line of a batch file
  cmListPresets = 1u << 5,  // --list-presets, which runs no task
};
constexpr unsigned kFolderModes = cmBatchDir | cmWatch;
constexpr unsigned kBatchModes = cmBatch | kFolderModes;
constexpr unsigned kEveryRun = cmTasks | kBatchModes;

// What an option's value must be.
enum TValueKind {
  vkSwitch,    // none
  vkText,      // one word, any
  vkFolders,   // two words: IN OUT
  vkWords,     // one word holding words, quoted as on a batch-file line
  vkWhole,     // a whole number from min to max
  vkSeconds,   // a number of seconds from min to max
  vkNumber,    // any number; what it may be is the component's to say
  vkLevel,     // a log level, by name or number
};

// What a shell offers for an option's values (each of its values alike).
enum TValueCompletion {
  ccNothing,  // a word of the user's own: a number, an option text
  ccFile,     // a file name
  ccFolder,   // a folder's name
  ccPreset,   // a preset's name, as --list-presets lists them when asked
  ccLevel,    // a log level's name
  ccWord,     // the option's value word itself ("json")
};

struct TConvertOption {
  TConvertOptionId id = coNone;
  const char* name = "";          // as typed: "-j"
  const char* value = nullptr;    // its value as the help writes it ("N", "IN OUT"); none for a switch
  TValueKind kind = vkSwitch;
  double min = 0, max = 0;        // vkWhole, vkSeconds: the range
  unsigned modes = 0;             // TConvertMode bits: where it may be given
  // Given without this one it would mean nothing: refused.
  TConvertOptionId needs = coNone;
  // Given with this one it is refused with clash_text.
  TConvertOptionId clashes = coNone;
  const char* clash_text = nullptr;
  const char* help = "";          // one or two sentences
  const char* alias = nullptr;    // a second name, written before the first in the help ("-h")
  TValueCompletion complete = ccNothing;  // what the shells' completion offers for its values
};

// The names -v takes, quietest first.
const std::vector<const char*>& LevelNames();
// Every option, in the order of the help.
const std::vector<TConvertOption>& ConvertOptions();
// The row of an option's name; null for a word that is none.
const TConvertOption* FindConvertOption(const std::string& AName);
const TConvertOption& ConvertOption(TConvertOptionId AId);
// As the help writes it: "-j N", "-h, --help".
std::string OptionWords(const TConvertOption& AOption);

}  // namespace mevolt::tools
