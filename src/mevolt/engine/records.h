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
//   streams, one group per input file; a stream of a later group shares the
//   encoder context, bitstream filters, options and pass log of its group-0
//   stream (lav::Shared), and every pseudo output file shares output file 0's
//   muxer context and options.
//
// Records start zero-filled like their creators expect, except the fields
// whose start value is part of the record (min_pts/max_pts, ts_scale and
// top_field_first of an input stream; last_pts/last_dts, max_frames,
// copy_prior_start and is_filter_codec_opts of an output stream); the opening
// routines set the rest.
//
// The engine holds every record in a std::unique_ptr, and a record holds each
// library object it owns in a holder (lav::Owned, or lav::Shared for what join
// groups share) that frees it with the library's own function: releasing a
// record is its destructor, which frees its objects in the reverse order of
// their declaration. A raw pointer in a record is borrowed; its owner is
// written beside it. A record touched by a conversion is used by the
// conversion thread only while that conversion runs.
#pragma once

#include <climits>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "mevolt/runtime/lav.h"

namespace mevolt {

// A file of our own (pass logs, statistics), closed without a check; where a
// failed close must be reported, the owner closes it itself first.
struct TFileCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};
using TFilePtr = std::unique_ptr<FILE, TFileCloser>;

// Closes an output file's I/O (removing the file when nothing was written
// into it, see CloseOutputIO) and frees the muxer context.
struct TOutputContextCloser {
  void operator()(AVFormatContext* oc) const;
};
using TOutputContextPtr = std::unique_ptr<AVFormatContext, TOutputContextCloser>;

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
  lav::Owned<lav::InputContextPtr> ctx;  // closed with avformat_close_input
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
  AVSubtitle subtitle{};  // owns its rectangles; avsubtitle_free empties it

  TISprev_sub() = default;
  TISprev_sub(TISprev_sub&& AOther) noexcept
      : got_output(AOther.got_output), ret(AOther.ret), subtitle(std::exchange(AOther.subtitle, AVSubtitle{})) {}
  // The subtitle held before goes with AOther.
  TISprev_sub& operator=(TISprev_sub&& AOther) noexcept {
    std::swap(got_output, AOther.got_output);
    std::swap(ret, AOther.ret);
    std::swap(subtitle, AOther.subtitle);
    return *this;
  }
  ~TISprev_sub() { lav::avsubtitle_free(&subtitle); }
};

struct TISsub2video {
  int64_t last_pts = 0;
  int64_t end_pts = 0;
  lav::Owned<lav::FramePtr> frame;
  int32_t w = 0;
  int32_t h = 0;
};

