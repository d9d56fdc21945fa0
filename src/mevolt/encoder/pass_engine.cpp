// Passes: an engine that serves the streams it was given, opened and run on
// the calling thread, with the run's stop and pause reaching it at each of
// its reports.
#include "mevolt/encoder/pass_engine.h"

#include <cstdio>
#include <exception>
#include <map>

#include "mevolt/engine/engine.h"
#include "mevolt/runtime/logger.h"

namespace mevolt {

namespace {

// How often a pass reports, and so how soon it hears of a stop or a pause.
constexpr int64_t kPassReportInterval = 100000;  // microseconds

}  // namespace

// The size is the highest position any write reached, so a rewrite after a seek back does not grow
// it: 100 bytes written from 0, a seek to 10 and 20 more leave the position at 30 and the size at
// 100.
int64_t TCountingStream::Write(const void*, int64_t ACount) {
  if (ACount <= 0) return 0;
  FPosition += ACount;
  FSize = std::max(FSize, FPosition);
  return ACount;
}

int64_t TCountingStream::Seek(int64_t AOffset, int AOrigin) {
  // Any origin other than SEEK_CUR or SEEK_END counts from 0. A target before 0 returns -1 and
  // leaves the position as it was. Seeking past the end does not change the size; only a write
  // does.
  const int64_t base = AOrigin == SEEK_CUR ? FPosition : AOrigin == SEEK_END ? FSize : 0;
  if (base + AOffset < 0) return -1;
  FPosition = base + AOffset;
  return FPosition;
}

// The engine of a pass: it serves the pass's streams by their names.
class TPassEngine final : public TCustomFFmpeg {
 public:
  TPassEngine(TObject* ASender, const std::vector<std::pair<std::string, TStream*>>& AStreams)
      : TCustomFFmpeg(ASender), FStreams(AStreams.begin(), AStreams.end()) {}
  // The files' contexts point at FIO: they are closed first.
  ~TPassEngine() override {
    // Exceptions are swallowed here because a destructor must not throw.
    try {
      release_engine_records();
    } catch (...) {
    }
  }

  int Open(bool AInput, const std::string& AFileName, const std::string& AOptions, const std::string& APresets) {
    // The option context is released on both the normal and the throwing path, so an exception
    // from opening cannot leak it.
    TFileOptionContext o;
    InitFileOptions(&o);
    int ret;
    try {
      ret = AInput ? OpenInputFile(&o, AOptions, AFileName, APresets)
                   : OpenOutputFile(&o, AOptions, false, AFileName, APresets);
    } catch (...) {
      ReleaseFileOptions(&o);
      throw;
    }
    ReleaseFileOptions(&o);
    return ret;
  }

 protected:
  AVIOContext* OpenCustomIO(const std::string& AFileName, bool AWrite) override {
    auto it = FStreams.find(AFileName);
    // Only names registered through Serve get a stream here; any other name gets null.
    if (it == FStreams.end()) return nullptr;
    auto io = std::make_unique<TStreamIO>(it->second, AWrite);
    AVIOContext* context = io->Context();
    // FIO keeps each stream wrapper alive as long as the engine, and only when it produced a
    // context.
    if (context) FIO.push_back(std::move(io));
    return context;
  }

