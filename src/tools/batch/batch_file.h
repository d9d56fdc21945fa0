// Batch files of mevolt-convert: one task per line in the grammar of the
// command line (read by its parser, batch/convert_command.h), blank lines
// and # comments, paths relative to the file.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace mevolt::tools {

// One conversion task as the command line or a batch file gives it.
struct TTaskSpec {
  std::vector<std::pair<std::string, std::string>> inputs;  // (options, file name)
  std::string output_options;  // with --preset, the preset's options before the task's -O
  std::string output;
  std::string preset;  // --preset: the name as given
  double chunks = 0;   // --chunks: seconds of video per piece; 0: the task runs whole
  int line = 0;      // in the batch file; 0 on the command line
  std::string text;  // the line as written, which the journal keeps to recognise the task
};

// Whether an output names the program's standard output: "-", "pipe:1" or
// "pipe:". Such an output is written as it comes (no temporary name, no
// rename), and nothing else of the program goes to standard output.
inline bool WritesToStandardOutput(const std::string& AOutput) {
  return AOutput == "-" || AOutput == "pipe:1" || AOutput == "pipe:";
}

// Whether an input names the program's standard input: "-", "pipe:0" or
// "pipe:". It can be read once, by one input of a run.
inline bool ReadsStandardInput(const std::string& AInput) {
  return AInput == "-" || AInput == "pipe:0" || AInput == "pipe:";
}

// Splits a line into words: blanks separate them, "…" and '…' quote, and a
// backslash takes the next character as it is (inside "…" only before " and \),
// and a # where a word would begin starts a comment.
// False with a message for a quote left open.
bool SplitWords(const std::string& ALine, std::vector<std::string>& AWords, std::string& AMessage);

// Reads every task of a batch file, relative paths made relative to its
// folder. False with "FILE:LINE: message" for the first line that does not
// parse (or "FILE: message" when the file cannot be read or holds no task).
bool ReadBatchFile(const std::string& AFileName, std::vector<TTaskSpec>& ATasks, std::string& AMessage);

}  // namespace mevolt::tools
