/*
 * Text helpers for the runtime. They turn error codes into messages and file extensions into
 * still-image codecs. They write microsecond and time-base timestamps as clock text, and use the
 * current UTC offset for time-zone text and day-based date values. They also give names for codec
 * ids, media types and picture types. Library functions are reached through the lav table;
 * ErrorTextOf and LibLog first check that their entry is loaded. GetRotation takes a stream's
 * angle from its "rotate" tag, or from its display matrix when the tag gives nothing.
 */
#include "mevolt/runtime/text_routines.h"

#include <strings.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <ctime>

#include "mevolt/runtime/format.h"
#include "mevolt/runtime/logger.h"

namespace mevolt {

namespace {

// The C runtime's text of an error number, without touching shared buffers.
std::string SystemErrorText(int AErrno) {
  // Zero-filled, so the buffer holds a terminated text even if the call writes nothing into it.
  char buf[256] = {0};
  // The GNU form returns either buf or a static constant text.
  const char* text = strerror_r(AErrno, buf, sizeof(buf));
  // A null result becomes an empty text, which IsUnknownSystemError treats as unknown.
  return text ? text : "";
}

bool IsUnknownSystemError(const std::string& AText) {
  // rfind from position 0 tests only a prefix, so "Unknown error 999" matches and "Some Unknown
  // error" does not.
  return AText.empty() || AText.rfind("Unknown error", 0) == 0;
}

std::string ErrorTextOf(int ACode) {
  // Two codes have texts that join what the library and the C runtime say.
  if (ACode == AVERROR(EINVAL)) return "Invalid argument / Invalid data found when processing input";
  if (ACode == AVERROR(ENOMEM)) return "Not enough space / Out of memory";

  // When the library's error function is loaded, its text is used. Otherwise a negative code is
  // read as a negated C error number, the way AVERROR builds one: AVERROR(ENOENT) is -ENOENT, so
  // -ACode gives back ENOENT.
  if (lav::av_strerror) {
    char buf[AV_ERROR_MAX_STRING_SIZE * 2] = {0};
    // A nonzero return means the library has no text of its own for the code, so the generic text
    // below is used.
    if (lav::av_strerror(ACode, buf, sizeof(buf)) == 0) return buf;
  } else if (ACode < 0) {
    std::string text = SystemErrorText(-ACode);
    if (!IsUnknownSystemError(text)) return text;
  }
  // Reached, for example, for a positive code while the library is not loaded: ErrorTextOf(5) then
  // gives "Error number 5 occurred".
  return Format("Error number %d occurred", ACode);
}

// Pairs a lowercase extension, without its dot, with the codec of the pictures that carry it.
struct TImageExtension {
  const char* ext;
  AVCodecID id;
};

// Picture extensions that the still-image demuxer reads, in lookup order.
const TImageExtension kImageExtensions[] = {
    {"jpeg", AV_CODEC_ID_MJPEG},      {"jpg", AV_CODEC_ID_MJPEG},        {"jps", AV_CODEC_ID_MJPEG},
    {"mpo", AV_CODEC_ID_MJPEG},       {"ljpg", AV_CODEC_ID_LJPEG},       {"jls", AV_CODEC_ID_JPEGLS},
    {"png", AV_CODEC_ID_PNG},         {"pns", AV_CODEC_ID_PNG},          {"mng", AV_CODEC_ID_PNG},
    {"ppm", AV_CODEC_ID_PPM},         {"pnm", AV_CODEC_ID_PPM},          {"pgm", AV_CODEC_ID_PGM},
    {"pgmyuv", AV_CODEC_ID_PGMYUV},   {"pbm", AV_CODEC_ID_PBM},          {"pam", AV_CODEC_ID_PAM},
    {"pix", AV_CODEC_ID_BRENDER_PIX}, {"dds", AV_CODEC_ID_DDS},          {"mpg1-img", AV_CODEC_ID_MPEG1VIDEO},
    {"mpg2-img", AV_CODEC_ID_MPEG2VIDEO}, {"mpg4-img", AV_CODEC_ID_MPEG4}, {"ffv1-img", AV_CODEC_ID_FFV1},
    {"y", AV_CODEC_ID_RAWVIDEO},      {"raw", AV_CODEC_ID_RAWVIDEO},     {"bmp", AV_CODEC_ID_BMP},
    {"tga", AV_CODEC_ID_TARGA},       {"tiff", AV_CODEC_ID_TIFF},        {"tif", AV_CODEC_ID_TIFF},
    {"sgi", AV_CODEC_ID_SGI},         {"ptx", AV_CODEC_ID_PTX},          {"pcx", AV_CODEC_ID_PCX},
    {"pic", AV_CODEC_ID_QDRAW},       {"pct", AV_CODEC_ID_QDRAW},        {"pict", AV_CODEC_ID_QDRAW},
    {"sun", AV_CODEC_ID_SUNRAST},     {"ras", AV_CODEC_ID_SUNRAST},      {"rs", AV_CODEC_ID_SUNRAST},
    {"im1", AV_CODEC_ID_SUNRAST},     {"im8", AV_CODEC_ID_SUNRAST},      {"im24", AV_CODEC_ID_SUNRAST},
    {"im32", AV_CODEC_ID_SUNRAST},    {"sunras", AV_CODEC_ID_SUNRAST},   {"j2c", AV_CODEC_ID_JPEG2000},
    {"jp2", AV_CODEC_ID_JPEG2000},    {"jpc", AV_CODEC_ID_JPEG2000},     {"j2k", AV_CODEC_ID_JPEG2000},
    {"dpx", AV_CODEC_ID_DPX},         {"exr", AV_CODEC_ID_EXR},          {"yuv10", AV_CODEC_ID_V210X},
    {"webp", AV_CODEC_ID_WEBP},       {"xbm", AV_CODEC_ID_XBM},          {"xface", AV_CODEC_ID_XFACE},
    {"xwd", AV_CODEC_ID_XWD},
};

// Offset of local time from UTC in seconds, east positive.
long LocalUtcOffsetSeconds() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // localtime_r fills tm_gmtoff for the current moment, daylight saving included, so every caller
  // gets today's offset, not the offset at some other date.
  return local.tm_gmtoff;
}

// The printable ASCII range 32..126. It decides whether a codec tag can be shown as four
// characters.
bool IsPrintable(uint32_t c) { return c >= 32 && c <= 126; }

}  // namespace

