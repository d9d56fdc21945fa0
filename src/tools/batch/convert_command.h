// mevolt-convert's grammar: one parser over the table of its options
// (src/tools/usage/convert_options.h) reads its command line, whatever the
// mode, and every line of a batch file. Each check of an option or of the
// task grammar is made here and nowhere else.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "batch/batch_file.h"
#include "mevolt/encoder.h"
#include "usage/convert_options.h"

namespace mevolt::tools {

struct TBatchCommand {
  std::string batch_file;
  // --batch-dir IN OUT and --watch IN OUT: a task for each readable file below
  // IN, its output mirrored below OUT ("-": next to the source).
  std::string folder;
  std::string output_folder;
  std::string input_options;   // -I, for every file
  std::string output_options;  // -O, for every file; with --preset, the preset's options before -O's
  std::string preset;          // --preset, for every file
  std::vector<std::string> preset_files;  // --preset-file, read before the presets are looked up
  std::string extension;       // -e, without the dot; empty: from -O's -f, else the source's
  bool watch = false;
  double settle = 3.0;         // --settle: seconds a watched file stays unchanged before it is taken
  std::string state_folder;  // empty: next to the batch file
  std::string level = "warning";
  std::string slurm_args;
  int jobs = -1;  // -j; not given: one at a time here, no limit on a cluster
  int task = -1;  // --task I: only that task (from 0), as a cluster's job element runs it
  int part = -1;  // --part P: only that part of the chunked task I
  int stats = -1;  // --stats 1, --nostats 0, neither -1
  bool progress_json = false;  // --progress json: the run's events for programs
  std::string progress_file;   // --progress-file: where they go; empty: standard output
  bool resume = false;
  bool slurm = false;
  double chunks = 0;  // --chunks: seconds per piece for every task (a batch line may give its own); 0: none
  // --max-size, --quality and --verify for every task, as the output option
  // words of the encoder component ("-MaxSize 25000000"); a batch line's own
  // come after them and win.
  std::string goal_words;
  bool estimate = false;     // --estimate: estimate the outputs, convert nothing
  bool check_space = false;  // --check-space: estimate first, start nothing that would not fit

  // Whether the folder modes put the outputs next to their sources (no output
  // folder, or "-").
  bool OutputsNextToSources() const { return output_folder.empty() || output_folder == "-"; }
  // The folder a walk of the sources leaves out: the output folder, or none
  // when the outputs go next to their sources.
  std::string SkippedFolder() const { return OutputsNextToSources() ? std::string() : output_folder; }
};

// What a command line asks for.
struct TConvertCommand {
  TConvertMode mode = cmTasks;  // cmTasks, cmBatch, cmBatchDir, cmWatch or cmListPresets
  std::vector<TTaskSpec> tasks;  // cmTasks: the tasks of the command line (a --preset before the first one is
                                 // in each that names none)
  // -j, -v and --stats whatever the mode; the rest in the batch modes.
  TBatchCommand batch;
  bool preview = false;
  std::optional<TLoudnessTarget> loudness;  // --loudness: for every task of the run
};

// Reads a command line, the program's name left out. False with one line
// naming the argument it cannot mean. -v sets the logger's level as it is
// read; --preset-file adds its preset to the tool's (batch/task_presets.h),
// and the tasks' presets are looked up there and put into their options.
bool ParseConvertCommand(const std::vector<std::string>& AArgs, TConvertCommand& ACommand, std::string& AMessage);

// One task from the words of a batch-file line:
// ([-I "OPTIONS"] -i INPUT)... [-O "OPTIONS"] [--preset NAME] -o OUTPUT.
bool ParseTaskWords(const std::vector<std::string>& AWords, TTaskSpec& ATask, std::string& AMessage);

}  // namespace mevolt::tools
