// The encoder component in the tests: fixtures made once per program, a
// recorder of the component's events, and waiting on the main thread (the
// test's thread) while the events are delivered there.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "mevolt/encoder/custom_encoder.h"
#include "mevolt/runtime/errors.h"
#include "mevolt/runtime/logger.h"
#include "mevolt/runtime/main_thread.h"
#include "support/fixture_generator.h"
#include "support/test_env.h"

namespace mevolt::test {

using namespace std::chrono_literals;

// Fixtures made once per test program, after the libraries are loaded.
class TEncoderFixtures {
 public:
  static TEncoderFixtures& Get() {
    static TEncoderFixtures fixtures;
    return fixtures;
  }
  // H.264 and AAC in MP4, of the given length in seconds.
  const std::string& Mp4(int ASeconds) {
    std::lock_guard lock(FLock);
    const std::string name = "in" + std::to_string(ASeconds) + ".mp4";
    auto it = FPaths.find(name);
    if (it != FPaths.end()) return it->second;
    const std::string path = FDir.file(name);
    MakeVideoAudio(path, ASeconds);
    return FPaths[name] = path;
  }

 private:
  std::mutex FLock;
  TempDir FDir;
  std::map<std::string, std::string> FPaths;
};

// Everything the component tells, in the order it arrived.
class TEventRecorder {
 public:
  explicit TEventRecorder(TCustomEncoder& AEncoder) {
    AEncoder.SetOnTerminate([this](TObject*, const TTerminateInfo& AInfo) {
      std::lock_guard lock(FLock);
      FNotices.push_back(AInfo);
      FNoticeThreads.push_back(CurrentThreadID());
      FOrder.push_back("end " + std::to_string(AInfo.TaskIndex));
    });
    AEncoder.SetOnProgress([this](TObject*, const TProgressInfo* AInfo) {
      std::lock_guard lock(FLock);
      FProgress.push_back(*AInfo);
      FProgressThreads.push_back(CurrentThreadID());
      FOrder.push_back((AInfo->FileIndex < 0 ? "last report " : "report ") + std::to_string(AInfo->TaskIndex));
    });
  }
  std::vector<TTerminateInfo> Notices() const {
    std::lock_guard lock(FLock);
    return FNotices;
  }
  std::vector<uint32_t> NoticeThreads() const {
    std::lock_guard lock(FLock);
    return FNoticeThreads;
  }
  std::vector<TProgressInfo> Progress() const {
    std::lock_guard lock(FLock);
    return FProgress;
  }
  // "report N", "last report N" and "end N" in the order they arrived.
  std::vector<std::string> Order() const {
    std::lock_guard lock(FLock);
    return FOrder;
  }
  std::vector<uint32_t> ProgressThreads() const {
    std::lock_guard lock(FLock);
    return FProgressThreads;
  }
  bool BatchEnded() const {
    std::lock_guard lock(FLock);
    for (const TTerminateInfo& n : FNotices)
      if (n.TaskIndex == -1) return true;
    return false;
  }
  // The notice of one task (TaskIndex -1: the batch-end notice).
  std::optional<TTerminateInfo> Notice(int32_t ATaskIndex) const {
    std::lock_guard lock(FLock);
    for (const TTerminateInfo& n : FNotices)
      if (n.TaskIndex == ATaskIndex) return n;
    return std::nullopt;
  }
  // Serves the main-thread queue until the batch-end notice arrived.
  bool WaitForBatchEnd(std::chrono::milliseconds ALimit = 60s) const {
    return WaitInMainThread([this] { return BatchEnded(); }, ALimit);
  }

 private:
  mutable std::mutex FLock;
  std::vector<TTerminateInfo> FNotices;
  std::vector<uint32_t> FNoticeThreads;
  std::vector<TProgressInfo> FProgress;
  std::vector<uint32_t> FProgressThreads;
  std::vector<std::string> FOrder;
};

class EncoderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RequireLibraries();
    // Library messages would only slow the tests down.
    GlobalLogger().SetLogLevel(llError);
  }
  // A task copying AInput into a Matroska file of the test's folder.
  int32_t AddCopyTask(TCustomEncoder& AEncoder, const std::string& AInput, const std::string& AName,
                      const std::string& AInputOptions = std::string()) {
    const int32_t index = AEncoder.AddTask(AInput, AInputOptions);
    EXPECT_GE(index, 0) << AEncoder.LastErrMsg();
    EXPECT_GE(AEncoder.SetOutput(index, dir.file(AName), "-c copy"), 0) << AEncoder.LastErrMsg();
    return index;
  }
  static bool Exists(const std::string& APath) { return std::filesystem::exists(APath); }
  TempDir dir;
};

}  // namespace mevolt::test