struct TInputStream {
  int32_t file_index = 0;
  AVStream* st = nullptr;            // borrowed: owned by the file's ctx
  int32_t discard = 0;
  int32_t user_set_discard = 0;
  int32_t decoding_needed = 0;       // 1 for an encoding output, 2 for a filter input
  lav::Owned<lav::CodecContextPtr> dec_ctx;
  const AVCodec* avdec = nullptr;    // the library's own description, never freed
  lav::Owned<lav::FramePtr> decoded_frame;
  lav::Owned<lav::FramePtr> filter_frame;
  int64_t start = 0;
  int64_t next_dts = 0;
  int64_t dts = 0;
  int64_t next_pts = 0;
  int64_t pts = 0;
  int32_t wrap_correction_done = 0;
  int64_t filter_in_rescale_delta_last = 0;
  // The timestamp of the last audio packet sent to the decoder (stream time
  // base): a packet that starts later than that one's length restarts the
  // sample-count timing of the decoded sound at its own time.
  int64_t prev_pkt_pts = AV_NOPTS_VALUE;
  // End of the last picture given to the filters (stream time base): where
  // the filter inputs end, so that a rate filter keeps the last picture.
  int64_t last_picture_end = AV_NOPTS_VALUE;
  int64_t min_pts = INT64_MAX;
  int64_t max_pts = INT64_MIN;
  int64_t nb_samples = 0;
  double ts_scale = 1.0;
  int32_t saw_first_ts = 0;
  lav::Owned<lav::DictPtr> decoder_opts;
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
  void* hwaccel_ctx = nullptr;  // borrowed: the TOutputStream sharing its hardware frames, or null
  // The hardware path's routines for this decoder (functions, nothing owned).
  void (*hwaccel_uninit)(AVCodecContext* s) = nullptr;
  int (*hwaccel_get_buffer)(AVCodecContext* s, AVFrame* frame, int flags) = nullptr;
  int (*hwaccel_retrieve_data)(AVCodecContext* s, AVFrame* frame) = nullptr;
  AVPixelFormat hwaccel_pix_fmt = AV_PIX_FMT_NONE;
  AVPixelFormat hwaccel_retrieved_pix_fmt = AV_PIX_FMT_NONE;
  lav::Owned<lav::BufferPtr> hw_frames_ctx;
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
  lav::Shared<TOutputContextPtr> ctx;  // shared with the join pseudo files
  lav::Shared<lav::DictPtr> opts;       // shared with the join pseudo files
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
  // The muxer knows the file by its own name all the same (its url).
  std::string part_name;
  // The muxer's own way of opening files, behind the one that sends a new
  // opening of the file's own name to part_name.
  decltype(AVFormatContext::io_open) default_io_open = nullptr;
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

// What a stream of a later join group takes over from its group-0 stream:
// every value, and a share of each holder (TOutputStream adds what every
// stream owns alone).
struct TOutputStreamCommon {
  int32_t file_index = 0;
  int32_t index = 0;
  int32_t source_index = 0;
  AVStream* st = nullptr;            // borrowed: owned by the file's ctx
  int32_t encoding_needed = 0;
  int32_t frame_number = 0;
  TInputStream* sync_ist = nullptr;  // borrowed from Finput_streams
  int64_t sync_opts = 0;
  int64_t first_pts = 0;
  int64_t last_mux_dts = 0;
  lav::Shared<lav::BsfPtr> bsf_ctx;  // the chain of bitstream filters before muxing
  lav::Shared<lav::EncoderContextPtr> enc_ctx;
  const AVCodec* enc = nullptr;      // the library's own description, never freed
  int64_t max_frames = INT64_MAX;
  int32_t last_dropped = 0;
  int32_t last_nb0_frames[3] = {0, 0, 0};
  void* hwaccel_ctx = nullptr;  // borrowed: the TInputStream whose hardware frames it encodes, or null
  AVRational frame_rate{0, 0};
  int32_t is_cfr = 0;
  int32_t force_fps = 0;
  int32_t top_field_first = 0;
  int32_t rotate_overridden = 0;
  AVRational frame_aspect_ratio{0, 0};
  std::vector<int64_t> forced_kf_pts;  // encoder time base, ascending
  int32_t forced_kf_index = 0;
  std::string forced_keyframes;
  double forced_keyframes_expr_const_values[5] = {0, 0, 0, 0, 0};
  std::vector<int32_t> audio_channels_map;
  std::string logfile_prefix;
  std::string logfile_name;          // the two-pass log of this stream; empty without -pass
  // Where a first pass writes that log until the run has finished (see
  // TPassLogPart); empty when it writes none or not under another name.
  std::string logfile_part;
  lav::Shared<TFilePtr> logfile;     // the pass log; closed (and checked) at the end of the run
  TOutputFilter* filter = nullptr;   // borrowed: owned by its graph
  std::string avfilter;
  std::string filters;
  std::string filters_script;
  lav::Shared<lav::DictPtr> encoder_opts;
  lav::Shared<lav::DictPtr> sws_dict;
  lav::Shared<lav::DictPtr> swr_opts;
  lav::Shared<lav::DictPtr> resample_opts;
  std::string apad;
  int32_t finished = 0;  // 1 encoder done, 2 muxer done
  int32_t unavailable = 0;
  int32_t stream_copy = 0;
  std::string attachment_filename;
  int32_t copy_initial_nonkeyframes = 0;
  int32_t copy_prior_start = -1;
  std::string disposition;
  int32_t keep_pix_fmt = 0;
  int64_t data_size = 0;
  int64_t packets_written = 0;
  int64_t frames_encoded = 0;
  int64_t samples_encoded = 0;
  int32_t quality = 0;
  int32_t pict_type = 0;
  int64_t error[4] = {0, 0, 0, 0};
  AVCodecID codec_id_bak = AV_CODEC_ID_NONE;
  lav::Shared<lav::DictPtr> opts_bak;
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

struct TOutputStream : TOutputStreamCommon {
  TOutputStream() = default;
  // A stream of a later join group: the values and shared holders of its
  // group-0 stream, and none of that stream's own objects.
  explicit TOutputStream(const TOutputStreamCommon& AGroup0Stream) : TOutputStreamCommon(AGroup0Stream) {}

  lav::Owned<lav::FramePtr> filtered_frame;
  lav::Owned<lav::FramePtr> last_frame;
  lav::Owned<lav::ExprPtr> forced_keyframes_pexpr;
  lav::Owned<lav::ParserPtr> parser;
};

struct TInputFilter {
  AVFilterContext* filter = nullptr;  // borrowed: owned by graph->graph
  TInputStream* ist = nullptr;        // borrowed from Finput_streams
  TFilterGraph* graph = nullptr;      // the graph that owns this record
  std::string name;
};

struct TOutputFilter {
  AVFilterContext* filter = nullptr;  // borrowed: owned by graph->graph
  TOutputStream* ost = nullptr;       // borrowed from Foutput_streams
  TFilterGraph* graph = nullptr;      // the graph that owns this record
  std::string name;
  lav::Owned<lav::FilterInOutPtr> out_tmp;  // held until the stream maps are processed
  AVMediaType type_ = AVMEDIA_TYPE_UNKNOWN;
};

struct TFilterGraph {
  int32_t index = 0;
  std::string graph_desc;
  // Join mode: the input whose streams this copy of a graph reads where the
  // graph it was copied from reads the first input's; -1 for any other graph.
  int32_t join_input = -1;
  lav::Owned<lav::FilterGraphPtr> graph;  // freed after its inputs and outputs (declared later)
  int32_t reconfiguration = 0;
  std::vector<std::unique_ptr<TInputFilter>> inputs;
  std::vector<std::unique_ptr<TOutputFilter>> outputs;

  int nb_inputs() const { return static_cast<int>(inputs.size()); }
  int nb_outputs() const { return static_cast<int>(outputs.size()); }
};

}  // namespace mevolt
