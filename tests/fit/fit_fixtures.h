// The fixtures of the fit tests, made once per test program: each kind of
// material a size limit or a quality target meets, small and a few seconds
// long so that the tests stay quick on two cores.
#pragma once

#include <map>
#include <mutex>
#include <string>

#include <gtest/gtest.h>

#include "mevolt/encoder.h"
#include "support/fixture_generator.h"
#include "support/test_env.h"

namespace mevolt::test {

class TFitFixtures {
 public:
  static TFitFixtures& Get();
  // 320x240 at 25 frames a second, H.264 and AAC (a voice) in MP4.
  const std::string& TalkingHead();  // 4 s: a still room and a head that talks
  const std::string& FastMotion();   // 3 s: a texture racing across, heavy noise
  const std::string& Still();        // 4 s: one picture
  const std::string& VeryShort();    // 0.6 s of the talking head
  const std::string& Longer();       // 12 s of the talking head: a search samples it in several places
  const std::string& Matroska();     // 4 s of the talking head with B-frames in Matroska (times in ms)
  const std::string& SoundOnly();    // 6 s of a voice, AAC in M4A

 private:
  const std::string& Made(const std::string& AName, const FixtureSpec& ASpec);
  std::mutex FLock;
  TempDir FDir;
  std::map<std::string, std::string> FPaths;
};

// Runs one task with a goal in the words of its output options through the
// encoder component; its ending. Built at once (AddTask, SetOutput), it runs
// on the calling thread; described (AddTaskDescription), it is built and run
// on a conversion thread of its own, as the tools' batches run them. A task
// refused before it runs ends with the refusal as its exception.
enum TTaskWay { twBuiltAtOnce, twDescribed };
struct TGoalResult {
  TTerminateInfo ending;
  std::vector<TProgressInfo> reports;
};
TGoalResult RunGoalTask(const std::string& AInput, const std::string& AOptions, const std::string& AOutput,
                        const std::string& AInputOptions = std::string(), TTaskWay AWay = twBuiltAtOnce);

class FitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RequireLibraries();
    GlobalLogger().SetLogLevel(llError);
  }
  static int64_t FileSize(const std::string& APath);
  TempDir dir;
};

}  // namespace mevolt::test
