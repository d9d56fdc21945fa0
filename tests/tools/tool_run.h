// The fixtures of a batch: a folder with its inputs and a batch file.
#pragma once

#include <sys/types.h>

#include <memory>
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

// What the tool printed with its standard error on a pseudo-terminal of
// AColumns columns (its standard output on a pipe, read apart).
struct TTerminalRun {
  int status = -1;
  std::string terminal;  // as the terminal received it, escape sequences and all
  std::string out;
};
TTerminalRun RunOnTerminal(const std::vector<std::string>& AArguments, unsigned short AColumns = 100);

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

// A local Slurm cluster for a test suite, started and stopped by one of the
// tests' scripts ("bash SCRIPT start DIR ARGS", "bash SCRIPT stop DIR"), which
// stop what they started by process id; SLURM_CONF points at it while it runs.
class TLocalSlurm {
 public:
  // AWhat names the cluster in the reason given when it does not start.
  void Start(const std::string& AScript, const std::string& AArgs, const std::string& AWhat);
  void Stop();
  bool Running() const { return running_; }
  // Why the tests are skipped (not root, Slurm missing, the start failed).
  const std::string& SkipReason() const { return skip_reason_; }
  std::string Path() const { return dir_->path().string(); }

 private:
  std::string script_;
  std::unique_ptr<TempDir> dir_;
  bool running_ = false;
  std::string skip_reason_;
};

}  // namespace mevolt::test
