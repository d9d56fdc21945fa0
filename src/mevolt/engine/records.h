// The engine's records: opened input files and their streams, output files and
// their streams, filter graphs with their inputs and outputs.
//
// Index conventions:
// - Input streams of all files sit in one list in file order; stream k of input
//   file f is Finput_streams[Finput_files[f]->ist_index + k], whose file_index is f.
// - Output streams likewise: TOutputFile::ost_index is the file's first stream,
//   TOutputStream::index the position inside its file (its AVStream index).
// - TOutputStream::source_index is the feeding input stream, or -1 (complex
//   filter graph output, attachment).
// - In join mode the output streams form groups of Fnb_output_streams_join
//   streams, one group per input file; only group 0 owns encoder contexts and
//   encoder options, later groups borrow them.
//
// Records start zero-filled like their creators expect, except the fields
// whose start value is part of the record (min_pts/max_pts, ts_scale and
// top_field_first of an input stream; last_pts/last_dts, max_frames,
// copy_prior_start and is_filter_codec_opts of an output stream); the opening
// routines set the rest.
//
// The engine holds every record in a std::unique_ptr; library objects inside a
// record are raw pointers whose owner is written beside them, released by the
// engine cleanup in its documented order. A record touched by a conversion is
// used by the conversion thread only while that conversion runs.
#pragma once

#include <climits>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "mevolt/runtime/lav.h"

namespace mevolt {

struct TInputFilter;
struct TOutputFilter;
struct TFilterGraph;
struct TInputStream;
struct TOutputStream;

enum THWAccelID : int {
  HWACCEL_NONE = 0,
  HWACCEL_AUTO,
  HWACCEL_VDPAU,
  HWACCEL_DXVA2,
  HWACCEL_VDA,
  HWACCEL_VIDEOTOOLBOX,
  HWACCEL_QSV,
  HWACCEL_VAAPI,
  HWACCEL_CUVID,
};

// A decoder at the end of its input: the end was sent and its last frames
// are taken one per call (Draining), then it has given everything and its
// filter inputs are ended (Drained). An input that starts over flushes the
// decoder and goes back to None.
enum class TDecoderDrain { None, Draining, Drained };

struct TInputFile {
  AVFormatContext* ctx = nullptr;  // owned; closed with avformat_close_input by the cleanup
  int32_t eof_reached = 0;
  int32_t eagain = 0;
  int32_t ist_index = 0;           // first stream in Finput_streams
  int32_t loop = 0;                // remaining restarts; -1 forever
  int64_t duration = 0;            // in time_base units
  AVRational time_base{1, 1};
  int64_t input_ts_offset = 0;     // microseconds
  int64_t ts_offset = 0;           // microseconds
  int64_t last_ts = 0;             // microseconds
  int64_t start_time = 0;               // microseconds, AV_NOPTS_VALUE when not given
  int32_t seek_timestamp = 0;
  int64_t recording_time = 0;           // microseconds
  int32_t nb_streams = 0;
  int32_t nb_streams_warn = 0;
  int32_t rate_emu = 0;
  int32_t accurate_seek = 0;
};

struct TISprev_sub {
  int32_t got_output = 0;
  int32_t ret = 0;
  AVSubtitle subtitle{};
};

struct TISsub2video {
  int64_t last_pts = 0;
  int64_t end_pts = 0;
  AVFrame* frame = nullptr;  // owned
  int32_t w = 0;
  int32_t h = 0;
};

struct TInputStream {
  int32_t file_index = 0;
  AVStream* st = nullptr;            // owned by the file's ctx
  int32_t discard = 0;
  int32_t user_set_discard = 0;
  int32_t decoding_needed = 0;       // 1 for an encoding output, 2 for a filter input
  AVCodecContext* dec_ctx = nullptr; // owned; avcodec_free_context at cleanup
  const AVCodec* avdec = nullptr;
  AVFrame* decoded_frame = nullptr;  // owned
  AVFrame* filter_frame = nullptr;   // owned
  int64_t start = 0;
  int64_t next_dts = 0;
  int64_t dts = 0;
  int64_t next_pts = 0;
  int64_t pts = 0;
  int32_t wrap_correction_done = 0;
  int64_t filter_in_rescale_delta_last = 0;
  // End of the last picture given to the filters (stream time base): where
  // the filter inputs end, so that a rate filter keeps the last picture.
  int64_t last_picture_end = AV_NOPTS_VALUE;
  int64_t min_pts = INT64_MAX;
  int64_t max_pts = INT64_MIN;
  int64_t nb_samples = 0;
  double ts_scale = 1.0;
  int32_t saw_first_ts = 0;
  AVDictionary* decoder_opts = nullptr;  // owned
  AVRational framerate{0, 0};
  int32_t top_field_first = -1;
  int32_t guess_layout_max = 0;
  int32_t autorotate = 0;
  int32_t resample_height = 0;
  int32_t resample_width = 0;
  int32_t resample_pix_fmt = 0;
  int32_t resample_sample_fmt = 0;
  int32_t resample_sample_rate = 0;
  int32_t resample_channels = 0;
  uint64_t resample_channel_layout = 0;
  int32_t fix_sub_duration = 0;
  TISprev_sub prev_sub;
  TISsub2video sub2video;
  std::vector<TInputFilter*> filters;  // borrowed: owned by their graphs
  int32_t reinit_filters = 0;
  THWAccelID hwaccel_id = HWACCEL_NONE;
  std::string hwaccel_device;
  AVPixelFormat hwaccel_output_format = AV_PIX_FMT_NONE;
  THWAccelID active_hwaccel_id = HWACCEL_NONE;
  void* hwaccel_ctx = nullptr;
  void (*hwaccel_uninit)(AVCodecContext* s) = nullptr;
  int (*hwaccel_get_buffer)(AVCodecContext* s, AVFrame* frame, int flags) = nullptr;
  int (*hwaccel_retrieve_data)(AVCodecContext* s, AVFrame* frame) = nullptr;
  AVPixelFormat hwaccel_pix_fmt = AV_PIX_FMT_NONE;
  AVPixelFormat hwaccel_retrieved_pix_fmt = AV_PIX_FMT_NONE;
  AVBufferRef* hw_frames_ctx = nullptr;  // owned
  // Why a hardware decoder that was asked for could not start; set by the
  // pixel-format chooser, which may not raise, and raised by the decoding path.
  std::string hwaccel_error;
  int64_t data_size = 0;
  int64_t nb_packets = 0;
  int64_t frames_decoded = 0;
  int64_t samples_decoded = 0;
  int64_t decode_error_stat[2] = {0, 0};  // decodings that gave a frame, decodings that failed
  int32_t frame_number = 0;
  int32_t decoder_flushed = 0;
  int32_t decoder_closed = 0;
  int32_t stream_freed = 0;
  // How far the decoder is through its drain at the end of input.
  TDecoderDrain decoder_drain = TDecoderDrain::None;

