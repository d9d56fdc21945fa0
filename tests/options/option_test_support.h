// Helpers of the option tests: an engine with one file's option record, fake
// inputs made of streams without files, and a capture of the log.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "mevolt/engine/engine.h"
#include "mevolt/runtime/logger.h"
#include "mevolt/runtime/text_routines.h"
#include "support/engine_test_access.h"
#include "support/test_env.h"

namespace mevolt::test {

// The engine's own state and steps, which the option tests look into.
using Access = TCustomFFmpegTestAccess;

// Collects every message the logger delivers, on the logging thread.
class TLogCapture {
 public:
  explicit TLogCapture(TLogLevel ALevel = llDebug) {
    TRERuvade& logger = GlobalLogger();
    logger.SetTriggerEventInMainThread(false);
    logger.SetLogLevel(ALevel);
    logger.SetOnLog([this](TObject*, int32_t, TLogLevel, const std::string& AMsg) {
      std::lock_guard lock(FLock);
      FLines.push_back(AMsg);
    });
  }
  ~TLogCapture() { GlobalLogger().SetOnLog(nullptr); }

  std::vector<std::string> Lines() const {
    std::lock_guard lock(FLock);
    return FLines;
  }
  bool Contains(const std::string& AText) const { return IndexOf(AText) >= 0; }
  // Index of the first line containing AText, -1 when none.
  int IndexOf(const std::string& AText) const {
    std::vector<std::string> lines = Lines();
    for (size_t i = 0; i < lines.size(); i++)
      if (lines[i].find(AText) != std::string::npos) return static_cast<int>(i);
    return -1;
  }
  std::string All() const {
    std::string all;
    for (const std::string& l : Lines()) all += l + "\n";
    return all;
  }

 private:
  mutable std::mutex FLock;
  std::vector<std::string> FLines;
};

// An engine with its table built and one option record in use.
class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RequireLibraries();
    engine = std::make_unique<TCustomFFmpeg>();
    engine->BuildOptionTable();
    engine->InitFileOptions(&o);
  }
  void TearDown() override {
    engine->ReleaseFileOptions(&o);
    Access::WritableInputFiles(*engine).clear();
  }

  int ParseOutput(const std::string& AText, const std::string& APresets = std::string()) {
    return Access::ParseOptions(*engine, &o, AText, ofOutput, "out.mp4", "output file", APresets);
  }
  int ParseInput(const std::string& AText, const std::string& APresets = std::string()) {
    return Access::ParseOptions(*engine, &o, AText, ofInput, "in.avi", "input file", APresets);
  }

  // A value of the file's library dictionaries, "<none>" when absent.
  static std::string Value(const AVDictionary* ADict, const char* AKey) {
    return DictValueOr(ADict, AKey, "<none>");
  }
  std::string CodecOpt(const char* AKey) const { return Value(o.group->codec_opts, AKey); }
  std::string FormatOpt(const char* AKey) const { return Value(o.group->format_opts, AKey); }

  // Adds an input made of streams of the given types (no file behind it).
  AVFormatContext* AddFakeInput(const std::vector<AVMediaType>& ATypes, int AChannels = 2) {
    AVFormatContext* ctx = lav::avformat_alloc_context();
    for (AVMediaType t : ATypes) {
      AVStream* st = lav::avformat_new_stream(ctx, nullptr);
      st->codecpar->codec_type = t;
      if (t == AVMEDIA_TYPE_AUDIO) lav::av_channel_layout_default(&st->codecpar->ch_layout, AChannels);
    }
    auto f = std::make_unique<TInputFile>();
    f->ctx.reset(ctx);
    f->nb_streams = static_cast<int32_t>(ctx->nb_streams);
    Access::WritableInputFiles(*engine).push_back(std::move(f));
    return ctx;
  }

  template <typename T>
  static std::vector<std::pair<std::string, T>> Items(const TStreamSpecList<T>& AList) {
    std::vector<std::pair<std::string, T>> items;
    for (const auto& e : AList) items.emplace_back(e.specifier, e.u);
    return items;
  }

  std::unique_ptr<TCustomFFmpeg> engine;
  TFileOptionContext o;
};

using SV = std::vector<std::pair<std::string, std::string>>;
using IV = std::vector<std::pair<std::string, int32_t>>;

}  // namespace mevolt::test
