// The option record of one file being opened, and the per-stream value lists
// that options written with a stream specifier ("-c:v:0 libx264") fill.
#pragma once

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/avutil.h>
}

namespace mevolt {

struct TOptionGroup;

// One element of a per-stream list: the specifier written after the first ":"
// of the option key (empty when there was none: it matches every stream) and
// the value.
template <typename T>
struct TStreamSpecValue {
  std::string specifier;
  T u{};
};

template <typename T>
using TStreamSpecList = std::vector<TStreamSpecValue<T>>;

// One "-map".
struct TStreamMapEntry {
  int32_t disabled = 0;
  int32_t file_index = 0;
  int32_t stream_index = 0;
  int32_t sync_file_index = 0;
  int32_t sync_stream_index = 0;
  std::string linklabel;  // filter graph output label; empty for a stream map
  // What the map asked for, so that a joined output takes the same streams
  // from each input: the text after the file index ("a", "v:0", empty for
  // every stream) and which of the streams it matched this entry is.
  std::string specifier;
  int32_t match = 0;
};

// One "-map_channel"; -1 means "not given".
struct TChannelMapEntry {
  int32_t file_idx = -1;
  int32_t stream_idx = -1;
  int32_t channel_idx = -1;
  int32_t ofile_idx = -1;
  int32_t ostream_idx = -1;
};

// Filled by the option table while one input or output is parsed, read while
// that file is opened, released afterwards. Owned by the opening routine;
// touched only by the thread that opens the file. Field names of option-backed
// fields are the option names.
struct TFileOptionContext {
  TOptionGroup* group = nullptr;  // borrowed: the file group of the engine's parse context

  int64_t ss = AV_NOPTS_VALUE;     // microseconds
  int64_t sseof = AV_NOPTS_VALUE;  // microseconds
  int32_t seek_timestamp = 0;
  std::string f;
  TStreamSpecList<std::string> c_list;
  TStreamSpecList<int32_t> ac_list;
  TStreamSpecList<int32_t> ar_list;
  TStreamSpecList<std::string> r_list;
  TStreamSpecList<std::string> s_list;
  TStreamSpecList<std::string> pix_fmt_list;
  int64_t itsoffset = 0;  // microseconds
  int32_t stream_loop = 0;
  int32_t re = 0;
  int32_t accurate_seek = 1;
  int32_t thread_queue_size = 0;
  TStreamSpecList<double> itsscale_list;
  TStreamSpecList<std::string> dump_attachment_list;
  TStreamSpecList<std::string> hwaccel_list;
  TStreamSpecList<std::string> hwaccel_device_list;
  TStreamSpecList<std::string> hwaccel_output_format_list;
  TStreamSpecList<int32_t> autorotate_list;

  std::vector<TStreamMapEntry> map_list;
  std::vector<TChannelMapEntry> map_channel_list;
  int32_t global_metadata_set = 0;
  int32_t stream_metadata_set = 0;
  int32_t chapter_metadata_set = 0;
  // Copies of the attachment names: they must outlive the option text's tokens.
  std::vector<std::string> attach_list;
  int32_t map_chapters = INT_MAX;  // not set

  int64_t t = INT64_MAX;   // microseconds, no limit
  int64_t to = INT64_MAX;  // microseconds
  int64_t fs = INT64_MAX;  // bytes
  float muxpreload = 0.0f;
  float muxdelay = 0.7f;
  int32_t shortest = 0;
  int32_t bitexact = 0;  // -bitexact: the container and its codecs leave out what varies between builds
  int32_t vn = 0;
  int32_t an = 0;
  int32_t sn = 0;
  int32_t dn = 0;
  std::vector<int32_t> streamid_list;
  TStreamSpecList<std::string> metadata_list;
  TStreamSpecList<int64_t> frames_list;
  TStreamSpecList<std::string> bsf_list;
  TStreamSpecList<std::string> tag_list;
  TStreamSpecList<std::string> sample_fmt_list;
  TStreamSpecList<double> q_list;
  TStreamSpecList<std::string> force_key_frames_list;
  TStreamSpecList<int32_t> force_fps_list;
  TStreamSpecList<std::string> aspect_list;
  TStreamSpecList<std::string> rc_override_list;
  TStreamSpecList<std::string> intra_matrix_list;
  TStreamSpecList<std::string> inter_matrix_list;
  TStreamSpecList<std::string> chroma_intra_matrix_list;
  TStreamSpecList<int32_t> top_list;
  TStreamSpecList<std::string> map_metadata_list;
  TStreamSpecList<int32_t> copyinkf_list;
  TStreamSpecList<int32_t> copypriorss_list;
  TStreamSpecList<std::string> filter_list;
  TStreamSpecList<std::string> filter_script_list;
  TStreamSpecList<int32_t> reinit_filter_list;
  TStreamSpecList<int32_t> fix_sub_duration_list;
  TStreamSpecList<std::string> canvas_size_list;
  TStreamSpecList<int32_t> pass_list;
  TStreamSpecList<std::string> passlogfile_list;
  TStreamSpecList<int32_t> guess_layout_max_list;
  TStreamSpecList<std::string> apad_list;
  TStreamSpecList<std::string> discard_list;
  TStreamSpecList<std::string> disposition_list;
  TStreamSpecList<std::string> program_list;
};

}  // namespace mevolt