std::string ErrorToText(const std::string& APrefix, int ACode) {
  std::string text = ErrorTextOf(ACode);
  // For example, the prefix "open" gives "open: " followed by the error text, and an empty prefix
  // gives the bare text.
  return APrefix.empty() ? text : APrefix + ": " + text;
}

AVCodecID GuessImageCodec(const std::string& AName) {
  // Only the last dot counts, so "clip.tar.jpg" looks up "jpg".
  size_t dot = AName.rfind('.');
  if (dot == std::string::npos) return AV_CODEC_ID_NONE;
  // A dot inside a folder name is not an extension.
  size_t slash = AName.find_last_of("/\\");
  // For example, in "/home/x.d/file" the dot is at 7 and the last slash at 9, so the name has no
  // extension.
  if (slash != std::string::npos && slash > dot) return AV_CODEC_ID_NONE;
  const char* ext = AName.c_str() + dot + 1;
  for (const TImageExtension& e : kImageExtensions)
    if (strcasecmp(ext, e.ext) == 0) return e.id;
  return AV_CODEC_ID_NONE;
}

// On this platform both the libraries and the file system use UTF-8, so names
// of pictures and of other files travel unchanged.
std::string FileNameToLib(const std::string& AName) {
  return AName;
}

std::string LibStringToText(const char* AText) {
  // A null library string becomes an empty text rather than being dereferenced.
  return AText ? std::string(AText) : std::string();
}

std::string MicrosecondsToText(int64_t AMicroseconds) {
  if (AMicroseconds == AV_NOPTS_VALUE) return "N/A";
  const char* sign = "";
  uint64_t us = static_cast<uint64_t>(AMicroseconds);
  // Negating in unsigned arithmetic gives the right magnitude even for the most negative value,
  // whose negation would overflow as a signed number.
  if (AMicroseconds < 0) {
    sign = "-";
    us = 0 - us;
  }
  // Adding 500 before truncating rounds half up. For example, 1,234,567 us becomes 1,235,067,
  // which gives 1 s and 235 ms, so "00:00:01.235".
  us += 500;  // nearest millisecond
  uint64_t secs = us / 1000000;
  uint64_t ms = (us % 1000000) / 1000;
  // Hours are not reduced to a day, so 90,000 s gives "25:00:00.000".
  uint64_t mins = secs / 60;
  secs %= 60;
  uint64_t hours = mins / 60;
  mins %= 60;
  return Format("%s%.2d:%.2d:%.2d.%.3d", sign, hours, mins, secs, ms);
}

