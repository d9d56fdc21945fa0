// The tests' way to the engine's own state and steps, for the cases where the
// public interface cannot show what a test checks (the open-codec lists, the
// run-state flags, the files and settings the option layer fills in, one step
// of the option, reading or decoding path).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "mevolt/encoder/task.h"
#include "mevolt/engine/engine.h"

namespace mevolt {

// Reading goes through a const engine and gives values or read-only views;
// the few accessors that write are named for what they change (Set..., the
// Writable... lists, the open-codec lists and the -progress output that tests
// fill, empty or close themselves).
struct TCustomFFmpegTestAccess {
  // ---- The engine a task holds ----
  static TCustomFFmpeg& Engine(TFFmpeg& t) { return *t.FEngine; }
  static const TCustomFFmpeg& Engine(const TFFmpeg& t) { return *t.FEngine; }

  // ---- The run ----
  static TOpenCodecList<TInputStream>& DecoderList(TCustomFFmpeg& e) { return e.FDecoderList; }
  static TOpenCodecList<TOutputStream>& EncoderList(TCustomFFmpeg& e) { return e.FEncoderList; }
  static void ReleaseOpenEncoders(TCustomFFmpeg& e) { e.release_open_encoders(); }
  static void SetTranscodeInitialized(TCustomFFmpeg& e, bool AValue) { e.FTranscodeInitialized = AValue; }
  static bool TranscodeCleanuped(const TCustomFFmpeg& e) { return e.FTranscodeCleanuped; }
  static bool PostHooksChanged(const TCustomFFmpeg& e) { return e.FPostHooksChanged; }
  // Whether the run's stop event was set within ALimit.
  static bool WaitForStopEvent(TCustomFFmpeg& e, std::chrono::milliseconds ALimit) {
    return e.FStopEvent.WaitFor(ALimit);
  }
  static int OpenPassLogs(TCustomFFmpeg& e, std::string& AError) { return e.open_pass_logs(AError); }
  static int HandleInputPacket(TCustomFFmpeg& e, TInputStream* ist, const AVPacket* pkt, bool no_eof) {
    return e.handle_input_packet(ist, pkt, no_eof);
  }
  static int ReadInput(TCustomFFmpeg& e, TInputFile* f, AVPacket* pkt) { return e.read_input(f, pkt); }

  // ---- Files, streams and graphs ----
  // Read-only views of the lists, in their order.
  static std::vector<const TInputFile*> InputFiles(const TCustomFFmpegOpt& e) { return View(e.Finput_files); }
  static std::vector<const TInputStream*> InputStreams(const TCustomFFmpegOpt& e) { return View(e.Finput_streams); }
  static std::vector<const TOutputFile*> OutputFiles(const TCustomFFmpegOpt& e) { return View(e.Foutput_files); }
  static std::vector<const TOutputStream*> OutputStreams(const TCustomFFmpegOpt& e) {
    return View(e.Foutput_streams);
  }
  static std::vector<const TFilterGraph*> Filtergraphs(const TCustomFFmpegOpt& e) { return View(e.Ffiltergraphs); }
  // The lists for tests that add or remove records, change one, or hand one
  // to a step of the engine.
  static std::vector<std::unique_ptr<TInputFile>>& WritableInputFiles(TCustomFFmpegOpt& e) { return e.Finput_files; }
  static std::vector<std::unique_ptr<TInputStream>>& WritableInputStreams(TCustomFFmpegOpt& e) {
    return e.Finput_streams;
  }
  static std::vector<std::unique_ptr<TOutputStream>>& WritableOutputStreams(TCustomFFmpegOpt& e) {
    return e.Foutput_streams;
  }

  // ---- Join mode and the total duration ----
  static bool JoinMode(const TCustomFFmpegOpt& e) { return e.FJoinMode; }
  static int32_t NbOutputStreamsJoin(const TCustomFFmpegOpt& e) { return e.Fnb_output_streams_join; }
  static bool OwnsSharedParts(const TCustomFFmpegOpt& e, int AIndex) { return e.OwnsSharedParts(AIndex); }
  static int64_t InputDuration(const TCustomFFmpegOpt& e) { return e.FInputDuration; }
  static int64_t OutputDuration(const TCustomFFmpegOpt& e) { return e.FOutputDuration; }
  static void SetOutputDuration(TCustomFFmpegOpt& e, int64_t AValue) { e.FOutputDuration = AValue; }

