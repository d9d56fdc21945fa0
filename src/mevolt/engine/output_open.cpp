// Opening the output file: the muxer context, the choice of streams (automatic
// or by -map), attachments, the option checks and the file itself. The
// metadata, chapter and program options are in output_metadata.cpp.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>

#include "mevolt/engine/engine_opt.h"
#include "mevolt/engine/open_helpers.h"
#include "mevolt/engine/output_opening.h"
#include "mevolt/runtime/errors.h"
#include "mevolt/runtime/logger.h"
#include "mevolt/runtime/text_routines.h"

namespace mevolt {

namespace {

constexpr const char* kNameTheFormatHint = "; name the container with -f (for example -f matroska)";
constexpr uint32_t kAPICTag = MakeTag('A', 'P', 'I', 'C');

// Whether the demuxer found the stream's parameters by decoding some of it.
bool HasProbedFrames(const AVStream* st) {
  const AVCodecParameters* par = st->codecpar;
  switch (par->codec_type) {
    case AVMEDIA_TYPE_VIDEO:
      return par->width > 0 && par->height > 0 && par->format != AV_PIX_FMT_NONE;
    case AVMEDIA_TYPE_AUDIO:
      return par->sample_rate > 0 && par->format != AV_SAMPLE_FMT_NONE;
    default:
      return false;
  }
}

bool TypeDisabled(const TFileOptionContext* o, AVMediaType AType) {
  return (AType == AVMEDIA_TYPE_VIDEO && o->vn) || (AType == AVMEDIA_TYPE_AUDIO && o->an) ||
         (AType == AVMEDIA_TYPE_SUBTITLE && o->sn) || (AType == AVMEDIA_TYPE_DATA && o->dn);
}

std::string WithoutFileProtocol(const std::string& AName) {
  // Only a leading "file:" is removed; "file:x.mkv" becomes "x.mkv" and any other name is returned
  // unchanged.
  return AName.compare(0, 5, "file:") == 0 ? AName.substr(5) : AName;
}

// Whether two names denote the same existing local file.
bool SameLocalFile(const std::string& AOutput, const std::string& AInput) {
  // One error code is shared by both filesystem calls, so a failure in either makes the result
  // false rather than throwing.
  std::error_code ec;
  // The "file:" prefix is dropped first, so "file:a.mp4" and "a.mp4" compare as the same path. An
  // output that does not exist yet never matches, because exists() is checked before equivalent().
  const std::filesystem::path out = std::filesystem::u8path(WithoutFileProtocol(AOutput));
  const std::filesystem::path in = std::filesystem::u8path(WithoutFileProtocol(AInput));
  return std::filesystem::exists(out, ec) && std::filesystem::equivalent(out, in, ec) && !ec;
}

}  // namespace

// Refuses an output that resolves to the same existing file as any opened input. The first match
// sets FLastErrMsg with that input's number, logs it and returns false; inputs whose context or
// url is null are skipped.
bool TCustomFFmpegOpt::RefuseInputAsOutput(const std::string& AFileName) {
  for (int i = 0; i < Fnb_input_files(); i++) {
    const AVFormatContext* ic = Finput_files[i]->ctx;
    if (ic && ic->url && SameLocalFile(AFileName, ic->url)) {
      FLastErrMsg =
          Format("Output file \"%s\" is the same file as input #%d; choose another output name.", AFileName, i);
      GlobalLogger().Log(FSender, llError, FLastErrMsg);
      return false;
    }
  }
  return true;
}

bool TCustomFFmpegOpt::ResolveDuration(TFileOptionContext* o) {
  // INT64_MAX marks an unset -t or -to. When both are set, -t wins and -to is cleared, with only a
  // warning.
  if (o->to != INT64_MAX && o->t != INT64_MAX) {
    o->to = INT64_MAX;
    GlobalLogger().Log(FSender, llWarning, "-t and -to cannot be used together; using -t.");
  } else if (o->to != INT64_MAX) {
    // An unset -ss counts as 0. For example, -ss 10s with -to 30s gives t = 20s, while -to 5s with
    // -ss 10s fails.
    const int64_t start = o->ss == AV_NOPTS_VALUE ? 0 : o->ss;
    if (o->to <= start) {
      FLastErrMsg = "-to value smaller than -ss; aborting.";
      return false;
    }
    o->t = o->to - start;
  }
  return true;
}

// ---- Automatic stream selection; AFirst..ALast are input stream indices ----

int TCustomFFmpegOpt::ChooseBestVideo(AVFormatContext* oc, int AFirst, int ALast) {
  // The muxer is asked about its default video codec once. When the answer equals the APIC tag,
  // only attached pictures can be chosen below.
  const int qcr = lav::avformat_query_codec(oc->oformat, oc->oformat->video_codec, 0);
  int64_t best = 0;
  int chosen = -1;
  for (int i = AFirst; i <= ALast; i++) {
    const AVStream* st = Finput_streams[i]->st;
    if (st->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) continue;
    const bool attached_pic = st->disposition & AV_DISPOSITION_ATTACHED_PIC;
    // The score is the pixel count plus a large bonus for probed parameters. For example, a probed
    // 1920x1080 stream scores 2073600 + 100000000, which beats an unprobed 3840x2160 stream at
    // 8294400.
    int64_t score = int64_t(st->codecpar->width) * st->codecpar->height + (HasProbedFrames(st) ? 100000000 : 0);
    // When the muxer gave no APIC answer, an attached picture scores 1, so any real video stream
    // with a size outranks cover art.
    if (qcr != static_cast<int>(kAPICTag) && attached_pic) score = 1;
    // Only a strictly higher score replaces the choice, so on a tie the earliest stream in the
    // range stays chosen.
    if (score <= best) continue;
    if (qcr == static_cast<int>(kAPICTag) && !attached_pic) continue;
    best = score;
    chosen = i;
  }
  return chosen;
}

int TCustomFFmpegOpt::ChooseBestAudio(int AFirst, int ALast) {
  int64_t best = 0;
  int chosen = -1;
  for (int i = AFirst; i <= ALast; i++) {
    const AVStream* st = Finput_streams[i]->st;
    if (st->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) continue;
    // The channel count plus the same probe bonus. A probed stereo stream (100000002) beats an
    // unprobed 5.1 stream (6); among equals the first one is kept.
    const int64_t score = st->codecpar->ch_layout.nb_channels + (HasProbedFrames(st) ? 100000000 : 0);
    if (score > best) {
      best = score;
      chosen = i;
    }
  }
  return chosen;
}

int TCustomFFmpegOpt::ChooseFirstSubtitle(TFileOptionContext* o, AVFormatContext* oc, int AFirst, int ALast) {
  std::string forced;
  // A subtitle codec given for this output (-scodec or -c:s) disables the compatibility test, and
  // the first subtitle stream in range is taken.
  MatchTypeOption(o, 's', forced);
  const AVCodec* def = lav::avcodec_find_encoder(oc->oformat->subtitle_codec);
  // With no encoder for the muxer's default subtitle codec and no codec forced, automatic subtitle
  // selection is skipped.
  if (!def && forced.empty()) return -1;
  const AVCodecDescriptor* out_desc = def ? lav::avcodec_descriptor_get(def->id) : nullptr;
  const int kSubProps = AV_CODEC_PROP_TEXT_SUB | AV_CODEC_PROP_BITMAP_SUB;
  const int out_props = out_desc ? (out_desc->props & kSubProps) : 0;
  for (int i = AFirst; i <= ALast; i++) {
    const AVStream* st = Finput_streams[i]->st;
    if (st->codecpar->codec_type != AVMEDIA_TYPE_SUBTITLE) continue;
    if (!forced.empty()) return i;
    const AVCodecDescriptor* in_desc = lav::avcodec_descriptor_get(st->codecpar->codec_id);
    const int in_props = in_desc ? (in_desc->props & kSubProps) : 0;
    // A stream is taken when input and output share the text or the bitmap kind. It is also taken
    // when both descriptors exist and either one is of neither kind.
    if ((in_props & out_props) || (in_desc && out_desc && (!in_props || !out_props))) return i;
  }
  return -1;
}

int TCustomFFmpegOpt::ChooseFirstData(AVFormatContext* oc, int AFirst, int ALast) {
  // Data streams are only copied when their codec id equals the one the muxer guesses for data; an
  // input data stream of any other id is never picked.
  const AVCodecID id = lav::av_guess_codec(oc->oformat, nullptr, oc->url, nullptr, AVMEDIA_TYPE_DATA);
  if (id == AV_CODEC_ID_NONE) return -1;
  for (int i = AFirst; i <= ALast; i++) {
    const AVStream* st = Finput_streams[i]->st;
    if (st->codecpar->codec_type == AVMEDIA_TYPE_DATA && st->codecpar->codec_id == id) return i;
  }
  return -1;
}

namespace {

bool FormatHasCodecFor(AVFormatContext* oc, AVMediaType AType) {
  return lav::av_guess_codec(oc->oformat, nullptr, oc->url, nullptr, AType) != AV_CODEC_ID_NONE;
}

}  // namespace

void TOutputOpening::Undo() {
  // Tears down in the order Register built things up. Graph outputs are unbound while the streams
  // still exist to compare against, then the streams from ost_index on are popped.
  if (registered) {
    TOutputFile& of = *e.Foutput_files.back();
    UnbindGraphOutputs(of.ost_index);
    while (e.Fnb_output_streams() > of.ost_index) e.Foutput_streams.pop_back();
    // The context is still the opening's own (freed below).
    of.ctx.release();
    e.Foutput_files.pop_back();
    registered = false;
  }
  // Runs even when Register never happened, for example when abort comes before it; oc is nulled
  // so a second Undo does nothing.
  if (oc) {
    CloseOutputIO(oc);
    lav::avformat_free_context(oc);
    oc = nullptr;
  }
}

// Every output pad of every filtergraph is compared with each stream from AFirstStream on; any
// matching pad has its pointer reset.
void TOutputOpening::UnbindGraphOutputs(int AFirstStream) {
  for (const auto& fg : e.Ffiltergraphs)
    for (const auto& ofilter : fg->outputs)
      for (int i = AFirstStream; i < e.Fnb_output_streams(); ++i)
        if (ofilter->ost == e.Foutput_streams[i].get()) ofilter->ost = nullptr;
}

// Appends the output file record; from here on Undo takes it out again.
void TOutputOpening::Register() {
  // Must run before any stream is created: NewOutputStream takes its file_index from the last
  // output file, and ost_index marks the first stream of this file.
  e.Foutput_files.push_back(std::make_unique<TOutputFile>());
  registered = true;
  of = e.Foutput_files.back().get();
  file_index = e.Fnb_output_files() - 1;
  of->ost_index = e.Fnb_output_streams();
  of->recording_time = o->t;
  of->start_time = o->ss;
  of->limit_filesize = o->fs;
  of->shortest = o->shortest;
  lav::av_dict_copy(lav::InOut(of->opts), o->group->format_opts, 0);
  of->ctx.reset(oc);
  // A -t limit also becomes the container's duration and is reported to the engine's
  // total-duration tracking.
  if (o->t != INT64_MAX) {
    oc->duration = o->t;
    e.UpdateTotalDuration(TCustomFFmpegOpt::TDurationEvent::OutputLimited, o->t);
  }
  // The muxer's interrupt callback is the engine's write callback.
  oc->interrupt_callback = e.FWriteCallback;
}

// Marks what needs encoding and decoding and makes the last checks; the
// file itself is created when the run starts.
void TOutputOpening::OpenFile() {
  for (int i = of->ost_index; i < e.Fnb_output_streams(); i++) {
    TOutputStream* ost = e.Foutput_streams[i].get();
    // Each stream that is not stream-copied is encoded, and its source input, if any, is then
    // flagged for decoding.
    ost->encoding_needed = !ost->stream_copy;
    if (ost->encoding_needed && ost->source_index >= 0) e.Finput_streams[ost->source_index]->decoding_needed |= 1;
  }

  // Muxers that need a number in the name reject a name without a frame-number pattern, aborting
  // with EINVAL.
  if ((oc->oformat->flags & AVFMT_NEEDNUMBER) && !lav::av_filename_number_test(oc->url))
    Abort(ErrorToText(name, AVERROR(EINVAL)));
  if (!(oc->oformat->flags & AVFMT_NOSTREAMS) && !e.Finput_stream_potentially_available)
    Abort("No input streams but output needs an input stream");

  // A custom I/O context from the engine replaces a file. Otherwise, unless the muxer writes no
  // file, opening is deferred via open_at_start after the -n overwrite check.
  if (AVIOContext* pb = e.OpenCustomIO(name, true)) {
    oc->pb = pb;
    oc->flags |= AVFMT_FLAG_CUSTOM_IO;
  } else if (!(oc->oformat->flags & AVFMT_NOFILE)) {
    // "-n": an existing file is kept as it is and the task fails.
    if (e.Fno_file_overwrite && !e.CheckOverwrite(name)) Abort(e.FLastErrMsg);
    of->open_at_start = true;
  }
  of->file_name = name;

  // Seconds become AV_TIME_BASE units, truncated: -muxpreload 0.5 gives 500000. A value of 0 sets
  // no "preload" option.
  if (o->muxpreload != 0.0f)
    lav::av_dict_set_int(lav::InOut(of->opts), "preload", static_cast<int64_t>(std::trunc(o->muxpreload * AV_TIME_BASE)), 0);
  // -muxdelay is converted the same way, so 0.7 gives max_delay 700000.
  oc->max_delay = static_cast<int>(std::trunc(o->muxdelay * AV_TIME_BASE));
}

void TOutputOpening::AutoSelect() {
  int first = 0;
  int last = e.Fnb_input_streams() - 1;
  // When joining, only the first input's streams are candidates. For example, ist_index 0 with 3
  // streams gives the range 0..2.
  if (joining && e.Fnb_input_files() > 0) last = e.Finput_files[0]->ist_index + e.Finput_files[0]->nb_streams - 1;

  // Video and audio are chosen only if the muxer can name a codec for that kind; subtitle and data
  // run their own checks inside their choosers.
  if (!o->vn && FormatHasCodecFor(oc, AVMEDIA_TYPE_VIDEO)) {
    int idx = e.ChooseBestVideo(oc, first, last);
    if (idx >= 0) e.NewVideoStream(o, oc, idx);
  }
  if (!o->an && FormatHasCodecFor(oc, AVMEDIA_TYPE_AUDIO)) {
    int idx = e.ChooseBestAudio(first, last);
    if (idx >= 0) e.NewAudioStream(o, oc, idx);
  }
  if (!o->sn) {
    int idx = e.ChooseFirstSubtitle(o, oc, first, last);
    if (idx >= 0) e.NewSubtitleStream(o, oc, idx);
  }
  if (!o->dn) {
    int idx = e.ChooseFirstData(oc, first, last);
    if (idx >= 0) e.NewDataStream(o, oc, idx);
  }
}

void TOutputOpening::MapStreams() {
  // Entries are handled in -map order, so output stream order follows the map list; disabled
  // (negative) entries are skipped.
  for (const TStreamMapEntry& m : o->map_list) {
    if (m.disabled) continue;
    // A labelled entry binds the named complex-graph output instead of an input stream; a label
    // not found is an abort.
    if (!m.linklabel.empty()) {
      TOutputFilter* ofilter = e.find_filtergraph_output(m.linklabel);
      if (!ofilter)
        Abort(Format("Output with label \"%s\" does not exist in any defined filter graph, or was already used elsewhere.",
                     m.linklabel));
      e.bind_filtergraph_output(ofilter, o, oc);
      continue;
    }
    // When joining, only maps of the first input file are taken.
    if (joining && m.file_index != 0) continue;
    // The file's first global stream index plus the stream's place within it gives the engine-wide
    // input stream index.
    const int source = e.Finput_files[m.file_index]->ist_index + m.stream_index;
    const AVMediaType type = e.Finput_streams[source]->st->codecpar->codec_type;
    if (TypeDisabled(o, type)) continue;
    if (type == AVMEDIA_TYPE_UNKNOWN && !e.Fcopy_unknown_streams) continue;
    // NewStreamOfType returns null for media types it has no case for; such a stream aborts unless
    // -ignore_unknown is set, and is then only logged.
    if (e.NewStreamOfType(o, oc, source, type)) continue;
    if (!e.Fignore_unknown_streams)
      Abort(Format("Cannot map stream #%d:%d - unsupported type.\r\nIf you want unsupported types ignored instead of "
                   "failing, please use the -ignore_unknown option\r\nIf you want them copied, please use -copy_unknown",
                   m.file_index, m.stream_index));
    GlobalLogger().Log(e.FSender, llWarning, "Cannot map stream #%d:%d - unsupported type.", m.file_index, m.stream_index);
  }
}

void TOutputOpening::AddAttachments() {
  for (const std::string& attach : o->attach_list) {
    AVIOContext* pb = nullptr;
    // The read timestamp is refreshed right before the open that passes FReadCallback.
    e.FLastRead = lav::av_gettime_relative();
    if (lav::avio_open2(&pb, FileNameToLib(attach).c_str(), AVIO_FLAG_READ, &e.FReadCallback, nullptr) < 0)
      Abort(Format("Could not open attachment file %s.", attach));
    // The reader is closed on every exit from this iteration, including the throws from Abort.
    std::unique_ptr<AVIOContext, void (*)(AVIOContext*)> closer(pb, [](AVIOContext* p) { lav::avio_closep(&p); });
    const int64_t len = lav::avio_size(pb);
    if (len <= 0) Abort(Format("Could not get size of the attachment %s.", attach));
    // Keeps len plus the zeroed padding within int, since both the read count and extradata_size
    // are int.
    if (len > INT_MAX - AV_INPUT_BUFFER_PADDING_SIZE) Abort(Format("Attachment %s too large to fit into memory.", attach));
    lav::AvMemPtr<uint8_t> data(static_cast<uint8_t*>(lav::av_mallocz(len + AV_INPUT_BUFFER_PADDING_SIZE)));
    if (!data) Abort(Format("Attachment %s too large to fit into memory.", attach));
    if (lav::avio_read(pb, data.get(), static_cast<int>(len)) != len)
      Abort(Format("Could not get size of the attachment %s.", attach));

    TOutputStream* ost = e.NewAttachmentStream(o, oc, -1);
    ost->stream_copy = 1;
    ost->attachment_filename = attach;
    ost->finished = 1;
    // Ownership of the buffer moves to the codec parameters, which hold the whole file as
    // extradata.
    ost->st->codecpar->extradata = data.release();
    ost->st->codecpar->extradata_size = static_cast<int>(len);

    // Only the part after the last '/' is kept when there is one, otherwise after the last '\'.
    // For example, "fonts/a.ttf" gives "a.ttf".
    const size_t slash = attach.find_last_of('/');
    const size_t backslash = attach.find_last_of('\\');
    std::string base = attach;
    if (slash != std::string::npos)
      base = attach.substr(slash + 1);
    else if (backslash != std::string::npos)
      base = attach.substr(backslash + 1);
    // AV_DICT_DONT_OVERWRITE keeps a filename that is already in the stream's metadata.
    lav::av_dict_set(&ost->st->metadata, "filename", base.c_str(), AV_DICT_DONT_OVERWRITE);
  }
}

void TOutputOpening::SetFlagsOfCopiedStreams() {
  // The first codec option whose key starts with "flags" is looked up, including specified keys
  // such as "flags:v".
  const AVDictionaryEntry* flags = lav::av_dict_get(o->group->codec_opts, "flags", nullptr, AV_DICT_IGNORE_SUFFIX);
  if (!flags) return;
  for (int i = of->ost_index; i < e.Fnb_output_streams(); i++) {
    TOutputStream* ost = e.Foutput_streams[i].get();
    // Only stream-copied and attachment streams are handled here; encoded streams get their flags
    // through their encoder options.
    if (!ost->stream_copy && ost->st->codecpar->codec_type != AVMEDIA_TYPE_ATTACHMENT) continue;
    // A key longer than "flags" carries a specifier after "flags:". For example, "flags:v" tests
    // "v", and a stream it does not match is left alone.
    if (std::strlen(flags->key) > 5 && check_stream_specifier(oc, ost->st, flags->key + 6) == 0) continue;
    if (lav::av_opt_set(ost->enc_ctx, "flags", flags->value, 0) < 0) Abort("failed to set flags");
  }
}

void TOutputOpening::CheckUnusedCodecOptions() {
  // The group's codec options without specifiers, minus every option some stream of this file
  // used. What remains was set but never applied.
  lav::DictPtr unused{StripSpecifiers(o->group->codec_opts)};
  for (int i = of->ost_index; i < e.Fnb_output_streams(); i++)
    TCustomFFmpegOpt::RemoveUsedOptions(lav::InOut(unused), e.Foutput_streams[i]->encoder_opts);
  const AVDictionaryEntry* t = nullptr;
  while ((t = lav::av_dict_get(unused.get(), "", t, AV_DICT_IGNORE_SUFFIX))) {
    const AVOption* option = FindCodecOption(t->key);
    // Keys that are not codec options, or that are also format options, are not reported here.
    if (!option || FindFormatOption(t->key)) continue;
    const char* help = option->help ? option->help : "";
    if (!(option->flags & AV_OPT_FLAG_ENCODING_PARAM))
      Abort(Format("Codec AVOption %s (%s) specified for output file #%d (%s) is not an encoding option.", t->key,
                   help, file_index, name));
    // gop_timecode is skipped without a warning, while any other unused encoding option is warned
    // about.
    if (std::strcmp(t->key, "gop_timecode") == 0) continue;
    GlobalLogger().Log(e.FSender, llWarning,
                       "Codec AVOption %s (%s) specified for output file #%d (%s) has not been used for any stream. "
                       "The most likely reason is either wrong type (e.g. a video option with no video streams) or "
                       "that it is a private option of some encoder which was not actually used for any stream.",
                       t->key, help, file_index, name);
  }
}

// Returns the new output file's index, or a negative value with FLastErrMsg set. Work after
// Register runs under try, so any failure removes everything this output added.
int TCustomFFmpegOpt::OpenOutputFile(TFileOptionContext* optctx, const std::string& AOptions, bool AJoin,
                                     const std::string& AFileName, const std::string& APresets) {
  // The libraries' lines while the file opens are the task's.
  TLibraryLogScope library_log(FSender);
  const std::string lib_name = FileNameToLib(AFileName);
  // A negative result from the option parser is returned unchanged.
  int ret = ParseOptions(optctx, AOptions, ofOutput, lib_name, "output file", APresets);
  if (ret < 0) return ret;
  TFileOptionContext* o = optctx;

  // Complex filter graphs (-filter_complex) learn their pads and bind their inputs.
  ret = probe_all_complex_filtergraphs();
  if (ret < 0) {
    FLastErrMsg = ErrorToText("Error initializing complex filters", ret);
    return ret;
  }

  // Joining is refused when an earlier output already joins, or when joining several inputs while
  // other output files exist.
  if (FJoinMode || (AJoin && Fnb_input_files() > 1 && Fnb_output_files() > 0)) {
    FLastErrMsg = "Cannot join more than one output file.";
    return -1;
  }

  if (!ResolveDuration(o) || !RefuseInputAsOutput(AFileName)) return -1;

  // Neither -f nor the name tells the container (a folder, "x.xyz", no
  // extension): said here once, with the way out.
  if (o->f.empty() && !lav::av_guess_format(nullptr, lib_name.c_str(), nullptr)) {
    FLastErrMsg = Format("Unable to find a suitable output format for '%s'", AFileName) + kNameTheFormatHint;
    return -1;
  }

  TOutputOpening op(*this, o, AFileName);
  op.joining = AJoin && Fnb_input_files() > 1;
  // An explicit -f wins; otherwise the muxer is guessed from the name. A null context counts as
  // failure even when ret is not negative.
  ret = lav::avformat_alloc_output_context2(&op.oc, nullptr, o->f.empty() ? nullptr : o->f.c_str(), lib_name.c_str());
  if (!op.oc) {
    FLastErrMsg = ErrorToText(AFileName, ret < 0 ? ret : AVERROR(EINVAL));
    return -1;
  }
  AVFormatContext* oc = op.oc;
  if (o->bitexact) oc->flags |= AVFMT_FLAG_BITEXACT;

  try {
    op.Register();

    // Unlabelled complex-graph outputs are bound before automatic or -map selection, so their
    // streams come first in the file.
    bind_unlabelled_filtergraph_outputs(o, oc);
    if (o->map_list.empty())
      op.AutoSelect();
    else
      op.MapStreams();
    op.AddAttachments();

    // An output with no stream is an abort unless the muxer allows none; the format is dumped
    // first to show what was built.
    if (!oc->nb_streams && !(oc->oformat->flags & AVFMT_NOSTREAMS)) {
      lav::av_dump_format(oc, op.file_index, oc->url, 1);
      op.Abort(Format("Output file #%d does not contain any stream", op.file_index));
    }
    op.SetFlagsOfCopiedStreams();
    op.CheckUnusedCodecOptions();
    // Runs after all streams exist, since it walks them to mark encoding and decoding.
    op.OpenFile();

    op.ApplyMetadataMaps();
    op.ApplyChapters();
    op.CopyAutomaticMetadata();
    op.AddPrograms();
    op.ApplyMetadataOptions();
    // Pending complex graphs are built last, once every output stream that could feed them has
    // been created.
    const int built = build_pending_filtergraphs();
    if (built < 0) op.Abort(ErrorToText("Error configuring complex filters", built));
  } catch (const TOutputAbort&) {
    op.Undo();
    return -1;
  } catch (...) {
    op.Undo();
    throw;
  }

  const int file_index = op.file_index;
  // The join setup runs only after a full successful open, and from then on further outputs are
  // refused.
  if (op.joining) {
    if (JoinSetup(o) < 0) return -1;
    FJoinMode = true;
  }
  return file_index;
}

}  // namespace mevolt