std::string TimestampToText(int64_t ATimestamp, AVRational ATimeBase) {
  if (ATimestamp == AV_NOPTS_VALUE) return "N/A";
  // A timestamp already in the 1/AV_TIME_BASE base skips rescaling. For example, 90000 in a
  // 1/90000 base becomes 1000000 us.
  if (ATimeBase.num != 1 || ATimeBase.den != AV_TIME_BASE)
    ATimestamp = lav::av_rescale_q(ATimestamp, ATimeBase, AVRational{1, AV_TIME_BASE});
  return MicrosecondsToText(ATimestamp);
}

int64_t FrameDurationUs(AVRational ARate) {
  // A zero numerator or denominator would mean no usable rate, or a division by zero, so 25 frames
  // per second is assumed.
  if (ARate.num == 0 || ARate.den == 0) return 40000;
  // The rate is frames per second, so one frame lasts den/num seconds. Multiplying before dividing
  // keeps precision: 30000/1001 gives 1001000000/30000 = 33366 us.
  return int64_t(1000000) * ARate.den / ARate.num;
}

std::string TimeZoneText() {
  // Seconds become whole minutes. For example, 19800 s gives 330 minutes, written as "UTC+05:30".
  long offset_minutes = LocalUtcOffsetSeconds() / 60;
  if (offset_minutes == 0) return "UTC";
  const char* sign = offset_minutes > 0 ? "+" : "-";
  // The sign is written separately and the magnitude comes from labs, so -210 minutes becomes
  // "UTC-03:30".
  long a = std::labs(offset_minutes);
  return Format("%s%s%.2d:%.2d", "UTC", sign, a / 60, a % 60);
}

double LocalTimeOffset() {
  // Whole minutes divided by 1440 minutes per day. An offset of 60 minutes gives about 0.0417 of a
  // day.
  return static_cast<double>(LocalUtcOffsetSeconds() / 60) / 1440.0;
}

double UnixToLocalDateTime(int64_t ASeconds) {
  // Each 86400 seconds adds one day. Unix time 0 maps to 25569.0 plus the local offset.
  return static_cast<double>(ASeconds) / 86400.0 + 25569.0 + LocalTimeOffset();
}

std::string DictValueOr(const AVDictionary* ADict, const char* AKey, const std::string& ADefault) {
  // With flags 0 the key is matched ignoring case, and the first matching entry is used. A missing
  // key yields ADefault.
  const AVDictionaryEntry* e = lav::av_dict_get(ADict, AKey, nullptr, 0);
  return e ? std::string(e->value) : ADefault;
}

std::string CodecNameText(AVCodecID ACodecId, uint32_t ACodecTag, bool AEncoder, bool ALong) {
  // The fallbacks run in this order: the short name of a registered encoder or decoder, the
  // mpeg2ts special case, the codec descriptor's name, then the tag as characters or as hex.
  const AVCodec* codec = AEncoder ? lav::avcodec_find_encoder(ACodecId) : lav::avcodec_find_decoder(ACodecId);
  if (codec) {
    std::string name = codec->name;
    if (ALong && codec->long_name) {
      std::string long_name = codec->long_name;
      // The long name is added only when it has some character other than blanks and tabs, so a
      // blank long name leaves just the short name.
      if (long_name.find_first_not_of(" \t") != std::string::npos) name += Format("(%s)", long_name);
    }
    return name;
  }
  if (ACodecId == AV_CODEC_ID_MPEG2TS) return "mpeg2ts";
  if (ACodecId != AV_CODEC_ID_NONE) {
    const AVCodecDescriptor* desc = lav::avcodec_descriptor_get(ACodecId);
    if (desc && desc->name && *desc->name) return desc->name;
  }
  uint32_t b0 = ACodecTag & 0xFF, b1 = (ACodecTag >> 8) & 0xFF, b2 = (ACodecTag >> 16) & 0xFF,
           b3 = (ACodecTag >> 24) & 0xFF;
  // Only when all four bytes are printable is the tag shown as characters, lowest byte first as
  // MakeTag packs them, followed by its hex value.
  if (IsPrintable(b0) && IsPrintable(b1) && IsPrintable(b2) && IsPrintable(b3))
    return Format("%s%s%s%s / 0x%04X", std::string(1, char(b0)), std::string(1, char(b1)),
                  std::string(1, char(b2)), std::string(1, char(b3)), ACodecTag);
  // A tag with any unprintable byte is shown in hex only.
  return Format("0x%04x", ACodecTag);
}

