// The engine cleanup: the end of a run, and the release of every file,
// stream and graph record. Every record frees what it holds in its
// destructor; what is left here is the order in which the records go.
#include "mevolt/engine/engine.h"
#include "mevolt/runtime/errors.h"
#include "mevolt/runtime/loader.h"

namespace mevolt {

void TCustomFFmpeg::release_transcode_state() {
  if (FTranscodeCleanuped) return;
  release_open_decoders();
  release_open_encoders();
  for (int i = 0; i < Fnb_output_streams(); i++) {
    // The holders of a join copy are group 0's, emptied through group 0;
    // the copy's own values stay.
    if (!OwnsSharedParts(i)) continue;
    TOutputStream& ost = *Foutput_streams[i];
    close_pass_log(ost);
    ost.forced_kf_pts.clear();
    ost.apad.clear();
    ost.disposition.clear();
    ost.encoder_opts.reset();
    ost.sws_dict.reset();
    ost.swr_opts.reset();
    ost.resample_opts.reset();
  }
  reset_post_hook_context();
  FTranscodeCleanuped = true;
}

void TCustomFFmpeg::release_engine_records() {
  const bool anything = !Finput_files.empty() || !Finput_streams.empty() || !Foutput_files.empty() ||
                        !Foutput_streams.empty() || !Ffiltergraphs.empty();
  if (anything) MEVOLT_ASSERT(GlobalLoader().Loaded(EncoderLibraries));
  if (FTranscodeInitialized && !FTranscodeCleanuped) release_transcode_state();

  // The graphs' inputs and outputs point at streams; a muxer context (shared
  // by the pseudo files of join mode) is closed before its streams' records go
  // and an input file before its streams' records.
  Ffiltergraphs.clear();
  Fsubtitle_out.clear();
  Foutput_files.clear();
  Foutput_streams.clear();
  Finput_files.clear();
  Finput_streams.clear();
  settle_pass_logs();

  close_vstats_file();
  Fvstats_filename.clear();

  FJoinMode = false;
  Fnb_output_streams_join = 0;
}

}  // namespace mevolt
