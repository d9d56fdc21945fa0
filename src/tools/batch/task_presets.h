// mevolt-convert's conversion presets: the built-in ones, the user's and
// those of --preset-file, as one store for the run; --preset puts a
// preset's options before a task's own -O, and --list-presets lists them.
//
// Threads: the main thread's, like the parser's.
#pragma once

#include <string>
#include <vector>

#include "batch/batch_file.h"
#include "mevolt/presets.h"

namespace mevolt::tools {

struct TBatchCommand;

// The run's presets, read when first asked for.
TConversionPresetStore& ToolPresets();

// Warns once, through the log, of every preset file left out (damaged, of a
// later version...) when the run's presets have been read; the others
// work as usual.
void WarnOfPresetProblems();

// Adds the presets of --preset-file; false with the message of the first
// file that cannot be read.
bool AddPresetFiles(const std::vector<std::string>& AFiles, std::string& AMessage);

// A task with --preset: the preset's options before the task's -O, and its
// extension for an output named without one. False with why when there is
// no such preset.
bool ApplyPreset(TTaskSpec& ATask, std::string& AMessage);
// The same for the folder modes' one -O, whose outputs get the preset's
// extension unless -e says otherwise.
bool ApplyPreset(TBatchCommand& ACommand, std::string& AMessage);

// Why a task's preset cannot make its output, in a sentence; empty when it
// can. AOutput: the output's final name; AHasAudio: whether the first input
// has sound. Needs the libraries.
std::string PresetRefusal(const TTaskSpec& ATask, const std::string& AOutput, bool AHasAudio);

// --list-presets: one preset a line, its name, then two or more blanks and
// its description.
std::string PresetListing();

}  // namespace mevolt::tools
