// The information records of the open file and its streams.
#include <cstdlib>

#include "mevolt/decoder/custom_decoder.h"
#include "mevolt/runtime/text_routines.h"

namespace mevolt {
namespace {

// Any type that is neither video nor audio is named "subtitle"; the word only fills error
// messages.
const char* TypeWord(AVMediaType AType) {
  switch (AType) {
    case AVMEDIA_TYPE_VIDEO: return "video";
    case AVMEDIA_TYPE_AUDIO: return "audio";
    default: return "subtitle";
  }
}

// A metadata value as a decimal integer; 0 when absent or not a number.
int32_t MetadataInt(const AVDictionary* ADict, const char* AKey) {
  // The whole value must be digits: "2004" gives 2004, while "2004-05-01" gives 0 because parsing
  // stops at the '-'.
  std::string text = DictValueOr(ADict, AKey, std::string());
  char* end = nullptr;
  long value = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || end == text.c_str() || *end != '\0') return 0;
  return static_cast<int32_t>(value);
}

std::string MetadataText(const AVDictionary* ADict, const char* AKey) {
  // With flags 0 the key is matched without regard to case and the first matching entry is taken.
  const AVDictionaryEntry* t = lav::av_dict_get(ADict, AKey, nullptr, 0);
  return t ? LibStringToText(t->value) : std::string();
}

std::string StreamLanguage(const AVStream* st) { return MetadataText(st->metadata, "language"); }

// A zero denominator would make every rescale divide by zero.
void RepairTimeBase(AVStream* st) {
  // Repairs in place, so every later user of the stream sees the fixed base. A base of 0/0 becomes
  // 0/1, and n/0 becomes n/n.
  if (st->time_base.den != 0) return;
  st->time_base.den = st->time_base.num != 0 ? st->time_base.num : 1;
}

// What the video and audio records have alike: the stream's language, codec,
// times and bit rate.
template <typename TInfo>
void FillStreamCommon(TInfo& AInfo, AVStream* st, bool ALongCodecName) {
  // Keeps the raw values in the stream's time base next to microsecond copies; a copy is set only
  // when the raw value is known. For example, a start of 900000 at 1/90000 gives 10000000. The
  // time base is repaired before any rescale.
  AInfo.Language = StreamLanguage(st);
  AInfo.CodecName = CodecNameText(st->codecpar, false, ALongCodecName);
  RepairTimeBase(st);
  AVRational us{1, AV_TIME_BASE};
  AInfo.StartTime = st->start_time;
  if (st->start_time != AV_NOPTS_VALUE) AInfo.StartTimeScaled = lav::av_rescale_q(st->start_time, st->time_base, us);
  AInfo.Duration = st->duration;
  if (st->duration != AV_NOPTS_VALUE) AInfo.DurationScaled = lav::av_rescale_q(st->duration, st->time_base, us);
  AInfo.BitRate = static_cast<int32_t>(st->codecpar->bit_rate);
}

}  // namespace

// Goes through StreamAt, so an index out of range reports an error and gives false.
bool TCustomDecoder::IsAudioStream(int32_t AStreamIndex) {
  AVStream* st = StreamAt(AStreamIndex);
  return st && st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO;
}

bool TCustomDecoder::IsVideoStream(int32_t AStreamIndex) {
  AVStream* st = StreamAt(AStreamIndex);
  return st && st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
}

bool TCustomDecoder::IsSubtitleStream(int32_t AStreamIndex) {
  AVStream* st = StreamAt(AStreamIndex);
  return st && st->codecpar->codec_type == AVMEDIA_TYPE_SUBTITLE;
}

// Null when no file is loaded or the index is outside 0 to nb_streams - 1; the second case is
// reported.
AVStream* TCustomDecoder::StreamAt(int32_t AStreamIndex) {
  if (!CheckFileLoaded()) return nullptr;
  if (AStreamIndex < 0 || AStreamIndex >= static_cast<int32_t>(FFileHandle->nb_streams)) {
    ReportErrorFmt(AV_LOG_ERROR, "stream index #%d is invalid.", AStreamIndex);
    return nullptr;
  }
  return FFileHandle->streams[AStreamIndex];
}

// A negative index picks the first stream of that type recorded for the file. An explicit index
// must name a stream of that type, or an error is reported and null returned. For example, index
// -1 for audio with FFirstAudioStreamIndex 2 gives stream 2.
AVStream* TCustomDecoder::StreamOfType(int32_t AStreamIndex, AVMediaType AType) {
  if (!CheckFileLoaded()) return nullptr;
  int32_t i = AStreamIndex;
  if (i < 0) {
    i = AType == AVMEDIA_TYPE_VIDEO ? FFirstVideoStreamIndex
        : AType == AVMEDIA_TYPE_AUDIO ? FFirstAudioStreamIndex
                                      : FFirstSubtitleStreamIndex;
    if (i < 0) {
      ReportErrorFmt(AV_LOG_ERROR, "no %s stream.", TypeWord(AType));
      return nullptr;
    }
  }
  AVStream* st = StreamAt(i);
  if (st && st->codecpar->codec_type != AType) {
    ReportErrorFmt(AV_LOG_ERROR, "stream #%d is not %s stream.", i, TypeWord(AType));
    return nullptr;
  }
  return st;
}