  int nb_filters() const { return static_cast<int>(filters.size()); }
};

struct TOutputFile {
  AVFormatContext* ctx = nullptr;  // owned; its I/O closed and the context freed by the cleanup
  AVDictionary* opts = nullptr;    // owned
  int32_t ost_index = 0;           // first stream in Foutput_streams
  int64_t recording_time = 0;      // microseconds, INT64_MAX = none
  int64_t start_time = 0;          // microseconds, AV_NOPTS_VALUE when not given
  int64_t limit_filesize = 0;      // bytes
  int32_t shortest = 0;
  // Set once avformat_write_header succeeded. A file with a video encoder
  // that waits for its first picture writes its header only after it opened.
  bool header_written = false;
  // The file is created when the run starts (write_headers), not when the
  // output is opened: building a task leaves the disk as it is.
  bool open_at_start = false;
  // Where the run writes while it is not over; empty: the output's own name.
  // The task owner gives the file its final name once the run has ended.
  std::string part_name;
  std::string file_name;  // the output's name as the caller gave it, for messages
};

// Packets held back, owned. A copy of the record that holds it (join mode
// copies output stream records) starts empty.
struct TPacketQueue {
  std::vector<lav::PacketPtr> packets;
  int64_t bytes = 0;  // the packets' data
  TPacketQueue() = default;
  TPacketQueue(const TPacketQueue&) {}
  TPacketQueue& operator=(const TPacketQueue&) { return *this; }
};

struct TOutputStream {
  int32_t file_index = 0;
  int32_t index = 0;
  int32_t source_index = 0;
  AVStream* st = nullptr;            // owned by the file's ctx
  int32_t encoding_needed = 0;
  int32_t frame_number = 0;
  TInputStream* sync_ist = nullptr;  // borrowed from Finput_streams
  int64_t sync_opts = 0;
  int64_t first_pts = 0;
  int64_t last_mux_dts = 0;
  AVBSFContext* bsf_ctx = nullptr;   // owned by join group 0: the chain of bitstream filters before muxing
  AVCodecContext* enc_ctx = nullptr; // owned by join group 0; borrowed by later groups
  const AVCodec* enc = nullptr;
  int64_t max_frames = INT64_MAX;
  AVFrame* filtered_frame = nullptr; // owned
  AVFrame* last_frame = nullptr;     // owned
  int32_t last_dropped = 0;
  int32_t last_nb0_frames[3] = {0, 0, 0};
  void* hwaccel_ctx = nullptr;
  AVRational frame_rate{0, 0};
  int32_t is_cfr = 0;
  int32_t force_fps = 0;
  int32_t top_field_first = 0;
  int32_t rotate_overridden = 0;
  AVRational frame_aspect_ratio{0, 0};
  std::vector<int64_t> forced_kf_pts;  // encoder time base, ascending
  int32_t forced_kf_index = 0;
  std::string forced_keyframes;
  AVExpr* forced_keyframes_pexpr = nullptr;  // owned
  double forced_keyframes_expr_const_values[5] = {0, 0, 0, 0, 0};
  std::vector<int32_t> audio_channels_map;
  std::string logfile_prefix;
  std::string logfile_name;          // the two-pass log of this stream; empty without -pass
  FILE* logfile = nullptr;           // owned by join group 0; closed by the transcode cleanup
  TOutputFilter* filter = nullptr;   // borrowed: owned by its graph
  std::string avfilter;
  std::string filters;
  std::string filters_script;
  AVDictionary* encoder_opts = nullptr;  // owned by join group 0
  AVDictionary* sws_dict = nullptr;      // owned by join group 0
  AVDictionary* swr_opts = nullptr;      // owned by join group 0
  AVDictionary* resample_opts = nullptr; // owned by join group 0
  std::string apad;
  int32_t finished = 0;  // 1 encoder done, 2 muxer done
  int32_t unavailable = 0;
  int32_t stream_copy = 0;
  std::string attachment_filename;
  int32_t copy_initial_nonkeyframes = 0;
  int32_t copy_prior_start = -1;
  std::string disposition;
  int32_t keep_pix_fmt = 0;
  AVCodecParserContext* parser = nullptr;  // owned
  int64_t data_size = 0;
  int64_t packets_written = 0;
  int64_t frames_encoded = 0;
  int64_t samples_encoded = 0;
  int32_t quality = 0;
  int32_t pict_type = 0;
  int64_t error[4] = {0, 0, 0, 0};
  AVCodecID codec_id_bak = AV_CODEC_ID_NONE;
  AVDictionary* opts_bak = nullptr;  // owned by join group 0
  int32_t max_b_frames = 0;
  int32_t not_show_fps = 0;
  int32_t encoder_flushed = 0;
  int64_t last_pts = AV_NOPTS_VALUE;
  int64_t last_dts = AV_NOPTS_VALUE;
  int32_t is_filter_codec_opts = 1;
  int32_t is_avcodec_opened = 0;
  // A video encoder fed by a filter graph opens with its first picture, whose
  // field order and colour properties the stream then carries from its header on.
  int32_t opens_on_first_frame = 0;
  // Packets that reached the muxer before its header was written, each in the
  // time base it carries (AVPacket::time_base).
  TPacketQueue muxing_queue;

