// Running engines in the tests: a task opened the way the encoder opens one,
// its ending recorded, the packets of an output read back, and a log capture.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "mevolt/engine/engine.h"
#include "mevolt/runtime/errors.h"
#include "mevolt/runtime/logger.h"
#include "support/fixture_generator.h"
#include "support/test_env.h"

namespace mevolt::test {

// Every message the logger delivers.
class TRunLogCapture {
 public:
  TRunLogCapture() {
    TRERuvade& logger = GlobalLogger();
    logger.SetTriggerEventInMainThread(false);
    logger.SetLogLevel(llVerbose);
    logger.SetOnLog([this](TObject*, int32_t, TLogLevel, const std::string& AMsg) {
      std::lock_guard lock(FLock);
      FLines.push_back(AMsg);
    });
  }
  ~TRunLogCapture() { GlobalLogger().SetOnLog(nullptr); }
  bool Contains(const std::string& AText) const {
    std::lock_guard lock(FLock);
    for (const std::string& l : FLines)
      if (l.find(AText) != std::string::npos) return true;
    return false;
  }
  std::vector<std::string> Lines() const {
    std::lock_guard lock(FLock);
    return FLines;
  }

 private:
  mutable std::mutex FLock;
  std::vector<std::string> FLines;
};

// One progress callback as the engine gave it.
struct TProgressCall {
  int32_t file_index;
  int32_t frame_number;
  int64_t size;
  int64_t duration;
};

// An engine with its files opened and its events recorded.
class TRunTask {
 public:
  TRunTask() : engine(std::make_unique<TCustomFFmpeg>()) {
    engine->BuildOptionTable();
    engine->SetOnTerminate([this](TObject*) { terminations++; });
    engine->SetOnProgress([this](TObject*, int32_t AFileIndex, int32_t AFrameNumber, int32_t, float, float,
                                 int64_t ASize, int64_t ADuration, int64_t) {
      std::lock_guard lock(progress_lock);
      progress.push_back({AFileIndex, AFrameNumber, ASize, ADuration});
    });
  }
  // The engine goes first: its end notice still reaches the counters.
  ~TRunTask() { engine.reset(); }
  TRunTask(const TRunTask&) = delete;
  TRunTask& operator=(const TRunTask&) = delete;
  int AddInput(const std::string& APath, const std::string& AOptions = std::string()) {
    return Open(true, APath, AOptions);
  }
  int SetOutput(const std::string& APath, const std::string& AOptions = std::string()) {
    return Open(false, APath, AOptions);
  }
  // Runs the task on the calling thread.
  void Run() { engine->StartConvert(false); }
  std::vector<TProgressCall> Progress() {
    std::lock_guard lock(progress_lock);
    return progress;
  }

  std::unique_ptr<TCustomFFmpeg> engine;
  std::atomic<int> terminations{0};
  std::mutex progress_lock;
  std::vector<TProgressCall> progress;  // guarded by progress_lock

 private:
  int Open(bool AInput, const std::string& APath, const std::string& AOptions) {
    TFileOptionContext o;
    engine->InitFileOptions(&o);
    int ret = AInput ? engine->OpenInputFile(&o, AOptions, APath, std::string())
                     : engine->OpenOutputFile(&o, AOptions, false, APath, std::string());
    engine->ReleaseFileOptions(&o);
    return ret;
  }
};

// The packets of one stream of a file, as the demuxer gives them.
struct TPacketTrack {
  AVMediaType type = AVMEDIA_TYPE_UNKNOWN;
  AVRational time_base{1, 1};
  std::vector<int64_t> dts;
  std::vector<int64_t> pts;
  int64_t packets = 0;

  // Every known DTS larger than the one before.
  bool DtsStrictlyIncreasing() const {
    for (size_t i = 1; i < dts.size(); i++)
      if (dts[i] != AV_NOPTS_VALUE && dts[i - 1] != AV_NOPTS_VALUE && dts[i] <= dts[i - 1]) return false;
    return true;
  }
};

inline std::vector<TPacketTrack> ReadPacketTracks(const std::string& APath) {
  AVFormatContext* raw = nullptr;
  if (lav::avformat_open_input(&raw, APath.c_str(), nullptr, nullptr) < 0) return {};
  lav::InputContextPtr ic(raw);
  lav::avformat_find_stream_info(ic.get(), nullptr);
  std::vector<TPacketTrack> tracks(ic->nb_streams);
  for (unsigned i = 0; i < ic->nb_streams; i++) {
    tracks[i].type = ic->streams[i]->codecpar->codec_type;
    tracks[i].time_base = ic->streams[i]->time_base;
  }
  lav::PacketPtr pkt(lav::av_packet_alloc());
  while (lav::av_read_frame(ic.get(), pkt.get()) >= 0) {
    TPacketTrack& t = tracks[pkt->stream_index];
    t.dts.push_back(pkt->dts);
    t.pts.push_back(pkt->pts);
    t.packets++;
    lav::av_packet_unref(pkt.get());
  }
  return tracks;
}

// Fixtures made once per test program.
class TRunFixtures {
 public:
  static TRunFixtures& Get() {
    static TRunFixtures fixtures;
    return fixtures;
  }
  // 2 s of H.264 with B-frames and AAC in MP4.
  const std::string& BFramesMp4() {
    return Make("bframes.mp4", [](const std::string& APath) {
      FixtureSpec spec{.path = APath, .duration = 2.0};
      spec.video = {{.gop = 12, .max_b_frames = 2, .codec = "libx264"}};
      spec.audio = {{.codec = "aac"}};
      MakeFixture(spec);
    });
  }
  // 3 s of H.264 and AAC in MP4.
  const std::string& ThreeSecondsMp4() {
    return Make("three.mp4", [](const std::string& APath) { MakeVideoAudio(APath, 3.0); });
  }

 private:
  template <typename F>
  const std::string& Make(const std::string& AName, F&& AMaker) {
    std::lock_guard lock(FLock);
    auto it = FPaths.find(AName);
    if (it != FPaths.end()) return it->second;
    const std::string path = FDir.file(AName);
    AMaker(path);
    return FPaths[AName] = path;
  }
  std::mutex FLock;
  TempDir FDir;
  std::map<std::string, std::string> FPaths;
};

class EngineRunTest : public ::testing::Test {
 protected:
  void SetUp() override { RequireLibraries(); }
  static bool Exists(const std::string& APath) { return std::filesystem::exists(APath); }
  TempDir dir;
};

}  // namespace mevolt::test