std::string TCustomDecoder::FileName() {
  if (!CheckFileLoaded()) return std::string();
  return FFileHandle->url ? LibStringToText(FFileHandle->url) : std::string();
}

// Empty when the input format or its name is absent.
std::string TCustomDecoder::FormatName() {
  if (!CheckFileLoaded()) return std::string();
  return FFileHandle->iformat && FFileHandle->iformat->name ? FFileHandle->iformat->name : "";
}

std::string TCustomDecoder::FormatLongName() {
  if (!CheckFileLoaded()) return std::string();
  return FFileHandle->iformat && FFileHandle->iformat->long_name ? FFileHandle->iformat->long_name : "";
}

TFileStreamInfo TCustomDecoder::FileStreamInfo() {
  TFileStreamInfo info;
  if (!CheckFileLoaded()) return info;
  const AVDictionary* m = FFileHandle->metadata;
  info.StartTime = FFileHandle->start_time;
  // Duration is -1 when the container gives none; StartTime stays raw and may be AV_NOPTS_VALUE.
  // Absent or non-numeric year and track give 0.
  info.Duration = FFileHandle->duration == AV_NOPTS_VALUE ? -1 : FFileHandle->duration;
  info.BitRate = static_cast<int32_t>(FFileHandle->bit_rate);
  info.Year = MetadataInt(m, "year");
  info.Track = MetadataInt(m, "track");
  info.Title = MetadataText(m, "title");
  info.Author = MetadataText(m, "author");
  info.Copyright = MetadataText(m, "copyright");
  info.Comment = MetadataText(m, "comment");
  info.Album = MetadataText(m, "album");
  info.Genre = MetadataText(m, "genre");
  return info;
}

TVideoStreamInfo TCustomDecoder::VideoStreamInfos(int32_t AStreamIndex) {
  TVideoStreamInfo info;
  AVStream* st = StreamOfType(AStreamIndex, AVMEDIA_TYPE_VIDEO);
  if (!st) return info;
  const AVCodecParameters* par = st->codecpar;
  FillStreamCommon(info, st, FGetLongCodecName);
  info.Height = par->height;
  info.Width = par->width;
  // The stream's own aspect ratio wins over the codec's when it is non-zero.
  info.SAR = st->sample_aspect_ratio.num != 0 ? st->sample_aspect_ratio : par->sample_aspect_ratio;
  if (info.SAR.den != 0) info.SampleAspectRatio = static_cast<float>(av_q2d(info.SAR));
  if (info.SAR.num != 0) {
    // DAR is width x SAR.num : height x SAR.den, reduced with terms up to 1048576. For example,
    // 720x576 with SAR 16/15 gives 11520:8640, which reduces to 4:3.
    lav::av_reduce(&info.DAR.num, &info.DAR.den, int64_t{par->width} * info.SAR.num,
                   int64_t{par->height} * info.SAR.den, 1024 * 1024);
    if (info.DAR.den != 0) info.DisplayAspectRatio = static_cast<float>(av_q2d(info.DAR));
  }
  info.PixFmt = par->format;
  // The average rate is used when both of its terms are non-zero; otherwise r_frame_rate.
  info.FrameRate = st->avg_frame_rate.num != 0 && st->avg_frame_rate.den != 0 ? st->avg_frame_rate : st->r_frame_rate;
  return info;
}

TAudioStreamInfo TCustomDecoder::AudioStreamInfos(int32_t AStreamIndex) {
  TAudioStreamInfo info;
  AVStream* st = StreamOfType(AStreamIndex, AVMEDIA_TYPE_AUDIO);
  if (!st) return info;
  const AVCodecParameters* par = st->codecpar;
  FillStreamCommon(info, st, FGetLongCodecName);
  info.Channels = par->ch_layout.nb_channels;
  info.SampleRate = par->sample_rate;
  info.SampleFormat = par->format;
  return info;
}

TSubtitleStreamInfo TCustomDecoder::SubtitleStreamInfos(int32_t AStreamIndex) {
  TSubtitleStreamInfo info;
  AVStream* st = StreamOfType(AStreamIndex, AVMEDIA_TYPE_SUBTITLE);
  if (!st) return info;
  info.Language = StreamLanguage(st);
  info.CodecName = CodecNameText(st->codecpar, false, FGetLongCodecName);
  const AVCodecDescriptor* desc = lav::avcodec_descriptor_get(st->codecpar->codec_id);
  // SubFormat is 0 for bitmap subtitles and 1 for text ones; a codec with neither property leaves
  // it as it was.
  if (desc && (desc->props & AV_CODEC_PROP_BITMAP_SUB))
    info.SubFormat = 0;
  else if (desc && (desc->props & AV_CODEC_PROP_TEXT_SUB))
    info.SubFormat = 1;
  return info;
}

}  // namespace mevolt
