// The engine's option vocabulary, the per-file option record and the lookup of
// per-stream values.
#include "mevolt/engine/engine_opt.h"
#include "mevolt/runtime/errors.h"
#include "mevolt/runtime/text_routines.h"

namespace mevolt {

// Fills FOptionTable on the first call only. Each row gives an option name, its flags, a target,
// help text and an argument name. The target is one of three things: a handler bound to this
// engine through H, a member of TFileOptionContext, or a field of the engine itself. After the
// table is filled, FOptionDef points at its first row, and the empty row at the end marks where
// the rows stop.
void TCustomFFmpegOpt::BuildOptionTable() {
  // FOptionDef is set only as the last step, so a non-null value means the table is already
  // complete. Returning here keeps the first table and the storage that FOptionDef points into.
  if (FOptionDef) return;
  using THandlerMethod = int (TCustomFFmpegOpt::*)(TFileOptionContext*, const std::string&, const std::string&);
  // Handlers are bound to this engine, so every engine has its own table.
  auto H = [this](THandlerMethod AMethod) -> TOptionTarget {
    // H turns a pointer to a member method into a TOptionHandler closure that captures this and
    // the method. Each handler therefore belongs to this one engine and is only usable while this
    // engine exists. Many rows share one method (for example "h", "?", "help" and "-help"), and
    // the handler tells them apart by the opt argument it is given.
    return TOptionHandler([this, AMethod](TFileOptionContext* optctx, const std::string& opt, const std::string& arg) {
      // Forwards the per-file record, the option name and the argument text unchanged, and returns
      // the method's int result to whoever runs the row.
      return (this->*AMethod)(optctx, opt, arg);
    });
  };

  // Rows are found by their first match; no name occurs twice.
  FOptionTable = {
{"L", ofExit, H(&TCustomFFmpegOpt::OptUnsupportedIgnored), "show license", nullptr},
      {"h", ofExit, H(&TCustomFFmpegOpt::OptProgramOnly), "show help", "topic"},
      {"?", ofExit, H(&TCustomFFmpegOpt::OptProgramOnly), "show help", "topic"},
      {"help", ofExit, H(&TCustomFFmpegOpt::OptProgramOnly), "show help", "topic"},
      {"-help", ofExit, H(&TCustomFFmpegOpt::OptProgramOnly), "show help", "topic"},
      {"version", ofExit, H(&TCustomFFmpegOpt::OptUnsupportedIgnored), "show version", nullptr},
      {"buildconf", ofExit, H(&TCustomFFmpegOpt::OptUnsupportedIgnored), "show build configuration", nullptr},
      {"formats", ofExit, H(&TCustomFFmpegOpt::OptUnsupportedIgnored), "show available formats", nullptr},
      {"devices", ofExit, H(&TCustomFFmpegOpt::OptUnsupportedIgnored), "show available devices", nullptr},
      {"codecs", ofExit, H(&TCustomFFmpegOpt::OptUnsupportedIgnored), "show available codecs", nullptr},
      {"decoders", ofExit, H(&TCustomFFmpegOpt::OptUnsupportedIgnored), "show available decoders", nullptr},
      {"encoders", ofExit, H(&TCustomFFmpegOpt::OptUnsupportedIgnored), "show available encoders", nullptr},
      {"bsfs", ofExit, H(&TCustomFFmpegOpt::OptUnsupportedIgnored), "show available bit stream filters", nullptr},
      {"protocols", ofExit, H(&TCustomFFmpegOpt::OptUnsupportedIgnored), "show available protocols", nullptr},
      {"filters", ofExit, H(&TCustomFFmpegOpt::OptUnsupportedIgnored), "show available filters", nullptr},
      {"pix_fmts", ofExit, H(&TCustomFFmpegOpt::OptUnsupportedIgnored), "show available pixel formats", nullptr},
      {"layouts", ofExit, H(&TCustomFFmpegOpt::OptUnsupportedIgnored), "show standard channel layouts", nullptr},
      {"sample_fmts", ofExit, H(&TCustomFFmpegOpt::OptUnsupportedIgnored), "show available audio sample formats", nullptr},
      {"colors", ofExit, H(&TCustomFFmpegOpt::OptUnsupportedIgnored), "show available color names", nullptr},
      {"loglevel", ofHasArg, H(&TCustomFFmpegOpt::SetLogLevelText), "set logging level", "loglevel"},
      {"v", ofHasArg, H(&TCustomFFmpegOpt::SetLogLevelText), "set logging level", "loglevel"},
      {"report", 0, H(&TCustomFFmpegOpt::OptUnsupported), "generate a report", nullptr},
      {"max_alloc", ofHasArg, H(&TCustomFFmpegOpt::OptMaxAlloc), "set maximum size of a single allocated block", "bytes"},
      {"cpuflags", ofHasArg, H(&TCustomFFmpegOpt::OptCpuFlags), "force specific cpu flags", "flags"},
      {"hide_banner", ofExpert, H(&TCustomFFmpegOpt::OptUnsupportedIgnored), "do not show program banner", "hide_banner"},
      {"f", ofHasArg | ofString | ofOffset | ofInput | ofOutput, &TFileOptionContext::f, "force format", "fmt"},
      {"y", ofBool, &Ffile_overwrite, "overwrite output files", nullptr},
      {"n", ofBool, &Fno_file_overwrite, "never overwrite output files", nullptr},
      {"ignore_unknown", ofBool, &Fignore_unknown_streams, "Ignore unknown stream types", nullptr},
      {"copy_unknown", ofBool | ofExpert, &Fcopy_unknown_streams, "Copy unknown stream types", nullptr},
      {"c", ofHasArg | ofString | ofSpec | ofInput | ofOutput, &TFileOptionContext::c_list, "codec name", "codec"},
      {"codec", ofHasArg | ofString | ofSpec | ofInput | ofOutput, &TFileOptionContext::c_list, "codec name", "codec"},
      {"pre", ofExit, H(&TCustomFFmpegOpt::OptUnsupported), "preset name", "preset"},
      {"map", ofHasArg | ofExpert | ofPerFile | ofOutput, H(&TCustomFFmpegOpt::OptMap), "set input stream mapping", "[-]input_file_id[:stream_specifier][,sync_file_id[:stream_specifier]]"},
      {"map_channel", ofHasArg | ofExpert | ofPerFile | ofOutput, H(&TCustomFFmpegOpt::OptMapChannel), "map an audio channel from one stream to another", "file.stream.channel[?][:syncfile.syncstream]"},
      {"map_metadata", ofHasArg | ofString | ofSpec | ofOutput, &TFileOptionContext::map_metadata_list, "set metadata information of outfile from infile", "outfile[,metadata]:infile[,metadata]"},
      {"map_chapters", ofHasArg | ofExpert | ofInt | ofOffset | ofOutput, &TFileOptionContext::map_chapters, "set chapters mapping", "input_file_index"},
      {"t", ofHasArg | ofOffset | ofTime | ofInput | ofOutput, &TFileOptionContext::t, "record or transcode \"duration\" seconds of audio/video", "duration"},
      {"t_microsecond", ofHasArg | ofInt64 | ofOffset | ofInput | ofOutput, &TFileOptionContext::t, "record or transcode \"duration\" seconds of audio/video", "duration"},
      {"to", ofHasArg | ofOffset | ofTime | ofOutput, &TFileOptionContext::to, "record or transcode stop time", "time_stop"},
      {"to_microsecond", ofHasArg | ofInt64 | ofOffset | ofOutput, &TFileOptionContext::to, "record or transcode stop time", "time_stop"},
      {"fs", ofHasArg | ofInt64 | ofOffset | ofOutput, &TFileOptionContext::fs, "set the limit file size in bytes", "limit_size"},
      {"ss", ofHasArg | ofOffset | ofTime | ofInput | ofOutput, &TFileOptionContext::ss, "set the start time offset", "time_off"},
      {"ss_microsecond", ofHasArg | ofInt64 | ofOffset | ofInput | ofOutput, &TFileOptionContext::ss, "set the start time offset", "time_off"},
      {"sseof", ofHasArg | ofOffset | ofTime | ofInput | ofOutput, &TFileOptionContext::sseof, "set the start time offset relative to EOF", "time_off"},
      {"seek_timestamp", ofHasArg | ofInt | ofOffset | ofInput, &TFileOptionContext::seek_timestamp, "enable/disable seeking by timestamp with -ss", nullptr},
      {"accurate_seek", ofBool | ofExpert | ofOffset | ofInput, &TFileOptionContext::accurate_seek, "enable/disable accurate seeking with -ss", nullptr},
      {"itsoffset", ofHasArg | ofExpert | ofOffset | ofTime | ofInput, &TFileOptionContext::itsoffset, "set the input ts offset", "time_off"},
      {"itsoffset_microsecond", ofHasArg | ofExpert | ofInt64 | ofOffset | ofInput, &TFileOptionContext::itsoffset, "set the input ts offset", "time_off"},
      {"itsscale", ofHasArg | ofExpert | ofSpec | ofDouble | ofInput, &TFileOptionContext::itsscale_list, "set the input ts scale", "scale"},
      {"timestamp", ofHasArg | ofPerFile | ofOutput, H(&TCustomFFmpegOpt::OptRecordingTimestamp), "set the recording timestamp (\"now\" to set the current time)", "time"},
      {"metadata", ofHasArg | ofString | ofSpec | ofOutput, &TFileOptionContext::metadata_list, "add metadata", "string=string"},
      {"program", ofHasArg | ofString | ofSpec | ofOutput, &TFileOptionContext::program_list, "add program with specified streams", "title=string:st=number..."},
      {"dframes", ofHasArg | ofExpert | ofPerFile | ofOutput, H(&TCustomFFmpegOpt::OptDataFrames), "set the number of data frames to output", "number"},
      {"benchmark", ofExit, H(&TCustomFFmpegOpt::OptUnsupported), "add timings for benchmarking", nullptr},
      {"benchmark_all", ofExit, H(&TCustomFFmpegOpt::OptUnsupported), "add timings for each task", nullptr},
      {"progress", ofHasArg | ofExpert, H(&TCustomFFmpegOpt::OptProgress), "write program-readable progress information", "url"},
      {"stdin", ofExit, H(&TCustomFFmpegOpt::OptUnsupported), "enable or disable interaction on standard input", nullptr},
      {"timelimit", ofExit, H(&TCustomFFmpegOpt::OptUnsupported), "set max runtime in seconds", "limit"},
      {"dump", ofBool | ofExpert, &Fdo_pkt_dump, "dump each input packet", nullptr},
      {"hex", ofBool | ofExpert, &Fdo_hex_dump, "when dumping packets, also dump the payload", nullptr},
      {"re", ofBool | ofExpert | ofOffset | ofInput, &TFileOptionContext::re, "read input at native frame rate", nullptr},
      {"target", ofHasArg | ofPerFile | ofOutput, H(&TCustomFFmpegOpt::OptTarget), "specify target file type (\"vcd\", \"svcd\", \"dvd\", \"dv\" or \"dv50\" with optional prefixes \"pal-\", \"ntsc-\" or \"film-\")", "type"},
      {"vsync", ofHasArg | ofExpert, H(&TCustomFFmpegOpt::OptVsync), "video sync method", nullptr},
      {"frame_drop_threshold", ofHasArg | ofExpert | ofFloat, &Fframe_drop_threshold, "frame drop threshold", nullptr},
      {"async", ofHasArg | ofExpert | ofInt, &Faudio_sync_method, "audio sync method", nullptr},
      {"adrift_threshold", ofHasArg | ofExpert | ofFloat, &Faudio_drift_threshold, "audio drift threshold", "threshold"},
      {"copyts", ofBool | ofExpert, &Fcopy_ts, "copy timestamps", nullptr},
      {"start_at_zero", ofBool | ofExpert, &Fstart_at_zero, "shift input timestamps to start at 0 when using copyts", nullptr},
      {"copytb", ofHasArg | ofExpert | ofInt, &Fcopy_tb, "copy input stream time base when stream copying", "mode"},
      {"shortest", ofBool | ofExpert | ofOffset | ofOutput, &TFileOptionContext::shortest, "finish encoding within shortest input", nullptr},
      {"apad", ofHasArg | ofString | ofSpec | ofOutput, &TFileOptionContext::apad_list, "audio pad", nullptr},
      {"dts_delta_threshold", ofHasArg | ofExpert | ofFloat, &Fdts_delta_threshold, "timestamp discontinuity delta threshold", "threshold"},
      {"dts_error_threshold", ofHasArg | ofExpert | ofFloat, &Fdts_error_threshold, "timestamp error delta threshold", "threshold"},
      {"xerror", ofBool | ofExpert, &Fexit_on_error, "exit on error", "error"},
      {"abort_on", ofHasArg | ofExpert, H(&TCustomFFmpegOpt::OptUnsupportedIgnored), "abort on the specified condition flags", "flags"},
      {"copyinkf", ofBool | ofExpert | ofSpec | ofOutput, &TFileOptionContext::copyinkf_list, "copy initial non-keyframes", nullptr},
      {"copypriorss", ofHasArg | ofExpert | ofInt | ofSpec | ofOutput, &TFileOptionContext::copypriorss_list, "copy or discard frames before start time", nullptr},
      {"frames", ofHasArg | ofInt64 | ofSpec | ofOutput, &TFileOptionContext::frames_list, "set the number of frames to output", "number"},
      {"tag", ofHasArg | ofExpert | ofString | ofSpec | ofInput | ofOutput, &TFileOptionContext::tag_list, "force codec tag/fourcc", "fourcc/tag"},
      {"q", ofHasArg | ofExpert | ofSpec | ofDouble | ofOutput, &TFileOptionContext::q_list, "use fixed quality scale (VBR)", "q"},
      {"qscale", ofHasArg | ofExpert | ofPerFile | ofOutput, H(&TCustomFFmpegOpt::OptQscale), "use fixed quality scale (VBR)", "q"},
      {"profile", ofHasArg | ofExpert | ofPerFile | ofOutput, H(&TCustomFFmpegOpt::OptProfile), "set profile", "profile"},
      {"filter", ofHasArg | ofString | ofSpec | ofOutput, &TFileOptionContext::filter_list, "set stream filtergraph", "filter_graph"},
      {"filter_script", ofHasArg | ofString | ofSpec | ofOutput, &TFileOptionContext::filter_script_list, "read stream filtergraph description from a file", "filename"},
      {"reinit_filter", ofHasArg | ofInt | ofSpec | ofInput, &TFileOptionContext::reinit_filter_list, "reinit filtergraph on input parameter changes", nullptr},
      {"filter_complex", ofHasArg | ofExpert, H(&TCustomFFmpegOpt::OptFilterComplex), "create a complex filtergraph", "graph_description"},
      {"lavfi", ofHasArg | ofExpert, H(&TCustomFFmpegOpt::OptFilterComplex), "create a complex filtergraph", "graph_description"},
      {"filter_complex_script", ofHasArg | ofExpert, H(&TCustomFFmpegOpt::OptFilterComplexScript), "read complex filtergraph description from a file", "filename"},
      {"stats", ofBool, &Fprint_stats, "print progress report during encoding", nullptr},
      {"filter_threads", ofHasArg | ofInt, &Ffilter_nbthreads, "number of non-complex filter threads", nullptr},
      {"auto_conversion_filters", ofBool | ofExpert, &Fauto_conversion_filters, "enable automatic conversion filters globally", nullptr},
      {"bitexact", ofBool | ofExpert | ofOffset | ofOutput | ofInput, &TFileOptionContext::bitexact, "bitexact mode", nullptr},
      {"attach", ofHasArg | ofExpert | ofPerFile | ofOutput, H(&TCustomFFmpegOpt::OptAttach), "add an attachment to the output file", "filename"},
      {"dump_attachment", ofHasArg | ofExpert | ofString | ofSpec | ofInput, &TFileOptionContext::dump_attachment_list, "extract an attachment into a file", "filename"},
      {"stream_loop", ofHasArg | ofExpert | ofInt | ofOffset | ofInput, &TFileOptionContext::stream_loop, "set number of times input stream shall be looped", "loop count"},
      {"debug_ts", ofBool | ofExpert, &Fdebug_ts, "print timestamp debugging info", nullptr},
      {"max_error_rate", ofHasArg | ofFloat, &Fmax_error_rate, "maximum error rate", "ratio of errors (0.0: no errors, 1.0: 100% errors) above which the conversion reports failure"},
      {"discard", ofHasArg | ofString | ofSpec | ofInput, &TFileOptionContext::discard_list, "discard", nullptr},
      {"disposition", ofHasArg | ofString | ofSpec | ofOutput, &TFileOptionContext::disposition_list, "disposition", nullptr},
      {"thread_queue_size", ofHasArg | ofExpert | ofInt | ofOffset | ofInput, &TFileOptionContext::thread_queue_size, "set the maximum number of queued packets from the demuxer", nullptr},
      {"vframes", ofHasArg | ofVideo | ofPerFile | ofOutput, H(&TCustomFFmpegOpt::OptVideoFrames), "set the number of video frames to output", "number"},
      {"r", ofHasArg | ofString | ofVideo | ofSpec | ofInput | ofOutput, &TFileOptionContext::r_list, "set frame rate (Hz value, fraction or abbreviation)", "rate"},
      {"s", ofHasArg | ofString | ofVideo | ofSubtitle | ofSpec | ofInput | ofOutput, &TFileOptionContext::s_list, "set frame size (WxH or abbreviation)", "size"},
      {"aspect", ofHasArg | ofString | ofVideo | ofSpec | ofOutput, &TFileOptionContext::aspect_list, "set aspect ratio (4:3, 16:9 or 1.3333, 1.7777)", "aspect"},
      {"pix_fmt", ofHasArg | ofExpert | ofString | ofVideo | ofSpec | ofInput | ofOutput, &TFileOptionContext::pix_fmt_list, "set pixel format", "format"},
      {"bits_per_raw_sample", ofHasArg | ofVideo | ofInt, &Fframe_bits_per_raw_sample, "set the number of bits per raw sample", "number"},
      {"intra", ofBool | ofExpert | ofVideo, &Fintra_only, "deprecated use -g 1", nullptr},
      {"vn", ofBool | ofVideo | ofOffset | ofInput | ofOutput, &TFileOptionContext::vn, "disable video", nullptr},
      {"rc_override", ofHasArg | ofExpert | ofString | ofVideo | ofSpec | ofOutput, &TFileOptionContext::rc_override_list, "rate control override for specific intervals", "override"},
      {"vcodec", ofHasArg | ofVideo | ofPerFile | ofInput | ofOutput, H(&TCustomFFmpegOpt::OptVideoCodec), "force video codec (\"copy\" to copy stream)", "codec"},
      {"sameq", ofExpert | ofVideo, H(&TCustomFFmpegOpt::OptSameQuant), "Removed", nullptr},
      {"same_quant", ofExpert | ofVideo, H(&TCustomFFmpegOpt::OptSameQuant), "Removed", nullptr},
      {"timecode", ofHasArg | ofVideo | ofPerFile | ofOutput, H(&TCustomFFmpegOpt::OptTimecode), "set initial TimeCode value.", "hh:mm:ss[:;.]ff"},
      {"pass", ofHasArg | ofVideo | ofInt | ofSpec | ofOutput, &TFileOptionContext::pass_list, "select the pass number (1 to 3)", "n"},
      {"passlogfile", ofHasArg | ofExpert | ofString | ofVideo | ofSpec | ofOutput, &TFileOptionContext::passlogfile_list, "select two pass log file name prefix", "prefix"},
      {"deinterlace", ofBool | ofExpert | ofVideo, &Fdo_deinterlace, "this option is deprecated, use the yadif filter instead", nullptr},
      {"psnr", ofBool | ofExpert | ofVideo, &Fdo_psnr, "calculate PSNR of compressed frames", nullptr},
      {"vstats", ofExpert | ofVideo, H(&TCustomFFmpegOpt::OptVstats), "dump video coding statistics to file", nullptr},
      {"vstats_file", ofHasArg | ofExpert | ofVideo, H(&TCustomFFmpegOpt::OptVstatsFile), "dump video coding statistics to file", "file"},
      {"vf", ofHasArg | ofVideo | ofPerFile | ofOutput, H(&TCustomFFmpegOpt::OptVideoFilters), "set video filters", "filter_graph"},
      {"intra_matrix", ofHasArg | ofExpert | ofString | ofVideo | ofSpec | ofOutput, &TFileOptionContext::intra_matrix_list, "specify intra matrix coeffs", "matrix"},
      {"inter_matrix", ofHasArg | ofExpert | ofString | ofVideo | ofSpec | ofOutput, &TFileOptionContext::inter_matrix_list, "specify inter matrix coeffs", "matrix"},
      {"chroma_intra_matrix", ofHasArg | ofExpert | ofString | ofVideo | ofSpec | ofOutput, &TFileOptionContext::chroma_intra_matrix_list, "specify intra matrix coeffs", "matrix"},
      {"top", ofHasArg | ofExpert | ofVideo | ofInt | ofSpec | ofInput | ofOutput, &TFileOptionContext::top_list, "top=1/bottom=0/auto=-1 field first", nullptr},
      {"vtag", ofHasArg | ofExpert | ofVideo | ofPerFile | ofOutput, H(&TCustomFFmpegOpt::OptOldToNew), "force video tag/fourcc", "fourcc/tag"},
      {"qphist", ofBool | ofExpert | ofVideo, &Fqp_hist, "show QP histogram", nullptr},
      {"force_fps", ofBool | ofExpert | ofVideo | ofSpec | ofOutput, &TFileOptionContext::force_fps_list, "force the selected framerate, disable the best supported framerate selection", nullptr},
      {"streamid", ofHasArg | ofExpert | ofVideo | ofPerFile | ofOutput, H(&TCustomFFmpegOpt::OptStreamId), "set the value of an outfile streamid", "streamIndex:value"},
      {"force_key_frames", ofHasArg | ofExpert | ofString | ofVideo | ofSpec | ofOutput, &TFileOptionContext::force_key_frames_list, "force key frames at specified timestamps", "timestamps"},
      {"ab", ofHasArg | ofAudio | ofPerFile | ofOutput, H(&TCustomFFmpegOpt::OptBitrate), "audio bitrate (please use -b:a)", "bitrate"},
      {"b", ofHasArg | ofVideo | ofPerFile | ofOutput, H(&TCustomFFmpegOpt::OptBitrate), "video bitrate (please use -b:v)", "bitrate"},
      {"hwaccel", ofHasArg | ofExpert | ofString | ofVideo | ofSpec | ofInput, &TFileOptionContext::hwaccel_list, "use HW accelerated decoding", "hwaccel name"},
      {"hwaccel_device", ofHasArg | ofExpert | ofString | ofVideo | ofSpec | ofInput, &TFileOptionContext::hwaccel_device_list, "select a device for HW acceleration", "devicename"},
      {"hwaccel_output_format", ofHasArg | ofExpert | ofString | ofVideo | ofSpec | ofInput, &TFileOptionContext::hwaccel_output_format_list, "select output format used with HW accelerated decoding", "format"},
      {"hwaccels", ofExit, H(&TCustomFFmpegOpt::OptUnsupported), "show available HW acceleration methods", nullptr},
      {"autorotate", ofHasArg | ofBool | ofExpert | ofSpec | ofInput, &TFileOptionContext::autorotate_list, "automatically insert correct rotate filters", nullptr},
      {"aframes", ofHasArg | ofAudio | ofPerFile | ofOutput, H(&TCustomFFmpegOpt::OptAudioFrames), "set the number of audio frames to output", "number"},
      {"aq", ofHasArg | ofAudio | ofPerFile | ofOutput, H(&TCustomFFmpegOpt::OptAudioQuality), "set audio quality (codec-specific)", "quality"},
      {"ar", ofHasArg | ofAudio | ofInt | ofSpec | ofInput | ofOutput, &TFileOptionContext::ar_list, "set audio sampling rate (in Hz)", "rate"},
      {"ac", ofHasArg | ofAudio | ofInt | ofSpec | ofInput | ofOutput, &TFileOptionContext::ac_list, "set number of audio channels", "channels"},
      {"an", ofBool | ofAudio | ofOffset | ofInput | ofOutput, &TFileOptionContext::an, "disable audio", nullptr},
      {"acodec", ofHasArg | ofAudio | ofPerFile | ofInput | ofOutput, H(&TCustomFFmpegOpt::OptAudioCodec), "force audio codec (\"copy\" to copy stream)", "codec"},
      {"atag", ofHasArg | ofExpert | ofAudio | ofPerFile | ofOutput, H(&TCustomFFmpegOpt::OptOldToNew), "force audio tag/fourcc", "fourcc/tag"},
      {"vol", ofHasArg | ofAudio | ofInt, &Faudio_volume, "change audio volume (256=normal)", "volume"},
      {"sample_fmt", ofHasArg | ofExpert | ofString | ofAudio | ofSpec | ofInput | ofOutput, &TFileOptionContext::sample_fmt_list, "set sample format", "format"},
      {"channel_layout", ofHasArg | ofExpert | ofAudio | ofPerFile | ofInput | ofOutput, H(&TCustomFFmpegOpt::OptChannelLayout), "set channel layout", "layout"},
      {"af", ofHasArg | ofAudio | ofPerFile | ofOutput, H(&TCustomFFmpegOpt::OptAudioFilters), "set audio filters", "filter_graph"},
      {"guess_layout_max", ofHasArg | ofExpert | ofAudio | ofInt | ofSpec | ofInput, &TFileOptionContext::guess_layout_max_list, "set the maximum number of channels to try to guess the channel layout", nullptr},
      {"sn", ofBool | ofSubtitle | ofOffset | ofInput | ofOutput, &TFileOptionContext::sn, "disable subtitle", nullptr},
      {"scodec", ofHasArg | ofSubtitle | ofPerFile | ofInput | ofOutput, H(&TCustomFFmpegOpt::OptSubtitleCodec), "force subtitle codec (\"copy\" to copy stream)", "codec"},
      {"stag", ofHasArg | ofExpert | ofSubtitle | ofPerFile | ofOutput, H(&TCustomFFmpegOpt::OptOldToNew), "force subtitle tag/fourcc", "fourcc/tag"},
      {"fix_sub_duration", ofBool | ofExpert | ofSubtitle | ofSpec | ofInput, &TFileOptionContext::fix_sub_duration_list, "fix subtitles duration", nullptr},
      {"canvas_size", ofHasArg | ofString | ofSubtitle | ofSpec | ofInput, &TFileOptionContext::canvas_size_list, "set canvas size (WxH or abbreviation)", "size"},
      {"vc", ofHasArg | ofExpert | ofVideo, H(&TCustomFFmpegOpt::OptVideoChannel), "deprecated, use -channel", "channel"},
      {"tvstd", ofHasArg | ofExpert | ofVideo, H(&TCustomFFmpegOpt::OptVideoStandard), "deprecated, use -standard", "standard"},
      {"isync", ofBool | ofExpert, &Finput_sync, "this option is deprecated and does nothing", nullptr},
      {"muxdelay", ofHasArg | ofExpert | ofFloat | ofOffset | ofOutput, &TFileOptionContext::muxdelay, "set the maximum demux-decode delay", "seconds"},
      {"muxpreload", ofHasArg | ofExpert | ofFloat | ofOffset | ofOutput, &TFileOptionContext::muxpreload, "set the initial demux-decode delay", "seconds"},
      {"override_ffserver", ofBool | ofExpert | ofOutput, &Foverride_ffserver, "override the options of the streaming server", nullptr},
      {"sdp_file", ofHasArg | ofExpert | ofOutput, H(&TCustomFFmpegOpt::OptSdpFile), "write the SDP description to a file", "file"},
      {"bsf", ofHasArg | ofExpert | ofString | ofSpec | ofOutput, &TFileOptionContext::bsf_list, "A comma-separated list of bitstream filters", "bitstream_filters"},
      {"absf", ofHasArg | ofExpert | ofAudio | ofPerFile | ofOutput, H(&TCustomFFmpegOpt::OptOldToNew), "deprecated", "audio bitstream_filters"},
      {"vbsf", ofHasArg | ofExpert | ofVideo | ofPerFile | ofOutput, H(&TCustomFFmpegOpt::OptOldToNew), "deprecated", "video bitstream_filters"},
      {"apre", ofHasArg | ofExpert | ofAudio | ofPerFile | ofOutput, H(&TCustomFFmpegOpt::OptPreset), "set the audio options to the indicated preset", "preset"},
      {"vpre", ofHasArg | ofExpert | ofVideo | ofPerFile | ofOutput, H(&TCustomFFmpegOpt::OptPreset), "set the video options to the indicated preset", "preset"},
      {"spre", ofHasArg | ofExpert | ofSubtitle | ofPerFile | ofOutput, H(&TCustomFFmpegOpt::OptPreset), "set the subtitle options to the indicated preset", "preset"},
      {"fpre", ofHasArg | ofExpert | ofPerFile | ofOutput, H(&TCustomFFmpegOpt::OptPreset), "set options from indicated preset file", "filename"},
      {"dcodec", ofHasArg | ofExpert | ofData | ofPerFile | ofInput | ofOutput, H(&TCustomFFmpegOpt::OptDataCodec), "force data codec (\"copy\" to copy stream)", "codec"},
      {"dn", ofBool | ofVideo | ofOffset | ofInput | ofOutput, &TFileOptionContext::dn, "disable data", nullptr},
      {"VideoHookBitsPixel", ofHasArg | ofExpert | ofVideo, H(&TCustomFFmpegOpt::OptVideoHookBitsPixel), "VideoHookBitsPixel", "bpp"},
      // These write the file's start and length, so they belong to the file group.
      {"TimeStart", ofHasArg | ofExpert | ofPerFile | ofInput | ofOutput, H(&TCustomFFmpegOpt::OptTimeStart), "TimeStart", nullptr},
      {"timestart", ofHasArg | ofExpert | ofPerFile | ofInput | ofOutput, H(&TCustomFFmpegOpt::OptTimeStart), "timestart", nullptr},
      {"TimeLength", ofHasArg | ofExpert | ofPerFile | ofInput | ofOutput, H(&TCustomFFmpegOpt::OptTimeLength), "TimeLength", nullptr},
      {"timelength", ofHasArg | ofExpert | ofPerFile | ofInput | ofOutput, H(&TCustomFFmpegOpt::OptTimeLength), "timelength", nullptr},
      {"AudioInputHook", ofExit, H(&TCustomFFmpegOpt::OptTaskField), "AudioInputHook", nullptr},
      {"AudioOutputHook", ofExit, H(&TCustomFFmpegOpt::OptTaskField), "AudioOutputHook", nullptr},
      {"VideoInputHook", ofExit, H(&TCustomFFmpegOpt::OptTaskField), "VideoInputHook", nullptr},
      {"VideoOutputHook", ofExit, H(&TCustomFFmpegOpt::OptTaskField), "VideoOutputHook", nullptr},
      {"FrameInputHook", ofExit, H(&TCustomFFmpegOpt::OptTaskField), "FrameInputHook", nullptr},
      {"FrameOutputHook", ofExit, H(&TCustomFFmpegOpt::OptTaskField), "FrameOutputHook", nullptr},
      {"Join", ofExit, H(&TCustomFFmpegOpt::OptTaskField), "Join", nullptr},
      {},  // end of the table
  };
  // FOptionDef points into FOptionTable's own buffer, so it stays valid only while the vector is
  // not reassigned or resized. The guard at the top is what prevents a later call from rebuilding
  // the vector.
  FOptionDef = FOptionTable.data();
}

// Prepares a per-file record before the options of one input or output are parsed. It resets the
// record to its defaults, initialises the shared parse context in FOptions, and then attaches the
// record to that context's file option group. ReleaseFileOptions undoes both steps.
void TCustomFFmpegOpt::InitFileOptions(TFileOptionContext* optctx) {
  *optctx = TFileOptionContext{};
  // Initialises the parse context that is shared through FOptions, not one owned by this record.
  // Each call should therefore be paired with the uninit_parse_context call in ReleaseFileOptions.
  FOptions.init_parse_context();
  // group is assigned after the reset two lines above. Assigning it before the reset would let the
  // reset clear it again, leaving the record detached from FOptions.Foctx.file_opts.
  optctx->group = &FOptions.Foctx.file_opts;
}

// Counterpart of InitFileOptions. It clears the record first, then shuts down the shared parse
// context. It leaves the record in the same default state that InitFileOptions starts from.
void TCustomFFmpegOpt::ReleaseFileOptions(TFileOptionContext* optctx) {
  // The record owns its lists and texts; resetting it releases them.
  *optctx = TFileOptionContext{};
  // Pairs with the init_parse_context call made in InitFileOptions.
  FOptions.uninit_parse_context();
}

// Resolves one per-stream option for stream st of context s by walking AList in order. Every entry
// whose specifier matches st overwrites AValue, so the last matching entry wins. If nothing
// matches, AValue keeps the value the caller put in it, which lets the caller pre-load a default.
// Example: the list [("v","fast"), ("v:0","slow")] gives "slow" for video stream 0 and "fast" for
// video stream 1. A specifier that check_stream_specifier rejects is passed to RaiseEngineError
// and is never treated as a non-match.
template <typename T>
void TCustomFFmpegOpt::MatchStreamOption(TFileOptionContext* optctx, const TStreamSpecList<T>& AList,
                                         AVFormatContext* s, AVStream* st, T& AValue) {
  // Entries are visited in the order they were stored. That order is what makes a later, more
  // specific entry override an earlier, broader one.
  for (const TStreamSpecValue<T>& e : AList) {
    // As this code reads the result: a positive value means the specifier matches st, zero means
    // it does not, and a negative value is an error code.
    int ret = check_stream_specifier(s, st, e.specifier.c_str());
    // Only a match assigns, so a zero result leaves AValue as it was.
    if (ret > 0)
      AValue = e.u;
    else if (ret < 0)
      RaiseEngineError(ErrorToText("check_stream_specifier", ret));
  }
}

// The template body is defined only in this file, so these explicit instantiations are the only
// element types other files can call it with. A TStreamSpecList of any other type would compile
// against the declaration but fail to link.
template void TCustomFFmpegOpt::MatchStreamOption<int32_t>(TFileOptionContext*, const TStreamSpecList<int32_t>&,
                                                           AVFormatContext*, AVStream*, int32_t&);
// 64-bit instance, for lists of int64_t values such as frames_list.
template void TCustomFFmpegOpt::MatchStreamOption<int64_t>(TFileOptionContext*, const TStreamSpecList<int64_t>&,
                                                           AVFormatContext*, AVStream*, int64_t&);
// Instance for double lists such as itsscale_list and q_list.
template void TCustomFFmpegOpt::MatchStreamOption<double>(TFileOptionContext*, const TStreamSpecList<double>&,
                                                          AVFormatContext*, AVStream*, double&);
// Instance for text lists such as codec names, filters and tags.
template void TCustomFFmpegOpt::MatchStreamOption<std::string>(TFileOptionContext*,
                                                               const TStreamSpecList<std::string>&,
                                                               AVFormatContext*, AVStream*, std::string&);

// Picks a codec name from c_list by media-type letter. Unlike MatchStreamOption, it does not
// evaluate stream specifiers: it only accepts an entry whose specifier is exactly that one letter.
// With 'v', an entry specified as "v" matches, but "v:0" and an empty specifier do not. The last
// exact match wins, and without one AValue is left unchanged.
void TCustomFFmpegOpt::MatchTypeOption(TFileOptionContext* optctx, char ATypeLetter, std::string& AValue) {
  // Builds a one-character string so that the comparison below is a whole-string equality, not a
  // prefix test.
  const std::string letter(1, ATypeLetter);
  // Each exact match overwrites AValue, so a later "-c:v" entry replaces an earlier one.
  for (const TStreamSpecValue<std::string>& e : optctx->c_list)
    if (e.specifier == letter) AValue = e.u;
}

}  // namespace mevolt
