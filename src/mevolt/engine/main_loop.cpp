// The main loop: each step picks the output stream that is furthest behind,
// reads one packet of the input feeding it and lets the rest of the chain
// work; between steps it honours pause and stop requests and reports
// progress. Afterwards it drains, writes the trailers and releases the run's
// state. Runs on the conversion thread only.
#include "mevolt/engine/engine.h"
#include "mevolt/runtime/errors.h"
#include "mevolt/runtime/logger.h"
#include "mevolt/runtime/text_routines.h"

namespace mevolt {

namespace {

constexpr AVRational kMicroseconds{1, AV_TIME_BASE};

}  // namespace

void TCustomFFmpeg::set_output_window() {
  if (FJoinMode) {
    Fost_from_idx = Fjoin_file_index * Fnb_output_streams_join;
    Fost_to_idx = Fost_from_idx + Fnb_output_streams_join - 1;
  } else {
    Fost_from_idx = 0;
    Fost_to_idx = Fnb_output_streams() - 1;
  }
}

bool TCustomFFmpeg::output_still_needed() {
  for (int i = Fost_from_idx; i <= Fost_to_idx; i++) {
    TOutputStream* ost = Foutput_streams[i].get();
    const TOutputFile& of = *Foutput_files[ost->file_index];
    if (ost->finished) continue;
    if (of.ctx->pb && of.limit_filesize != INT64_MAX && of.limit_filesize > 0 &&
        lav::avio_seek(of.ctx->pb, 0, SEEK_CUR) >= of.limit_filesize)
      continue;
    if (ost->frame_number < ost->max_frames) return true;
    // The frame limit of one stream ends every stream of its file.
    const int count = static_cast<int>(of.ctx->nb_streams);
    for (int j = of.ost_index; j < of.ost_index + count && j < Fnb_output_streams(); j++)
      close_output_stream(Foutput_streams[j].get());
  }
  return false;
}

TOutputStream* TCustomFFmpeg::pick_output_stream() {
  int64_t best_position = INT64_MAX;
  TOutputStream* best = nullptr;
  for (int i = Fost_from_idx; i <= Fost_to_idx; i++) {
    TOutputStream* ost = Foutput_streams[i].get();
    // An encoder waiting for its first picture goes first: the file's
    // header, and every packet held for it, wait for that picture.
    if (ost->opens_on_first_frame && !ost->finished) return ost->unavailable ? nullptr : ost;
    // The muxer keeps its own clock private: the engine follows the DTS of
    // the last packet it gave the muxer.
    int64_t position;
    if (ost->last_mux_dts == AV_NOPTS_VALUE) {
      position = INT64_MIN;
      GlobalLogger().Log(FSender, llDebug, "cur_dts is invalid (this is harmless if it occurs once at the start per stream)");
    } else {
      position = lav::av_rescale_q(ost->last_mux_dts, ost->st->time_base, kMicroseconds);
    }
    if (!ost->finished && position < best_position) {
      best_position = position;
      best = ost;
    }
  }
  if (best && best->unavailable) return nullptr;
  return best;
}

bool TCustomFFmpeg::any_output_waiting() {
  for (int i = Fost_from_idx; i <= Fost_to_idx; i++)
    if (Foutput_streams[i]->unavailable) return true;
  return false;
}

void TCustomFFmpeg::clear_waiting_flags() {
  for (auto& f : Finput_files) f->eagain = 0;
  for (int i = Fost_from_idx; i <= Fost_to_idx; i++) Foutput_streams[i]->unavailable = 0;
}

int TCustomFFmpeg::feed_graph_output(TFilterGraph* graph, TInputStream** AIst) {
  *AIst = nullptr;
  int ret = lav::avfilter_graph_request_oldest(graph->graph);
  if (ret >= 0) return drain_filter_outputs(false);
  if (ret == AVERROR_EOF) {
    ret = drain_filter_outputs(true);
    for (auto& ofilter : graph->outputs)
      if (ofilter->ost) close_output_stream(ofilter->ost);
    return ret;
  }
  if (ret != AVERROR(EAGAIN)) return ret;

  // Feed the input that the graph asked for most often.
  int best_failures = 0;
  for (auto& ifilter : graph->inputs) {
    TInputStream* ist = ifilter->ist;
    const TInputFile& f = *Finput_files[ist->file_index];
    if (f.eagain || f.eof_reached) continue;
    const int failures = static_cast<int>(lav::av_buffersrc_get_nb_failed_requests(ifilter->filter));
    if (failures > best_failures) {
      best_failures = failures;
      *AIst = ist;
    }
  }
  if (!*AIst)
    for (auto& ofilter : graph->outputs)
      if (ofilter->ost) ofilter->ost->unavailable = 1;
  return 0;
}

int TCustomFFmpeg::transcode_one_step() {
  TOutputStream* ost = pick_output_stream();
  if (!ost) {
    if (any_output_waiting()) {
      clear_waiting_flags();
      lav::av_usleep(10000);
      return 0;
    }
    GlobalLogger().Log(FSender, llVerbose, "No more inputs to read from, finishing.");
    return AVERROR_EOF;
  }

  TInputStream* ist = nullptr;
  if (ost->filter) {
    const int ret = feed_graph_output(ost->filter->graph, &ist);
    if (ret < 0) return ret;
    if (!ist) return 0;
  } else {
    MEVOLT_ASSERT(ost->source_index >= 0);
    ist = Finput_streams[ost->source_index].get();
  }

  const int ret = process_next_packet(ist->file_index);
  if (ret == AVERROR(EAGAIN)) {
    if (Finput_files[ist->file_index]->eagain) ost->unavailable = 1;
    return 0;
  }
  if (ret < 0) return ret == AVERROR_EOF ? 0 : ret;
  return drain_filter_outputs(false);
}

int TCustomFFmpeg::write_trailers() {
  int failed = 0;
  for (int i = 0; i < Fnb_output_streams(); i++)
    if (!FJoinMode || i < Fnb_output_streams_join) flush_output_bsfs(Foutput_streams[i].get());
  for (int i = 0; i < Fnb_output_files(); i++) {
    if (FJoinMode && i > 0) break;
    AVFormatContext* oc = Foutput_files[i]->ctx;
    FLastWrite = lav::av_gettime_relative();
    const int ret = lav::av_write_trailer(oc);
    if (ret >= 0) continue;
    const std::string& name = Foutput_files[i]->file_name;
    FLastErrMsg = ErrorToText(Format("Error writing trailer of %s", name.empty() && oc->url ? oc->url : name), ret);
    GlobalLogger().Log(FSender, llError, FLastErrMsg);
    if (Fexit_on_error) RaiseEngineError(FLastErrMsg);
    failed++;
  }
  return failed;
}

void TCustomFFmpeg::run_transcode_loop() {
  const int64_t start_time = lav::av_gettime_relative();
  Frun_error.clear();
  for (auto& f : Finput_files) {
    if (!f->rate_emu) continue;
    for (int j = 0; j < f->nb_streams; j++) Finput_streams[f->ist_index + j]->start = lav::av_gettime_relative();
  }
  Fjoin_file_index = 0;
  Fstop_drain_deadline = INT64_MAX;
  set_output_window();

  while (!FBroken) {
    FSuspender.Wait();
    const int64_t cur_time = lav::av_gettime_relative();
    if (!output_still_needed()) {
      GlobalLogger().Log(FSender, llVerbose, "No more output streams to write to, finishing.");
      break;
    }
    const int ret = transcode_one_step();
    MEVOLT_ASSERT(ret != AVERROR(EAGAIN));
    if (ret < 0 && ret != AVERROR_EOF) {
      const std::string text = ErrorToText("Error while filtering", ret);
      GlobalLogger().Log(FSender, llError, text);
      note_run_error(text);
      break;
    }
    report_progress(Fjoin_file_index, false, cur_time, start_time);
  }

  // The measure of a whole output holds where the inputs ran out; a run that
  // ended for its outputs' sake (a -t, a filter that trims, -shortest) made
  // them as short as they were asked to be.
  for (const auto& f : Finput_files)
    if (!f->eof_reached) Fexpected_output_duration = -1;

  // Drain what the decoders and encoders still hold. A stop leaves the
  // decoders' few pictures and gives the encoders half a second: one that
  // looks far ahead (x264 keeps dozens of pictures) would keep a stopped run
  // going for seconds. Each still gives its first packet, so that a stream
  // begun is in the output, unless the output has no packet at all: then
  // nothing is kept of it, and a slow encoder's first packet can be seconds
  // away. The trailer is written as always.
  if (!FBroken) {
    for (auto& ist : Finput_streams) {
      if (Finput_files[ist->file_index]->eof_reached || !ist->decoding_needed || ist->decoder_flushed == 1) continue;
      while (handle_input_packet(ist.get(), nullptr, false) > 0) {
      }
    }
  }
  open_waiting_encoders();
  flush_output_encoders();

  const int failed_trailers = write_trailers();
  report_progress(-1, true, lav::av_gettime_relative(), start_time);
  Foutput_file_packets.assign(Foutput_files.size(), 0);
  for (const auto& ost : Foutput_streams)
    if (ost->file_index >= 0 && ost->file_index < static_cast<int>(Foutput_file_packets.size()))
      Foutput_file_packets[ost->file_index] += ost->packets_written;

  for (int i = 0; i < Fnb_output_streams(); i++) {
    TOutputStream* ost = Foutput_streams[i].get();
    if ((FJoinMode && i >= Fnb_output_streams_join) || !ost->encoding_needed) continue;
    if (ost->enc_ctx) lav::av_freep(&ost->enc_ctx->stats_in);
    FEncoderList.Remove(ost);
  }
  for (auto& ist : Finput_streams) {
    if (!ist->decoding_needed || ist->decoder_closed == 1) continue;
    ist->decoder_closed = 1;
    lav::avcodec_close(ist->dec_ctx);
    if (ist->hwaccel_uninit) ist->hwaccel_uninit(ist->dec_ctx);
    FDecoderList.Remove(ist.get());
  }
  Fhw_device_ctx.reset();

  if (!FBroken) check_decoding_outcome();

  // Only a complete, unstopped run without errors is finished.
  FFinished = !FBroken && failed_trailers == 0 && Frun_error.empty();
  release_transcode_state();

  // The first error is the cause; a trailer that failed after it is its consequence.
  if (!Frun_error.empty()) throw FFmpegException(Frun_error);
  // The ending names the file and the cause (a full disk), which the trailer's message holds.
  if (failed_trailers) RaiseEngineError("At least one output file failed to be written trailer: " + FLastErrMsg);
}

void TCustomFFmpeg::check_decoding_outcome() {
  for (const auto& f : Finput_files) {
    int64_t decoded = 0;
    int64_t failed = 0;
    for (int j = 0; j < f->nb_streams; j++) {
      decoded += Finput_streams[f->ist_index + j]->decode_error_stat[0];
      failed += Finput_streams[f->ist_index + j]->decode_error_stat[1];
    }
    if (failed == 0) continue;
    const double rate = double(failed) / double(decoded + failed);
    if (rate > Fmax_error_rate)
      note_run_error(Format("Input \"%s\": %d of %d decodings failed, an error rate of %.3f above the allowed %.3f "
                            "(-max_error_rate)",
                            LibStringToText(f->ctx->url), failed, decoded + failed, rate, Fmax_error_rate));
  }
  // An encoded stream that never got a frame would leave a file with headers only.
  for (int i = 0; i < Fnb_output_streams(); i++) {
    const TOutputStream* ost = Foutput_streams[i].get();
    if (FJoinMode || !ost->encoding_needed || ost->source_index < 0 || ost->frames_encoded > 0 ||
        ost->max_frames == 0)
      continue;
    const AVMediaType type = ost->st->codecpar->codec_type;
    const TInputStream* ist = Finput_streams[ost->source_index].get();
    if ((type != AVMEDIA_TYPE_VIDEO && type != AVMEDIA_TYPE_AUDIO) || ist->nb_packets == 0) continue;
    note_run_error(Format("Output stream #%d:%d received no frame although input stream #%d:%d of \"%s\" had %d "
                          "packets: nothing could be decoded from it",
                          ost->file_index, ost->index, ist->file_index, ist->st->index,
                          LibStringToText(Finput_files[ist->file_index]->ctx->url), ist->nb_packets));
  }
  // A sound or picture stream that was asked for and got no packet at all (a
  // cut-off input, a start past its end) leaves a file nobody can play. In
  // join mode the groups of the inputs write into the streams of group 0.
  const int real_streams = FJoinMode ? Fnb_output_streams_join : Fnb_output_streams();
  for (int i = 0; i < real_streams; i++) {
    const TOutputStream* ost = Foutput_streams[i].get();
    const AVMediaType type = ost->st->codecpar->codec_type;
    if ((type != AVMEDIA_TYPE_VIDEO && type != AVMEDIA_TYPE_AUDIO) || ost->max_frames == 0) continue;
    // A first pass is run for its statistics: libvpx's gives them, and no packet.
    if (ost->enc_ctx && (ost->enc_ctx->flags & AV_CODEC_FLAG_PASS1)) continue;
    int64_t written = 0;
    for (int k = i; k < Fnb_output_streams(); k += real_streams) written += Foutput_streams[k]->packets_written;
    if (written > 0) continue;
    const TOutputFile& of = *Foutput_files[ost->file_index];
    std::string text = Format("Output file \"%s\": its %s stream #%d:%d received no packet",
                              of.file_name.empty() ? LibStringToText(of.ctx->url) : of.file_name,
                              lav::av_get_media_type_string(type), ost->file_index, ost->index);
    if (ost->source_index >= 0) {
      const TInputStream* ist = Finput_streams[ost->source_index].get();
      if (ist->nb_packets == 0)
        text += Format(": input \"%s\" gave no packet of stream #%d:%d",
                       LibStringToText(Finput_files[ist->file_index]->ctx->url), ist->file_index, ist->st->index);
    }
    note_run_error(text);
  }
}

void TCustomFFmpeg::join_next_input(int AIndex) {
  TInputFile& f = *Finput_files[AIndex];
  for (int i = 0; i < f.nb_streams; i++) {
    TInputStream* ist = Finput_streams[f.ist_index + i].get();
    if (ist->decoding_needed && !ist->decoder_flushed) {
      ist->decoder_flushed = 1;
      while (handle_input_packet(ist, nullptr, false) > 0) {
      }
      lav::avcodec_flush_buffers(ist->dec_ctx);
    }
    if (ist->decoding_needed && !ist->decoder_closed) {
      ist->decoder_closed = 1;
      lav::avcodec_close(ist->dec_ctx);
      if (ist->hwaccel_uninit) ist->hwaccel_uninit(ist->dec_ctx);
      FDecoderList.Remove(ist);
    }
    if (!ist->stream_freed) {
      ist->stream_freed = 1;
      ist->decoded_frame.reset();
      ist->filter_frame.reset();
      ist->decoder_opts.reset();
      lav::avsubtitle_free(&ist->prev_sub.subtitle);
      ist->sub2video.frame.reset();
      ist->filters.clear();
      ist->hwaccel_device.clear();
    }
  }
  // The finished group's graphs give what they still hold before its encoders drain.
  for (int i = Fost_from_idx; i <= Fost_to_idx && i < Fnb_output_streams(); i++) {
    TOutputStream* ost = Foutput_streams[i].get();
    if (!ost->filter || !ost->filter->graph || !ost->filter->graph->graph) continue;
    while (lav::avfilter_graph_request_oldest(ost->filter->graph->graph) >= 0) drain_filter_outputs(false);
  }
  drain_filter_outputs(true);
  flush_output_encoders();

  Fjoin_file_index++;
  set_output_window();

  // The drained encoders start again for the next group; its streams carry
  // the clocks of the previous group on.
  reopen_join_encoders();
  const int n = Fnb_output_streams_join;
  for (int i = n * (AIndex + 1); i < Fnb_output_streams(); i++) {
    TOutputStream* ost = Foutput_streams[i].get();
    const TOutputStream* prev = Foutput_streams[i - n].get();
    ost->sync_opts = prev->sync_opts;
    ost->frame_number = prev->frame_number;
    ost->last_pts = prev->last_pts;
    ost->last_dts = prev->last_dts;
    ost->last_mux_dts = prev->last_mux_dts;
    if (ost->sync_ist && prev->sync_ist) ost->sync_ist->pts = prev->sync_ist->pts;
  }

  // The next file's timestamps continue after the end of this group.
  double end_time = 0;
  for (int i = AIndex * n; i < (AIndex + 1) * n && i + n < Fnb_output_streams(); i++) {
    TOutputStream* ost = Foutput_streams[i].get();
    const int64_t end = lav::av_stream_get_end_pts(ost->st);
    if (end != AV_NOPTS_VALUE) end_time = std::max(end_time, double(end) * av_q2d(ost->st->time_base));
    ost->not_show_fps = 1;
  }
  if (AIndex + 1 < Fnb_input_files())
    Finput_files[AIndex + 1]->ts_offset += std::llrint(end_time * AV_TIME_BASE);
}

}  // namespace mevolt
