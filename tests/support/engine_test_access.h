// The tests' way to the engine's own state and steps, for the cases where the
// public interface cannot show what a test checks (the open-codec lists, the
// run-state flags, the files and settings the option layer fills in, one step
// of the option, reading or decoding path).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "mevolt/encoder/task.h"
#include "mevolt/engine/engine.h"

namespace mevolt {

struct TCustomFFmpegTestAccess {
  // ---- The engine a task holds ----
  static TCustomFFmpeg& Engine(TFFmpeg& t) { return *t.FEngine; }
  static const TCustomFFmpeg& Engine(const TFFmpeg& t) { return *t.FEngine; }

  // ---- The run ----
  static TOpenCodecList<TInputStream>& DecoderList(TCustomFFmpeg& e) { return e.FDecoderList; }
  static TOpenCodecList<TOutputStream>& EncoderList(TCustomFFmpeg& e) { return e.FEncoderList; }
  static void ReleaseOpenEncoders(TCustomFFmpeg& e) { e.release_open_encoders(); }
  static bool& TranscodeInitialized(TCustomFFmpeg& e) { return e.FTranscodeInitialized; }
  static bool TranscodeCleanuped(const TCustomFFmpeg& e) { return e.FTranscodeCleanuped; }
  static bool PostHooksChanged(const TCustomFFmpeg& e) { return e.FPostHooksChanged; }
  static TManualResetEvent& StopEvent(TCustomFFmpeg& e) { return e.FStopEvent; }
  static int OpenPassLogs(TCustomFFmpeg& e, std::string& AError) { return e.open_pass_logs(AError); }
  static int HandleInputPacket(TCustomFFmpeg& e, TInputStream* ist, const AVPacket* pkt, bool no_eof) {
    return e.handle_input_packet(ist, pkt, no_eof);
  }
  static int ReadInput(TCustomFFmpeg& e, TInputFile* f, AVPacket* pkt) { return e.read_input(f, pkt); }

  // ---- Files, streams and graphs ----
  static std::vector<std::unique_ptr<TInputFile>>& InputFiles(TCustomFFmpegOpt& e) { return e.Finput_files; }
  static std::vector<std::unique_ptr<TInputStream>>& InputStreams(TCustomFFmpegOpt& e) { return e.Finput_streams; }
  static std::vector<std::unique_ptr<TOutputFile>>& OutputFiles(TCustomFFmpegOpt& e) { return e.Foutput_files; }
  static std::vector<std::unique_ptr<TOutputStream>>& OutputStreams(TCustomFFmpegOpt& e) { return e.Foutput_streams; }
  static std::vector<std::unique_ptr<TFilterGraph>>& Filtergraphs(TCustomFFmpegOpt& e) { return e.Ffiltergraphs; }

  // ---- Join mode and the total duration ----
  static bool& JoinMode(TCustomFFmpegOpt& e) { return e.FJoinMode; }
  static int32_t& NbOutputStreamsJoin(TCustomFFmpegOpt& e) { return e.Fnb_output_streams_join; }
  static bool OwnsSharedParts(const TCustomFFmpegOpt& e, int AIndex) { return e.OwnsSharedParts(AIndex); }
  static int64_t& InputDuration(TCustomFFmpegOpt& e) { return e.FInputDuration; }
  static int64_t& OutputDuration(TCustomFFmpegOpt& e) { return e.FOutputDuration; }

  // ---- Settings that options change ----
  static int32_t& AudioVolume(TCustomFFmpegOpt& e) { return e.Faudio_volume; }
  static int32_t& VideoSyncMethod(TCustomFFmpegOpt& e) { return e.Fvideo_sync_method; }
  static int32_t& CopyTs(TCustomFFmpegOpt& e) { return e.Fcopy_ts; }
  static int32_t& StartAtZero(TCustomFFmpegOpt& e) { return e.Fstart_at_zero; }
  static int32_t& CopyTb(TCustomFFmpegOpt& e) { return e.Fcopy_tb; }
  static int32_t& PrintStats(TCustomFFmpegOpt& e) { return e.Fprint_stats; }
  static int32_t& FileOverwrite(TCustomFFmpegOpt& e) { return e.Ffile_overwrite; }
  static int32_t& InputStreamPotentiallyAvailable(TCustomFFmpegOpt& e) {
    return e.Finput_stream_potentially_available;
  }
  static float& AudioDriftThreshold(TCustomFFmpegOpt& e) { return e.Faudio_drift_threshold; }
  static float& DtsDeltaThreshold(TCustomFFmpegOpt& e) { return e.Fdts_delta_threshold; }
  static float& DtsErrorThreshold(TCustomFFmpegOpt& e) { return e.Fdts_error_threshold; }
  static float& MaxErrorRate(TCustomFFmpegOpt& e) { return e.Fmax_error_rate; }
  static std::string& VstatsFilename(TCustomFFmpegOpt& e) { return e.Fvstats_filename; }
  static std::string& SdpFilename(TCustomFFmpegOpt& e) { return e.Fsdp_filename; }
  static lav::Owned<TAvioPtr>& ProgressAvio(TCustomFFmpegOpt& e) { return e.Fprogress_avio; }

  // ---- Interrupt callbacks ----
  static AVIOInterruptCB& ReadCallback(TCustomFFmpegOpt& e) { return e.FReadCallback; }

  // ---- The option table and option parsing ----
  static TFFOptions& Options(TCustomFFmpegOpt& e) { return e.FOptions; }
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
};

}  // namespace mevolt
