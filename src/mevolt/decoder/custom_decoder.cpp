// Loading and closing files, the options of the next load, the read time-out.
#include "mevolt/decoder/custom_decoder.h"

#include <sys/stat.h>

#include "mevolt/runtime/format.h"
#include "mevolt/runtime/logger.h"
#include "mevolt/runtime/main_thread.h"
#include "mevolt/runtime/text_routines.h"

namespace mevolt {

// Returns -1 for an empty name, a failed stat, or anything but a regular file, since directories
// and devices have no usable size.
int64_t FileSizeOnDisk(const std::string& AFileName) {
  struct stat st{};
  if (AFileName.empty() || ::stat(AFileName.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return static_cast<int64_t>(st.st_size);
}

// With no file open, RefreshFileInfo sets every count and first index to -1.
TCustomDecoder::TCustomDecoder(TObject* AOwner) { RefreshFileInfo(); }

TCustomDecoder::~TCustomDecoder() {
  // A derived class has closed its own state already; this releases the container.
  TCustomDecoder::CloseFile();
}

bool TCustomDecoder::LoadAVLib(const TPathFileName& APath) {
  GlobalLoader().SetLibraryPath(APath);
  if (!GlobalLoader().Load(DecoderLibraries)) {
    FLastErrMsg = GlobalLoader().LastErrMsg();
    return false;
  }
  // The option dictionaries are prepared only after the libraries that own them have loaded; on
  // failure the loader's message becomes LastErrMsg.
  FOptions.init_opts();
  return true;
}

bool TCustomDecoder::AVLibLoaded() const { return GlobalLoader().Loaded(DecoderLibraries); }

void TCustomDecoder::UnloadAVLib() {
  // Library objects must go before the libraries that free them.
  CloseFile();
  FOptions.uninit_opts();
  GlobalLoader().Unload(DecoderLibraries);
}

void TCustomDecoder::ReportError(int ALevel, const std::string& AText) {
  FLastErrMsg = AText;
  GlobalLogger().Log(this, LogLevelFromAV(ALevel), AText);
}

bool TCustomDecoder::CheckFileLoaded() {
  if (FFileHandle) return true;
  ReportError(AV_LOG_WARNING, "file not loaded.");
  return false;
}

// The library polls this during blocking I/O and aborts on a nonzero return. The initial INT64_MAX
// or a time-out of 0 or less never aborts. The time-out is in milliseconds against microsecond
// clocks, so 5000 allows 5000000. CancelRead's 0 aborts at once, but only while a positive
// time-out is set.
int TCustomDecoder::ReadInterruptCallback(void* AComponent) {
  auto* self = static_cast<TCustomDecoder*>(AComponent);
  int64_t lastRead = self->FLastRead;
  int32_t timeout = self->ReadTimeout();
  if (lastRead == INT64_MAX || timeout <= 0) return 0;
  if (lav::av_gettime_relative() - lastRead <= int64_t{timeout} * 1000) return 0;
  GlobalLogger().Log(self, llInfo, lastRead == 0 ? "connecting/reading canceled" : "connecting/reading timeout");
  return 1;
}

bool TCustomDecoder::LoadFile(const TPathFileName& AFileName, const std::string& AFormatName) {
  GlobalLoader().CheckLibAV(DecoderLibraries);
  // Any earlier file is closed first, even when this load then fails.
  CloseFile();
  if (!FOptions.SwsDict()) FOptions.init_opts();

  const AVInputFormat* format = nullptr;
  if (!AFormatName.empty()) {
    format = lav::av_find_input_format(AFormatName.c_str());
    if (!format) {
      ReportErrorFmt(AV_LOG_ERROR, "Unknown input format: %s", AFormatName);
      // Every failure resets the options too, so the options given for this load never carry over
      // to a later one.
      FOptions.init_opts();
      return false;
    }
  }
  if (!OpenInput(AFileName, format) || !ProbeStreams(AFileName)) {
    FOptions.init_opts();
    CloseFile();
    return false;
  }
  RefreshFileInfo();
  FileLoaded();
  // Options given before this call apply to this one load only.
  FOptions.init_opts();
  // The forced format is kept only on success; CloseFile clears it.
  FForceFormat = AFormatName;
  return true;
}

bool TCustomDecoder::OpenInput(const TPathFileName& AFileName, const AVInputFormat* AFormat) {
  AVFormatContext* ctx = lav::avformat_alloc_context();
  if (!ctx) {
    FLastErrMsg = ErrorToText(AFileName, AVERROR(ENOMEM));
    return false;
  }
  // The callback is installed before the open, so opening itself can time out; MarkRead starts the
  // clock.
  ctx->interrupt_callback.callback = &TCustomDecoder::ReadInterruptCallback;
  ctx->interrupt_callback.opaque = this;
  MarkRead();
  // A failed open frees the context and nulls the pointer: nothing is left to close.
  int r = lav::avformat_open_input(&ctx, FileNameToLib(AFileName).c_str(), AFormat, FOptions.LendFormatOpts());
  if (r < 0) {
    FLastErrMsg = ErrorToText(AFileName, r);
    return false;
  }
  // The context is owned only after a successful open; the library has removed the options it used
  // from the dictionary, so those still left are logged as unused.
  FOwnedContext.reset(ctx);
  FFileHandle = ctx;
  LogUnusedFormatOptions();
  // Asks the library to generate presentation stamps that packets lack.
  ctx->flags |= AVFMT_FLAG_GENPTS;
  RaiseBeforeFindStreamInfo();
  return true;
}

void TCustomDecoder::LogUnusedFormatOptions() {
  const AVDictionaryEntry* t = nullptr;
  while ((t = lav::av_dict_get(FOptions.FormatOpts(), "", t, AV_DICT_IGNORE_SUFFIX)))
    GlobalLogger().Log(this, llError, "Option %s not found, ignored.", t->key);
}

void TCustomDecoder::RaiseBeforeFindStreamInfo() {
  if (!FOnBeforeFindStreamInfo) return;
  AVFormatContext* ctx = FFileHandle;
  // Fires after the open and before the probe; the context is captured by value for the
  // main-thread call.
  if (FTriggerEventInMainThread)
    CallInMainThread([this, ctx] { FOnBeforeFindStreamInfo(this, ctx); });
  else
    FOnBeforeFindStreamInfo(this, ctx);
}

bool TCustomDecoder::ProbeStreams(const TPathFileName& AFileName) {
  // Codec options are matched to each stream, and MarkRead restarts the time-out for the probe.
  TStreamInfoOptions opts = StreamInfoOptions(FFileHandle, FOptions.CodecOpts());
  MarkRead();
  if (lav::avformat_find_stream_info(FFileHandle, opts.data()) < 0) {
    FLastErrMsg = Format("%s: could not find codec parameters", AFileName);
    return false;
  }
  // Probing may have read to the end of a short file; reading starts afresh.
  if (FFileHandle->pb) {
    FFileHandle->pb->eof_reached = 0;
    FFileHandle->pb->error = 0;
  }
  return true;
}

void TCustomDecoder::CloseFile() {
  FForceFormat.clear();
  // Only a container opened here is closed; one taken over is just forgotten.
  FOwnedContext.reset();
  FFileHandle = nullptr;
  RefreshFileInfo();
}

// Setting the same handle does nothing; otherwise the current file is closed and the new container
// is only borrowed, since FOwnedContext stays empty.
void TCustomDecoder::SetFileHandle(AVFormatContext* AValue) {
  if (AValue == FFileHandle) return;
  GlobalLoader().CheckLibAV(DecoderLibraries);
  CloseFile();
  FFileHandle = AValue;
  RefreshFileInfo();
}

int64_t TCustomDecoder::FileSizeOfContext() {
  int64_t size = 0;
  // Formats flagged AVMFT_NOFILE have no I/O context of their own. An unknown (negative) size
  // counts as 0, which falls back to stat on the URL; the result is 0 when neither source knows
  // the size.
  if (!(FFileHandle->iformat && (FFileHandle->iformat->flags & AVFMT_NOFILE)) && FFileHandle->pb) {
    size = lav::avio_size(FFileHandle->pb);
    if (size < 0) size = 0;
  }
  if (size == 0 && FFileHandle->url) {
    int64_t onDisk = FileSizeOnDisk(LibStringToText(FFileHandle->url));
    if (onDisk >= 0) size = onDisk;
  }
  return size;
}

void TCustomDecoder::RefreshFileInfo() {
  FFileSize = -1;
  FStreamCount = FProgramCount = -1;
  FAudioStreamCount = FVideoStreamCount = FSubtitleStreamCount = -1;
  FFirstAudioStreamIndex = FFirstVideoStreamIndex = FFirstSubtitleStreamIndex = -1;
  if (!FFileHandle) return;

  FFileSize = FileSizeOfContext();
  FStreamCount = static_cast<int32_t>(FFileHandle->nb_streams);
  FProgramCount = static_cast<int32_t>(FFileHandle->nb_programs);
  // Counts start at 0 once a file is open, while first indexes stay -1 for absent types: streams
  // video, audio, audio give video 1 (first 0), audio 2 (first 1), subtitles 0 (first -1).
  FAudioStreamCount = FVideoStreamCount = FSubtitleStreamCount = 0;
  for (int32_t i = 0; i < FStreamCount; ++i) {
    switch (FFileHandle->streams[i]->codecpar->codec_type) {
      case AVMEDIA_TYPE_VIDEO:
        // The post-increment tests the old count, so only the first stream of a type sets its
        // index.
        if (FVideoStreamCount++ == 0) FFirstVideoStreamIndex = i;
        break;
      case AVMEDIA_TYPE_AUDIO:
        if (FAudioStreamCount++ == 0) FFirstAudioStreamIndex = i;
        break;
      case AVMEDIA_TYPE_SUBTITLE:
        if (FSubtitleStreamCount++ == 0) FFirstSubtitleStreamIndex = i;
        break;
      default:
        break;
    }
  }
}

bool TCustomDecoder::opt_default(const std::string& opt, const std::string& arg) {
  if (!AVLibLoaded()) {
    ReportError(AV_LOG_ERROR, "FFmpeg libraries not loaded.");
    return false;
  }
  // Prepared here too, so that the first load does not start afresh and drop
  // the options given before it.
  if (!FOptions.SwsDict()) FOptions.init_opts();
  return FOptions.opt_default(opt, arg) == 0;
}

bool TCustomDecoder::DefaultOptions(const std::string& AOptions) {
  if (AOptions.empty()) return true;
  GlobalLogger().Log(this, llInfo, "ParseOptions: " + AOptions);
  std::vector<std::string> tokens = SplitOptionString(AOptions);
  bool result = true;
  for (size_t i = 0; i < tokens.size(); ++i) {
    const std::string& token = tokens[i];
    // "-x" takes the next token as its value even when it starts with '-', and a last option gets
    // an empty value: "-threads 2 junk -an" sets threads to 2, logs junk, and passes "an" with "".
    // All options are tried, and the result is false if any one is refused.
    if (token.size() > 1 && token[0] == '-') {
      std::string arg = i + 1 < tokens.size() ? tokens[++i] : std::string();
      if (!opt_default(token.substr(1), arg)) result = false;
    } else {
      LibLog(AV_LOG_ERROR, "Invalid option found while parsing options, ignore\n");
    }
  }
  return result;
}

}  // namespace mevolt