std::string CodecNameText(const AVCodecParameters* APar, bool AEncoder, bool ALong) {
  return CodecNameText(APar->codec_id, APar->codec_tag, AEncoder, ALong);
}

std::string CodecNameText(const AVCodecContext* ACtx, bool AEncoder, bool ALong) {
  return CodecNameText(ACtx->codec_id, ACtx->codec_tag, AEncoder, ALong);
}

std::string FixedText(double AValue, int ADecimals) {
  char text[64];
  // to_chars writes the "C" form whatever the locale and adds no terminator, so the returned end
  // pointer bounds the text. For example, FixedText(1.5, 2) gives "1.50".
  const auto end = std::to_chars(text, text + sizeof(text), AValue, std::chars_format::fixed, ADecimals).ptr;
  return std::string(text, end);
}

std::string MediaTypeText(int AMediaType) {
  switch (AMediaType) {
    case AVMEDIA_TYPE_VIDEO: return "Video";
    case AVMEDIA_TYPE_AUDIO: return "Audio";
    case AVMEDIA_TYPE_DATA: return "Data";
    case AVMEDIA_TYPE_SUBTITLE: return "Subtitle";
    case AVMEDIA_TYPE_ATTACHMENT: return "Attachment";
    default: return "Unknown";
  }
}

std::string PictTypeText(int APictType) {
  switch (APictType) {
    case AV_PICTURE_TYPE_I: return "Intra";
    case AV_PICTURE_TYPE_P: return "Predicted";
    case AV_PICTURE_TYPE_B: return "Bi-dir predicted";
    case AV_PICTURE_TYPE_S: return "S(GMC)-VOP MPEG4";
    case AV_PICTURE_TYPE_SI: return "Switching Intra";
    case AV_PICTURE_TYPE_SP: return "Switching Predicted";
    case AV_PICTURE_TYPE_BI: return "BI type";
    default: return "Unknown";
  }
}

void LibLog(int ALevel, const std::string& AText) {
  // Passing the text through "%s" keeps any % inside the message from being read as a format
  // directive.
  if (lav::av_log) lav::av_log(nullptr, ALevel, "%s", AText.c_str());
}

double GetRotation(AVStream* st) {
  double theta = 0;
  const AVDictionaryEntry* tag = lav::av_dict_get(st->metadata, "rotate", nullptr, 0);
  // A tag of exactly "0" is ignored, so the display matrix can still supply the angle.
  if (tag && std::strcmp(tag->value, "0") != 0) {
    char* tail = nullptr;
    double v = lav::av_strtod(tag->value, &tail);
    // Only a tag that parses entirely as a number is used. "90deg" leaves theta at 0, and the
    // matrix is tried next.
    if (tail && *tail == '\0') theta = v;
  }
  if (theta == 0) {
    const uint8_t* matrix = lav::av_stream_get_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, nullptr);
    // av_display_rotation_get gives a counterclockwise angle, and the minus sign turns it
    // clockwise.
    if (matrix) theta = -lav::av_display_rotation_get(reinterpret_cast<const int32_t*>(matrix));
  }
  // Reduces the angle modulo 360, with a small tolerance near 360. -90 gives 270, 360 gives 0, and
  // 359.5 gives -0.5 rather than 359.5.
  theta -= 360 * std::floor(theta / 360 + 0.0025);
  // Warns when the angle is more than 2 degrees from a multiple of 90. 45 warns; 91 (1 degree off)
  // does not.
  if (std::fabs(theta - 90 * std::round(theta / 90)) > 2)
    GlobalLogger().Log(nullptr, llWarning, "Odd rotation angle: %f degrees; the picture may not be turned upright.",
                       theta);
  return theta;
}

}  // namespace mevolt
