// TCustomFFmpeg: one transcoding engine per conversion task. It adds to the
// settings and option layer of TCustomFFmpegOpt the run-time state of a
// conversion. The task class derives from it.
//
// Files by concern (each declares its methods in its section below):
//   engine.cpp            construction and defaults
//   transcode_init.cpp, main_loop.cpp, input_reading.cpp, decoding.cpp,
//   filter_graphs.cpp, encoding.cpp, packet_writer.cpp, progress.cpp,
//   frame_hooks.cpp       the conversion itself
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "mevolt/engine/engine_opt.h"
#include "mevolt/engine/open_codec_list.h"

namespace mevolt {

// Per-task callbacks; the first argument is always the sending engine.
using TFFAudioHookEvent = std::function<void(TObject* Sender, int64_t APTS, AVFrame* AFrame, int32_t ASize,
                                             int32_t ASampleRate, int32_t AChannels, int32_t ASampleFormat)>;
using TFFFrameHookEvent = std::function<void(TObject* Sender, AVFrame* APicture, int32_t APixFmt,
                                             int32_t AFrameNumber, int32_t AWidth, int32_t AHeight, int64_t APTS)>;
using TFFProgressEvent =
    std::function<void(TObject* Sender, int32_t AFileIndex, int32_t AFrameNumber, int32_t AFPS, float AQuality,
                       float ABitRate, int64_t ACurrentSize, int64_t ACurrentDuration, int64_t ATotalDuration)>;
using TFFNotifyEvent = std::function<void(TObject* Sender)>;

class TCustomFFmpeg : public TCustomFFmpegOpt {
 public:
  // Requires the codec libraries to be loaded ("Assertion failure" otherwise).
  TCustomFFmpeg();
  ~TCustomFFmpeg() override;

  // ---- Transcode initialisation: declare here (transcode_init.cpp) ----
  // ---- Main loop and cleanup: declare here (main_loop.cpp) ----
  // Engine cleanup (engine_cleanup.cpp).
  // Releases every file, stream and graph record and what they own; runs after
  // every run and on destruction. An output that received no data is removed.
  // Afterwards every list is empty and the engine can be filled again.
  void release_engine_records();
  // Releases what a run allocated per output stream; runs once per run.
  void release_transcode_state();
  // Close what the open-codec lists still hold (end of every run).
  void release_open_decoders();
  void release_open_encoders();
  // Streams whose decoder / encoder is open; items are added right after a
  // successful open and removed right after the close.
  TOpenCodecList<TInputStream> FDecoderList;
  TOpenCodecList<TOutputStream> FEncoderList;
  // ---- Progress reports: declare here (progress.cpp) ----
  // ---- Decoding and stream copy: declare here (decoding.cpp) ----
  // ---- Filter graphs: declare here (filter_graphs.cpp) ----
  // ---- Encoding: declare here (encoding.cpp) ----
  // ---- Packet writer: declare here (packet_writer.cpp) ----
  // ---- Frame hooks and preview: declare here (frame_hooks.cpp) ----

  // ======== Run-time state; touched by the conversion thread while it runs ========
  FILE* Fvstats_file = nullptr;  // owned; closed by the cleanup
  int32_t Fnb_frames_dup = 0;
  int32_t Fnb_frames_drop = 0;
  int64_t Fdecode_error_stat[2] = {0, 0};
  std::vector<uint8_t> Fsubtitle_out;
  int64_t Flast_time = -1;
  int32_t Fqp_histogram[52] = {};
  bool FShowDupOrDrop = false;
  uint32_t FThreadID = 0;

  bool FConverting = false;
  bool FFinished = false;
  bool FTerminated = false;
  bool FTranscodeInitialized = false;
  bool FTranscodeCleanuped = false;
  int32_t Fjoin_file_index = 0;
  int32_t Fost_from_idx = 0;
  int32_t Fost_to_idx = 0;
  bool FFatalException = false;
  std::string FFatalMessage;

  // Set by the task owner.
  TFFAudioHookEvent FOnInputAudioHook;
  TFFAudioHookEvent FOnOutputAudioHook;
  TFFFrameHookEvent FOnInputFrameHook;
  TFFFrameHookEvent FOnOutputFrameHook;
  TFFProgressEvent FOnProgress;
  TFFNotifyEvent FOnTerminate;
  TFFNotifyEvent FOnDestroy;
  int64_t FReportInterval = 500000;   // microseconds
  int64_t FPreviewInterval = 100000;  // microseconds
};

}  // namespace mevolt
