/*
 * Tests text helpers: error codes become messages with an optional "prefix: " before them,
 * microsecond times and rescaled timestamps become signed HH:MM:SS.mmm, and time zone offsets
 * follow the process's TZ. Further cases cover still-image codecs guessed from extensions, long
 * Unicode file names round-tripping, codec, media and picture type names, a stream's rotation and
 * dictionary lookups with a fallback. Tests that call RequireLibraries need the media libraries
 * first. The time zone test changes TZ for the whole process, so it puts the old value back before
 * it ends.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "mevolt/runtime/text_routines.h"
#include "support/test_env.h"

namespace mevolt {
namespace {

TEST(OptionErrorText, NamesLibraryRuntimeAndUnknownCodes) {
  test::RequireLibraries();
  struct TCase {
    int code;
    const char* prefix;
    const char* text;
  } cases[] = {
      {AVERROR_OPTION_NOT_FOUND, "", "Option not found"},
      {AVERROR_EOF, "", "End of file"},
      {AVERROR_INVALIDDATA, "", "Invalid data found when processing input"},
      {AVERROR(ENOENT), "", "No such file or directory"},
      {AVERROR(ENOSPC), "", "No space left on device"},
      {AVERROR(EINVAL), "", "Invalid argument / Invalid data found when processing input"},
      {AVERROR(ENOMEM), "", "Not enough space / Out of memory"},
      {-123456789, "", "Error number -123456789 occurred"},
      {AVERROR(ENOENT), "in.avi", "in.avi: No such file or directory"},
      {-123456789, "check_stream_specifier", "check_stream_specifier: Error number -123456789 occurred"},
  };
  // An empty prefix gives the bare text. A code with no known text reads "Error number N
  // occurred".
  for (const TCase& c : cases) EXPECT_EQ(ErrorToText(c.prefix, c.code), c.text) << c.code;
}

// Halves round up: 1499 us is 1.499 ms, read as .001, while 1500 is read as .002. Negative times
// carry a leading "-", and AV_NOPTS_VALUE reads "N/A".
TEST(OptionTimeText, RoundsToTheNearestMillisecond) {
  struct TCase {
    int64_t us;
    const char* text;
  } cases[] = {
      {60000000, "00:01:00.000"},  // a one-minute stream reads as one minute
      {0, "00:00:00.000"},
      {1499, "00:00:00.001"},
      {1500, "00:00:00.002"},
      {999499, "00:00:00.999"},
      {999500, "00:00:01.000"},
      {3723004000, "01:02:03.004"},
      {-1500000, "-00:00:01.500"},
      {AV_NOPTS_VALUE, "N/A"},
  };
  for (const auto& c : cases) EXPECT_EQ(MicrosecondsToText(c.us), c.text) << c.us;
}

TEST(OptionTimeText, RescalesTimestampsAndFrameDurations) {
  test::RequireLibraries();
  // 768000 ticks of 1/12800 s are 60 s.
  EXPECT_EQ(TimestampToText(768000, AVRational{1, 12800}), "00:01:00.000");
  EXPECT_EQ(TimestampToText(2500, AVRational{1, 1000}), "00:00:02.500");
  EXPECT_EQ(TimestampToText(AV_NOPTS_VALUE, AVRational{1, 90000}), "N/A");
  // 1/25 s is 40000 us. 1001/30000 s is 33366.67 us, cut down to 33366. A zero numerator or
  // denominator falls back to the 25 fps duration.
  EXPECT_EQ(FrameDurationUs(AVRational{25, 1}), 40000);
  EXPECT_EQ(FrameDurationUs(AVRational{30000, 1001}), 33366);
  EXPECT_EQ(FrameDurationUs(AVRational{0, 1}), 40000);
  EXPECT_EQ(FrameDurationUs(AVRational{25, 0}), 40000);
}

// POSIX zone strings count west as positive; the text counts east as "+".
TEST(OptionTimeText, TimeZoneTextIsPlusEastOfUtc) {
  const char* old_tz = std::getenv("TZ");
  // The value is copied because setenv below may make the pointer from getenv stale.
  std::string saved = old_tz ? old_tz : "";
  struct TCase {
    const char* tz;
    const char* text;
    double days;
  } cases[] = {
      {"CST-8", "UTC+08:00", 8.0 / 24},
      {"IST-5:30", "UTC+05:30", 5.5 / 24},
      {"EST5", "UTC-05:00", -5.0 / 24},
      {"UTC0", "UTC", 0},
  };
  for (const auto& c : cases) {
    setenv("TZ", c.tz, 1);
    // tzset makes the new TZ take effect for the local-time functions before they are called.
    tzset();
    EXPECT_EQ(TimeZoneText(), c.text) << c.tz;
    // LocalTimeOffset is in days, so "IST-5:30" gives 5.5/24.
    EXPECT_DOUBLE_EQ(LocalTimeOffset(), c.days) << c.tz;
  }
  setenv("TZ", "CST-8", 1);
  tzset();
  // 1970-01-01 00:00 UTC is 08:00 local: day 25569 plus a third.
  EXPECT_DOUBLE_EQ(UnixToLocalDateTime(0), 25569.0 + 8.0 / 24);
  // Restores TZ, or unsets it if it was unset, so later tests see the same zone as before.
  if (old_tz)
    setenv("TZ", saved.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

TEST(OptionFileNames, StillImageExtensionsAreRecognised) {
  // Extensions match regardless of case.
  EXPECT_EQ(GuessImageCodec("/v/logo.PNG"), AV_CODEC_ID_PNG);
  EXPECT_EQ(GuessImageCodec("shot.jpg"), AV_CODEC_ID_MJPEG);
  EXPECT_EQ(GuessImageCodec("scan.tif"), AV_CODEC_ID_TIFF);
  EXPECT_EQ(GuessImageCodec("clip.mp4"), AV_CODEC_ID_NONE);
  EXPECT_EQ(GuessImageCodec("noextension"), AV_CODEC_ID_NONE);
  // Only the last path component's extension counts, so a folder named ".png" is ignored.
  EXPECT_EQ(GuessImageCodec("/dir.png/file"), AV_CODEC_ID_NONE);
}

TEST(OptionFileNames, LongNamesTravelWhole) {
  // Names are not cut at a fixed buffer size.
  std::string name = "/tmp/" + std::string(5000, 'a') + "/视频.mp4";
  EXPECT_EQ(FileNameToLib(name), name);
  // Converting to the library's form and back gives the same name, including 5000 characters and
  // UTF-8.
  EXPECT_EQ(LibStringToText(FileNameToLib(name).c_str()), name);
  EXPECT_EQ(FileNameToLib(""), "");
}

TEST(OptionTextRoutines, CodecMediaAndPictureNames) {
  test::RequireLibraries();
  EXPECT_EQ(CodecNameText(AV_CODEC_ID_PNG, 0, false, false), "png");
  EXPECT_EQ(CodecNameText(AV_CODEC_ID_PNG, 0, false, true), "png(PNG (Portable Network Graphics) image)");
  EXPECT_EQ(CodecNameText(AV_CODEC_ID_MPEG2TS, 0, false, false), "mpeg2ts");
  // MakeTag packs 'a' into the lowest byte, giving 0x64636261, shown with its four characters.
  EXPECT_EQ(CodecNameText(AV_CODEC_ID_NONE, MakeTag('a', 'b', 'c', 'd'), false, false), "abcd / 0x64636261");
  // 0x1F has no printable tag, so only four hex digits appear.
  EXPECT_EQ(CodecNameText(AV_CODEC_ID_NONE, 0x1F, false, false), "0x001f");
  EXPECT_EQ(MediaTypeText(AVMEDIA_TYPE_SUBTITLE), "Subtitle");
  EXPECT_EQ(MediaTypeText(99), "Unknown");
  EXPECT_EQ(PictTypeText(AV_PICTURE_TYPE_B), "Bi-dir predicted");
  EXPECT_EQ(PictTypeText(0), "Unknown");
}

TEST(OptionTextRoutines, RotationComesFromTheTagOrTheDisplayMatrix) {
  test::RequireLibraries();
  AVFormatContext* ctx = lav::avformat_alloc_context();
  AVStream* st = lav::avformat_new_stream(ctx, nullptr);
  // A new stream with no "rotate" tag and no display matrix gives 0.
  EXPECT_EQ(GetRotation(st), 0);
  lav::av_dict_set(&st->metadata, "rotate", "450", 0);
  // 450 is reduced modulo 360 to 90.
  EXPECT_EQ(GetRotation(st), 90);
  lav::av_dict_set(&st->metadata, "rotate", "90x", 0);  // not a number: the matrix decides
  // 9 * 4 bytes hold the 3x3 int32 display matrix.
  auto* matrix = reinterpret_cast<int32_t*>(lav::av_stream_new_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, 9 * 4));
  lav::av_display_rotation_set(matrix, 90);  // a clockwise quarter turn
  EXPECT_NEAR(GetRotation(st), 90, 1e-6);
  lav::av_display_rotation_set(matrix, -90);
  // The angle is kept in 0..360, so -90 reads as 270.
  EXPECT_NEAR(GetRotation(st), 270, 1e-6);
  // Frees the stream and its side data along with the context.
  lav::avformat_free_context(ctx);
}

TEST(OptionTextRoutines, DictValueOrFallsBack) {
  test::RequireLibraries();
  AVDictionary* d = nullptr;
  lav::av_dict_set(&d, "language", "eng", 0);
  EXPECT_EQ(DictValueOr(d, "language", "und"), "eng");
  EXPECT_EQ(DictValueOr(d, "title", "none"), "none");
  // A missing key and a null dictionary both give the fallback.
  EXPECT_EQ(DictValueOr(nullptr, "title", "none"), "none");
  lav::av_dict_free(&d);
}

}  // namespace
}  // namespace mevolt
