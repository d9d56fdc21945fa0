// The fixtures of a batch: a folder with its inputs and a batch file.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "support/test_env.h"
#include "support/tool_run.h"

namespace mevolt::test {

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

// Four tasks copying in/clip.mp4 to out/1.mkv … out/4.mkv at real-time speed:
// two seconds each, long enough to be stopped in the middle.
extern const char* const FourRealTimeCopies;

// The six tasks of the batch tests, the third with a broken input.
extern const char* const SixTasks;
// Outputs of SixTasks that finish, with their media duration in seconds.
struct TExpectedOutput {
  const char* name;
  double seconds;
};
extern const std::vector<TExpectedOutput> SixTaskOutputs;

// Why a local Slurm cluster cannot be started here (not root, a daemon or
// client missing); empty when it can.
std::string SlurmCannotStartReason();

}  // namespace mevolt::test
