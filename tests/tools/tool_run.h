// Running mevolt-convert of the same build tree from the tests, and the
// fixtures of a batch: a folder with its inputs and a batch file.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "support/test_env.h"

namespace mevolt::test {

struct TToolResult {
  int status = -1;
  std::string output;  // stdout and stderr together
};

std::string ToolPath();
// Runs the tool with AArguments (words for a shell) and waits for it.
TToolResult RunTool(const std::string& AArguments);
// Starts the tool with its output in ALog; its process id.
pid_t StartTool(const std::vector<std::string>& AArguments, const std::string& ALog);
std::string ReadText(const std::string& AFileName);
// Occurrences of AText in AWhole.
int CountOf(const std::string& AWhole, const std::string& AText);
// Single quotes for a shell.
std::string Quoted(const std::string& AWord);

// A batch folder: in/ with generated inputs, out/ for the outputs.
//   in/clip.mp4   2 s of video and sound     in/tone.wav  1.5 s of sound
//   in/broken.mp4 text, not media
struct TBatchFolder {
  TBatchFolder();
  TempDir dir;
  std::string In(const std::string& AName) const { return dir.file("in/" + AName); }
  std::string Out(const std::string& AName) const { return dir.file("out/" + AName); }
  // Writes the batch file; its path.
  std::string Write(const std::string& AText, const std::string& AName = "batch.txt") const;
};

// The six tasks of the batch tests, the third with a broken input.
extern const char* const SixTasks;
// Outputs of SixTasks that finish, with their media duration in seconds.
struct TExpectedOutput {
  const char* name;
  double seconds;
};
extern const std::vector<TExpectedOutput> SixTaskOutputs;

}  // namespace mevolt::test