 private:
  // When one name was served twice, the first stream is kept, because the range constructor skips
  // duplicate keys.
  std::map<std::string, TStream*> FStreams;  // borrowed from the pass's owner
  std::vector<std::unique_ptr<TStreamIO>> FIO;
};

TPass::TPass(TObject* ASender, TPassControl* AControl) : FSender(ASender), FControl(AControl) {}
TPass::~TPass() = default;

void TPass::AddInput(const TPassInput& AInput) { FInputs.push_back(AInput); }

void TPass::SetOutput(const std::string& AFileName, const std::string& AOptions, const std::string& APresets) {
  FOutput = AFileName;
  FOutputOptions = AOptions;
  FOutputPresets = APresets;
}

std::string TPass::Serve(TStream* AStream, const std::string& APrivateData) {
  const std::string name = MemoryFileName(AStream, APrivateData);
  FStreams.emplace_back(name, AStream);
  return name;
}

void TPass::SetFrameHooks(const TFrameHooks& AHooks) { FHooks = AHooks; }
void TPass::SetPostHooks(TPostHooks AHooks) { FPostHooks = AHooks; }
void TPass::SetOnProgress(std::function<void(const TPassProgress&)> AEvent) { FOnProgress = std::move(AEvent); }

std::unique_ptr<TPassEngine> TPass::Open(std::string& AError) {
  // Each call builds a fresh engine, so Inspect and Run never share an engine's state.
  auto engine = std::make_unique<TPassEngine>(FSender, FStreams);
  engine->BuildOptionTable();
  engine->SetHaltOnInvalidOption(true);
  engine->SetReportInterval(kPassReportInterval);
  for (const TPassInput& input : FInputs) {
    // The message is cleared before each file, so the error reported belongs to the file that
    // failed and not to an earlier one.
    engine->ClearLastErrMsg();
    if (engine->Open(true, input.FileName, input.Options, input.Presets) < 0) {
      AError = engine->LastErrMsg().empty() ? "cannot open " + input.FileName : engine->LastErrMsg();
      return nullptr;
    }
  }
  engine->ClearLastErrMsg();
  if (engine->Open(false, FOutput, FOutputOptions, FOutputPresets) < 0) {
    AError = engine->LastErrMsg().empty() ? "cannot open the output" : engine->LastErrMsg();
    return nullptr;
  }
  return engine;
}

bool TPass::Inspect(const std::function<void(const TCustomFFmpeg&)>& AInspect, std::string& AError) {
  try {
    const std::unique_ptr<TPassEngine> engine = Open(AError);
    if (!engine) return false;
    // The engine and its open files last only until this scope ends, so AInspect must not keep its
    // reference.
    AInspect(*engine);
    return true;
  } catch (const std::exception& e) {
    AError = e.what();
    return false;
  }
}

TPassResult TPass::Run() {
  TPassResult result;
  // A stop requested before the start returns without opening any file, and Elapsed stays zero.
  if (FControl && FControl->StopRequested()) {
    result.Stopped = true;
    return result;
  }
  const auto start = std::chrono::steady_clock::now();
  try {
    const std::unique_ptr<TPassEngine> opened = Open(result.Error);
    if (!opened) return result;
    TPassEngine& engine = *opened;
    engine.SetFrameHooks(FHooks);
    engine.SetPostHooks(FPostHooks);
    // The callback captures result and engine by reference. This holds because it is called only
    // inside StartConvert.
    engine.SetOnProgress([&](TObject*, int32_t AFileIndex, int32_t AFrameNumber, int32_t AFPS, float AQuality,
                             float ABitRate, int64_t ACurrentSize, int64_t ACurrentDuration, int64_t ATotalDuration) {
      result.Size = ACurrentSize;
      result.Duration = ACurrentDuration;
      // A report with a negative frame number keeps the last known count.
      if (AFrameNumber >= 0) result.Frames = AFrameNumber;
      if (FOnProgress)
        FOnProgress(TPassProgress{AFrameNumber, AFPS, AQuality, ABitRate, ACurrentSize, ACurrentDuration,
                                  ATotalDuration, AFileIndex < 0});
      // A negative file index marks the final report, so nothing pauses or stops the run there.
      if (!FControl || AFileIndex < 0) return;
      // A pause holds the pass right here, on its own thread.
      FControl->WaitWhilePaused();
      if (FControl->StopRequested()) engine.Stop(false);
    });
    engine.StartConvert(false);
    result.Finished = engine.Finished();
    // A run that failed fatally while a stop was pending counts as an error, not as stopped.
    result.Stopped = !result.Finished && engine.StopRequested() && !engine.FatalException();
    if (!result.Finished && !result.Stopped) result.Error = engine.FatalMessage();
    result.DecodeErrors = engine.DecodeErrorCount();
  } catch (const std::exception& e) {
    result.Finished = false;
    result.Error = e.what();
  }
  // Every unfinished, unstopped result carries a message, even when the engine gave none.
  if (!result.Finished && !result.Stopped && result.Error.empty()) result.Error = "Unknown error";
  // Elapsed includes the time spent opening the files.
  result.Elapsed = std::chrono::steady_clock::now() - start;
  return result;
}

}  // namespace mevolt
