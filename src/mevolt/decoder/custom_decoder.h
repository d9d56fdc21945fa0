// The decoder component's base: loading a media file (or taking over a
// container opened elsewhere), its stream counts and information records,
// the textual information report and the options for the next load.
//
// One thread at a time uses a component; the application uses it on its main
// thread. Information getters never fail on a missing file: they report
// "file not loaded." and return their defaults.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "mevolt/options/ff_options.h"
#include "mevolt/runtime/base_component.h"
#include "mevolt/runtime/format.h"
#include "mevolt/runtime/lav.h"
#include "mevolt/runtime/loader.h"

namespace mevolt {

// Container-level information; times in microseconds.
struct TFileStreamInfo {
  int64_t StartTime = AV_NOPTS_VALUE;
  int64_t Duration = -1;  // -1 when unknown
  int32_t BitRate = -1;
  int32_t Year = -1;
  int32_t Track = -1;
  std::string Title, Author, Copyright, Comment, Album, Genre;
};

struct TVideoStreamInfo {
  std::string Language;
  std::string CodecName;
  int64_t StartTime = -1;        // stream time base
  int64_t StartTimeScaled = -1;  // microseconds
  int64_t Duration = -1;
  int64_t DurationScaled = -1;
  int32_t BitRate = -1;
  int32_t Height = -1;
  int32_t Width = -1;
  float SampleAspectRatio = -1.0f;
  float DisplayAspectRatio = -1.0f;
  AVRational SAR{0, 1};
  AVRational DAR{0, 1};
  int32_t PixFmt = -1;
  AVRational FrameRate{0, 1};
};

struct TAudioStreamInfo {
  std::string Language;
  std::string CodecName;
  int64_t StartTime = -1;
  int64_t StartTimeScaled = -1;
  int64_t Duration = -1;
  int64_t DurationScaled = -1;
  int32_t BitRate = -1;
  int32_t Channels = -1;
  int32_t SampleRate = -1;
  int32_t SampleFormat = -1;
};

struct TSubtitleStreamInfo {
  std::string Language;
  std::string CodecName;
  int32_t SubFormat = -1;  // 0 bitmap-based, 1 text-based, -1 unknown
};

// OnBeforeFindStreamInfo(Sender, AFormatContext): the container is open, its
// streams are not probed yet.
using TBeforeFindStreamInfoEvent = std::function<void(TObject* Sender, AVFormatContext* AFormatContext)>;

class TCustomDecoder : public TFFBaseComponent {
 public:
  explicit TCustomDecoder(TObject* AOwner = nullptr);
  ~TCustomDecoder() override;
  TCustomDecoder(const TCustomDecoder&) = delete;
  TCustomDecoder& operator=(const TCustomDecoder&) = delete;

  // The decoder library set through the loader.
  bool LoadAVLib(const TPathFileName& APath);
  bool AVLibLoaded() const;
  void UnloadAVLib();

  // Opens and probes a file. Raises "Library %s not loaded." without the
  // libraries; every other problem returns false with LastErrMsg.
  bool LoadFile(const TPathFileName& AFileName, const std::string& AFormatName = std::string());
  virtual void CloseFile();

  // Taking over a container opened elsewhere: it is described but never
  // closed, seeked or decoded here.
  AVFormatContext* FileHandle() const { return FFileHandle; }
  virtual void SetFileHandle(AVFormatContext* AValue);

  // Options for the next LoadFile only.
  bool opt_default(const std::string& opt, const std::string& arg);
  bool DefaultOptions(const std::string& AOptions);

  bool IsAudioStream(int32_t AStreamIndex);
  bool IsVideoStream(int32_t AStreamIndex);
  bool IsSubtitleStream(int32_t AStreamIndex);

  std::string FileName();
  int64_t FileSize() const { return FFileSize; }
  const std::string& ForceFormat() const { return FForceFormat; }
  std::string FormatName();
  std::string FormatLongName();
  bool GetLongCodecName() const { return FGetLongCodecName; }
  void SetGetLongCodecName(bool AValue) { FGetLongCodecName = AValue; }
  int32_t StreamCount() const { return FStreamCount; }
  int32_t ProgramCount() const { return FProgramCount; }
  int32_t AudioStreamCount() const { return FAudioStreamCount; }
  int32_t VideoStreamCount() const { return FVideoStreamCount; }
  int32_t SubtitleStreamCount() const { return FSubtitleStreamCount; }
  int32_t FirstAudioStreamIndex() const { return FFirstAudioStreamIndex; }
  int32_t FirstVideoStreamIndex() const { return FFirstVideoStreamIndex; }
  int32_t FirstSubtitleStreamIndex() const { return FFirstSubtitleStreamIndex; }