  int forced_kf_count() const { return static_cast<int>(forced_kf_pts.size()); }
  int audio_channels_mapped() const { return static_cast<int>(audio_channels_map.size()); }
};

struct TInputFilter {
  AVFilterContext* filter = nullptr;  // owned by graph->graph
  TInputStream* ist = nullptr;        // borrowed from Finput_streams
  TFilterGraph* graph = nullptr;      // the graph that owns this record
  std::string name;
};

struct TOutputFilter {
  AVFilterContext* filter = nullptr;  // owned by graph->graph
  TOutputStream* ost = nullptr;       // borrowed from Foutput_streams
  TFilterGraph* graph = nullptr;      // the graph that owns this record
  std::string name;
  AVFilterInOut* out_tmp = nullptr;   // owned until the stream maps are processed
  AVMediaType type_ = AVMEDIA_TYPE_UNKNOWN;
};

struct TFilterGraph {
  int32_t index = 0;
  std::string graph_desc;
  AVFilterGraph* graph = nullptr;  // owned
  int32_t reconfiguration = 0;
  std::vector<std::unique_ptr<TInputFilter>> inputs;
  std::vector<std::unique_ptr<TOutputFilter>> outputs;

  TFilterGraph() = default;
  TFilterGraph(const TFilterGraph&) = delete;
  TFilterGraph& operator=(const TFilterGraph&) = delete;
  ~TFilterGraph() {
    for (auto& o : outputs)
      if (o->out_tmp && lav::avfilter_inout_free) lav::avfilter_inout_free(&o->out_tmp);
    if (graph && lav::avfilter_graph_free) lav::avfilter_graph_free(&graph);
  }

  int nb_inputs() const { return static_cast<int>(inputs.size()); }
  int nb_outputs() const { return static_cast<int>(outputs.size()); }
};

}  // namespace mevolt
