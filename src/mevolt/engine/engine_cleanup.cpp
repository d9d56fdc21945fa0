// The engine cleanup: what a run allocated per stream, the codecs still open,
// and every file, stream and graph record.
#include <cerrno>
#include <cstdio>

#include "mevolt/engine/engine.h"
#include "mevolt/engine/open_helpers.h"
#include "mevolt/runtime/errors.h"
#include "mevolt/runtime/loader.h"
#include "mevolt/runtime/logger.h"

namespace mevolt {

std::mutex& OpenCodecListMutex() {
  static std::mutex mutex;
  return mutex;
}

void TCustomFFmpegOpt::FreeOutputStreams() {
  for (int i = 0; i < Fnb_output_streams(); i++) ReleaseOutputStream(*Foutput_streams[i], OwnsSharedParts(i));
  Foutput_streams.clear();
}

void TCustomFFmpeg::release_open_decoders() {
  FDecoderList.ReleaseAll([](TInputStream* ist) {
    if (!ist->decoding_needed || !ist->dec_ctx) return;
    lav::avcodec_close(ist->dec_ctx);
    if (ist->hwaccel_uninit) ist->hwaccel_uninit(ist->dec_ctx);
  });
}

void TCustomFFmpeg::release_open_encoders() {
  FEncoderList.ReleaseAll([](TOutputStream* ost) {
    if (ost->encoding_needed && ost->enc_ctx) lav::av_freep(&ost->enc_ctx->stats_in);
  });
}

void TCustomFFmpeg::release_transcode_state() {
  if (FTranscodeCleanuped) return;
  release_open_decoders();
  release_open_encoders();
  for (int i = 0; i < Fnb_output_streams(); i++) {
    if (!OwnsSharedParts(i)) continue;
    TOutputStream& ost = *Foutput_streams[i];
    if (ost.logfile) {
      if (std::fclose(ost.logfile) != 0)
        GlobalLogger().Log(this, llError, "Error closing logfile, loss of information possible");
      ost.logfile = nullptr;
    }
    ost.forced_kf_pts.clear();
    ost.apad.clear();
    ost.disposition.clear();
    lav::av_dict_free(&ost.encoder_opts);
    lav::av_dict_free(&ost.sws_dict);
    lav::av_dict_free(&ost.swr_opts);
    lav::av_dict_free(&ost.resample_opts);
  }
  // The copies of later join groups pointed at what was just freed.
  for (int i = 0; i < Fnb_output_streams(); i++) {
    if (OwnsSharedParts(i)) continue;
    TOutputStream& ost = *Foutput_streams[i];
    ost.logfile = nullptr;
    ost.encoder_opts = ost.sws_dict = ost.swr_opts = ost.resample_opts = nullptr;
  }
  reset_post_hook_context();
  FTranscodeCleanuped = true;
}

void TCustomFFmpeg::release_engine_records() {
  const bool anything = !Finput_files.empty() || !Finput_streams.empty() || !Foutput_files.empty() ||
                        !Foutput_streams.empty() || !Ffiltergraphs.empty();
  if (anything) MEVOLT_ASSERT(GlobalLoader().Loaded(EncoderLibraries));
  if (FTranscodeInitialized && !FTranscodeCleanuped) release_transcode_state();

  Ffiltergraphs.clear();
  Fsubtitle_out.clear();

  // Output file 0 owns the muxer context and its options; in join mode the
  // other records are pseudo files that share them.
  for (int i = 0; i < Fnb_output_files(); i++) {
    TOutputFile& of = *Foutput_files[i];
    if (FJoinMode && i > 0) break;
    if (of.ctx) {
      CloseOutputIO(of.ctx);
      lav::avformat_free_context(of.ctx);
      of.ctx = nullptr;
    }
    lav::av_dict_free(&of.opts);
  }
  Foutput_files.clear();

  FreeOutputStreams();

  for (auto& f : Finput_files) lav::avformat_close_input(&f->ctx);
  Finput_files.clear();

  for (auto& ist : Finput_streams) ReleaseInputStream(*ist);
  Finput_streams.clear();

  if (Fvstats_file) {
    if (std::fclose(Fvstats_file) != 0)
      GlobalLogger().Log(this, llError, "Error closing vstats file, loss of information possible");
    Fvstats_file = nullptr;
  }
  Fvstats_filename.clear();

  FJoinMode = false;
  Fnb_output_streams_join = 0;
}

}  // namespace mevolt
