// An engine for the opening tests: inputs and outputs opened the way a task
// opens them, generated fixtures in a temporary folder, and a log capture.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "mevolt/engine/engine.h"
#include "mevolt/runtime/errors.h"
#include "mevolt/runtime/logger.h"
#include "mevolt/runtime/text_routines.h"
#include "support/engine_test_access.h"
#include "support/fixture_generator.h"
#include "support/test_env.h"

namespace mevolt::test {

// The engine's own records and settings, which the opening tests look into.
using Access = TCustomFFmpegTestAccess;

// Collects every message the logger delivers.
class TOpenLogCapture {
 public:
  TOpenLogCapture() {
    TRERuvade& logger = GlobalLogger();
    logger.SetTriggerEventInMainThread(false);
    logger.SetLogLevel(llDebug);
    logger.SetOnLog([this](TObject*, int32_t, TLogLevel, const std::string& AMsg) {
      std::lock_guard lock(FLock);
      FLines.push_back(AMsg);
    });
  }
  ~TOpenLogCapture() { GlobalLogger().SetOnLog(nullptr); }
  bool Contains(const std::string& AText) const {
    std::lock_guard lock(FLock);
    for (const std::string& l : FLines)
      if (l.find(AText) != std::string::npos) return true;
    return false;
  }

 private:
  mutable std::mutex FLock;
  std::vector<std::string> FLines;
};

class EngineOpenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RequireLibraries();
    engine = std::make_unique<TCustomFFmpeg>();
  }

  // OpenInputFile with its own option record, as a task adds an input.
  int OpenInput(const std::string& APath, const std::string& AOptions = std::string()) {
    TFileOptionContext o;
    engine->BuildOptionTable();
    engine->InitFileOptions(&o);
    struct TRelease {
      TCustomFFmpeg& e;
      TFileOptionContext& o;
      ~TRelease() { e.ReleaseFileOptions(&o); }
    } release{*engine, o};
    return engine->OpenInputFile(&o, AOptions, APath, std::string());
  }
  int OpenOutput(const std::string& APath, const std::string& AOptions = std::string(), bool AJoin = false) {
    TFileOptionContext o;
    engine->BuildOptionTable();
    engine->InitFileOptions(&o);
    struct TRelease {
      TCustomFFmpeg& e;
      TFileOptionContext& o;
      ~TRelease() { e.ReleaseFileOptions(&o); }
    } release{*engine, o};
    return engine->OpenOutputFile(&o, AOptions, AJoin, APath, std::string());
  }
  // The message of the engine error that AAction raises; empty when none.
  template <typename F>
  static std::string RaisedBy(F&& AAction) {
    try {
      AAction();
    } catch (const FFmpegException& e) {
      return e.what();
    }
    return std::string();
  }

  // Streams go into the engine's open-codec lists in some tests.
  TOutputStream& Ost(int AIndex) { return *Access::WritableOutputStreams(*engine).at(AIndex); }
  TInputStream& Ist(int AIndex) { return *Access::WritableInputStreams(*engine).at(AIndex); }
  const TInputFile& InFile(int AIndex) { return *Access::InputFiles(*engine).at(AIndex); }
  const TOutputFile& OutFile(int AIndex) { return *Access::OutputFiles(*engine).at(AIndex); }
  AVFormatContext* OutCtx() { return OutFile(0).ctx; }
  static bool Exists(const std::string& APath) { return std::filesystem::exists(APath); }
  static std::string Tag(const AVDictionary* ADict, const char* AKey) {
    const AVDictionaryEntry* e = lav::av_dict_get(ADict, AKey, nullptr, 0);
    return e ? e->value : "<none>";
  }

  TempDir dir;
  std::unique_ptr<TCustomFFmpeg> engine;
};

}  // namespace mevolt::test