  // ---- Settings that options change ----
  static int32_t AudioVolume(const TCustomFFmpegOpt& e) { return e.Faudio_volume; }
  static int32_t VideoSyncMethod(const TCustomFFmpegOpt& e) { return e.Fvideo_sync_method; }
  static void SetVideoSyncMethod(TCustomFFmpegOpt& e, int32_t AValue) { e.Fvideo_sync_method = AValue; }
  static void SetCopyTs(TCustomFFmpegOpt& e, int32_t AValue) { e.Fcopy_ts = AValue; }
  static void SetStartAtZero(TCustomFFmpegOpt& e, int32_t AValue) { e.Fstart_at_zero = AValue; }
  static int32_t CopyTb(const TCustomFFmpegOpt& e) { return e.Fcopy_tb; }
  static int32_t PrintStats(const TCustomFFmpegOpt& e) { return e.Fprint_stats; }
  static int32_t FileOverwrite(const TCustomFFmpegOpt& e) { return e.Ffile_overwrite; }
  static int32_t InputStreamPotentiallyAvailable(const TCustomFFmpegOpt& e) {
    return e.Finput_stream_potentially_available;
  }
  static float AudioDriftThreshold(const TCustomFFmpegOpt& e) { return e.Faudio_drift_threshold; }
  static float DtsDeltaThreshold(const TCustomFFmpegOpt& e) { return e.Fdts_delta_threshold; }
  static float DtsErrorThreshold(const TCustomFFmpegOpt& e) { return e.Fdts_error_threshold; }
  static float MaxErrorRate(const TCustomFFmpegOpt& e) { return e.Fmax_error_rate; }
  static const std::string& VstatsFilename(const TCustomFFmpegOpt& e) { return e.Fvstats_filename; }
  static const std::string& SdpFilename(const TCustomFFmpegOpt& e) { return e.Fsdp_filename; }
  // The -progress output; a test writes to it and closes it.
  static lav::Owned<TAvioPtr>& ProgressAvio(TCustomFFmpegOpt& e) { return e.Fprogress_avio; }

  // ---- Interrupt callbacks ----
  static const AVIOInterruptCB& ReadCallback(const TCustomFFmpegOpt& e) { return e.FReadCallback; }

  // ---- The option table and option parsing ----
  static const TFFOptions& Options(const TCustomFFmpegOpt& e) { return e.FOptions; }
  static const std::vector<TOptionDef>& OptionTable(const TCustomFFmpegOpt& e) { return e.FOptionTable; }
  static const TOptionDef* OptionDef(const TCustomFFmpegOpt& e) { return e.FOptionDef; }
  static int ParseOptions(TCustomFFmpegOpt& e, TFileOptionContext* optctx, const std::string& AOptions,
                          int32_t AFlags, const std::string& AFileName, const std::string& AKind,
                          const std::string& APresets) {
    return e.ParseOptions(optctx, AOptions, AFlags, AFileName, AKind, APresets);
  }
  static int ApplyNamedOption(TCustomFFmpegOpt& e, TFileOptionContext* optctx, const std::string& AName,
                              const std::string& AArg) {
    return e.ApplyNamedOption(optctx, AName, AArg);
  }
  static int SetLogLevelText(TCustomFFmpegOpt& e, TFileOptionContext* optctx, const std::string& opt,
                             const std::string& arg) {
    return e.SetLogLevelText(optctx, opt, arg);
  }
  template <typename T>
  static void MatchStreamOption(TCustomFFmpegOpt& e, TFileOptionContext* optctx, const TStreamSpecList<T>& AList,
                                AVFormatContext* s, AVStream* st, T& AValue) {
    e.MatchStreamOption(optctx, AList, s, st, AValue);
  }
  static void MatchTypeOption(TCustomFFmpegOpt& e, TFileOptionContext* optctx, char ATypeLetter,
                              std::string& AValue) {
    e.MatchTypeOption(optctx, ATypeLetter, AValue);
  }

  // ---- Opening inputs ----
  static void DumpAttachment(TCustomFFmpegOpt& e, int32_t AFileIndex, AVStream* st, const std::string& AFileName) {
    e.DumpAttachment(AFileIndex, st, AFileName);
  }
 private:
  template <typename T>
  static std::vector<const T*> View(const std::vector<std::unique_ptr<T>>& AList) {
    std::vector<const T*> view;
    view.reserve(AList.size());
    for (const auto& item : AList) view.push_back(item.get());
    return view;
  }
};

}  // namespace mevolt
