// Construction and destruction of the engine, and its interface for the task
// owner: callbacks and the contexts of the opened files.
#include "mevolt/engine/engine.h"

#include "mevolt/runtime/errors.h"
#include "mevolt/runtime/loader.h"

namespace mevolt {

TCustomFFmpeg::TCustomFFmpeg(TObject* ASender) : TCustomFFmpegOpt(ASender) {
  MEVOLT_ASSERT(GlobalLoader().Loaded(EncoderLibraries));
}

TCustomFFmpeg::~TCustomFFmpeg() {
  // The destroy notice goes out first, while the run may still be going and every record still
  // exists; an owner that took it with TakeOnDestroy gets no call here.
  if (FOnDestroy) FOnDestroy(this);
  // A running conversion ends (trailers written) before anything is freed.
  Stop(true);
  // Waits for the conversion and termination threads, so that neither of them still touches the
  // records freed below.
  JoinRunThreads();
  // Nothing may escape a destructor; the cleanup only frees.
  try {
    release_engine_records();
  } catch (...) {
  }
}

TCustomFFmpeg::TFrameHooks TCustomFFmpeg::FrameHooks() const {
  return {FOnInputAudioHook, FOnOutputAudioHook, FOnInputVideoHook,
          FOnOutputVideoHook, FOnInputFrameHook, FOnOutputFrameHook};
}

void TCustomFFmpeg::SetFrameHooks(const TFrameHooks& AHooks) {
  FOnInputAudioHook = AHooks.InputAudio;
  FOnOutputAudioHook = AHooks.OutputAudio;
  FOnInputVideoHook = AHooks.InputVideo;
  FOnOutputVideoHook = AHooks.OutputVideo;
  FOnInputFrameHook = AHooks.InputFrame;
  FOnOutputFrameHook = AHooks.OutputFrame;
}

void TCustomFFmpeg::ClearCallbacks() {
  // A default TFrameHooks holds no callbacks, so this turns off all six frame hooks; FOnDestroy is
  // left as it is.
  SetFrameHooks(TFrameHooks{});
  FOnPreviewBitmap = nullptr;
  FOnProgress = nullptr;
  FOnTerminate = nullptr;
}

AVFormatContext* TCustomFFmpeg::InputContext(int AIndex) const {
  // The bound is exclusive: with 2 inputs, index 2 or -1 gives null. The context stays owned by
  // its file record.
  return AIndex >= 0 && AIndex < Fnb_input_files() ? Finput_files[AIndex]->ctx.get() : nullptr;
}

AVFormatContext* TCustomFFmpeg::OutputContext(int AIndex) const {
  return AIndex >= 0 && AIndex < Fnb_output_files() ? Foutput_files[AIndex]->ctx.get() : nullptr;
}

std::vector<TCustomFFmpeg::TOutputStreamFacts> TCustomFFmpeg::OutputStreamFacts() const {
  std::vector<TOutputStreamFacts> facts;
  for (const auto& ost : Foutput_streams) {
    TOutputStreamFacts f;
    // A stream without codec parameters reports AVMEDIA_TYPE_UNKNOWN.
    f.Type = ost->st && ost->st->codecpar ? ost->st->codecpar->codec_type : AVMEDIA_TYPE_UNKNOWN;
    if (!ost->stream_copy && ost->enc) f.Encoder = ost->enc->name;
    // A source index outside the input list, such as a graph's output, leaves both source fields
    // at -1.
    if (ost->source_index >= 0 && ost->source_index < Fnb_input_streams()) {
      const TInputStream& ist = *Finput_streams[ost->source_index];
      f.SourceFile = ist.file_index;
      f.SourceStream = ist.st ? ist.st->index : -1;
    }
    facts.push_back(f);
  }
  return facts;
}

bool TCustomFFmpeg::SetOutputPartName(int AIndex, const std::string& APart) {
  // Only an output the run opens as its own file takes a part name; any other index returns false
  // with nothing changed.
  if (AIndex < 0 || AIndex >= Fnb_output_files() || !Foutput_files[AIndex]->open_at_start) return false;
  Foutput_files[AIndex]->part_name = APart;
  return true;
}

void TCustomFFmpeg::FailAfterRun(const std::string& AMessage) {
  // Clearing FFinished makes the run read as failed even though it completed.
  FFinished = false;
  FLastErrMsg = AMessage;
  RecordFatal(AMessage);
}

}  // namespace mevolt