  TFileStreamInfo FileStreamInfo();
  // The report: one header block, chapters, programs and one line per stream,
  // each line ended by "\r\n".
  std::string FileInfoText();
  // AStreamIndex -1 means the first stream of the type.
  TVideoStreamInfo VideoStreamInfos(int32_t AStreamIndex);
  TAudioStreamInfo AudioStreamInfos(int32_t AStreamIndex);
  TSubtitleStreamInfo SubtitleStreamInfos(int32_t AStreamIndex);
  TVideoStreamInfo FirstVideoStreamInfo() { return VideoStreamInfos(-1); }
  TAudioStreamInfo FirstAudioStreamInfo() { return AudioStreamInfos(-1); }
  TSubtitleStreamInfo FirstSubtitleStreamInfo() { return SubtitleStreamInfos(-1); }

  const std::string& LastErrMsg() const { return FLastErrMsg; }

  bool TriggerEventInMainThread() const { return FTriggerEventInMainThread; }
  void SetTriggerEventInMainThread(bool AValue) { FTriggerEventInMainThread = AValue; }
  void SetOnBeforeFindStreamInfo(TBeforeFindStreamInfoEvent AValue) { FOnBeforeFindStreamInfo = std::move(AValue); }

 protected:
  virtual void RefreshFileInfo();
  // Called once a file is open and probed; the picture decoder takes its
  // scaler flags from the options here.
  virtual void FileLoaded() {}

  // Stores the text and logs it; ALevel is a library log level (16 error,
  // 24 warning, 32 info).
  void ReportError(int ALevel, const std::string& AText);
  template <typename... Args>
  void ReportErrorFmt(int ALevel, std::string_view AFormat, const Args&... AArgs) {
    ReportError(ALevel, Format(AFormat, AArgs...));
  }
  // The "file not loaded." report when no file is open.
  bool CheckFileLoaded();
  // The stream at an index, reporting a missing file or a bad index.
  AVStream* StreamAt(int32_t AStreamIndex);
  // The stream of a type for an index (-1: the first of the type), reporting
  // why there is none.
  AVStream* StreamOfType(int32_t AStreamIndex, AVMediaType AType);
  // Restarts the read time-out; 0 cancels the current blocking step.
  void MarkRead() { FLastRead = lav::av_gettime_relative(); }
  void CancelRead() { FLastRead = 0; }
  bool OwnHandle() const { return FOwnedContext != nullptr; }

  AVFormatContext* FFileHandle = nullptr;  // owned (FOwnedContext) or borrowed from the caller
  TFFOptions FOptions;
  std::string FLastErrMsg;

 private:
  static int ReadInterruptCallback(void* AComponent);
  bool OpenInput(const TPathFileName& AFileName, const AVInputFormat* AFormat);
  bool ProbeStreams(const TPathFileName& AFileName);
  void LogUnusedFormatOptions();
  void RaiseBeforeFindStreamInfo();
  int64_t FileSizeOfContext();

  lav::InputContextPtr FOwnedContext;  // set when the container was opened here
  std::string FForceFormat;
  int64_t FFileSize = -1;
  int32_t FStreamCount = -1;
  int32_t FProgramCount = -1;
  int32_t FAudioStreamCount = -1;
  int32_t FVideoStreamCount = -1;
  int32_t FSubtitleStreamCount = -1;
  int32_t FFirstAudioStreamIndex = -1;
  int32_t FFirstVideoStreamIndex = -1;
  int32_t FFirstSubtitleStreamIndex = -1;
  bool FTriggerEventInMainThread = true;
  bool FGetLongCodecName = true;
  // Written by the component's thread, read by the library's interrupt
  // callback on the same thread (atomic because a caller may cancel).
  std::atomic<int64_t> FLastRead{INT64_MAX};
  TBeforeFindStreamInfoEvent FOnBeforeFindStreamInfo;
};

// -1 when the file does not exist, else its size in bytes.
int64_t FileSizeOnDisk(const std::string& AFileName);

}  // namespace mevolt
