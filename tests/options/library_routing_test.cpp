/*
 * Checks how TFFOptions::opt_default sends one option name and value into the codec, format,
 * scaler or resampler dictionary, how values starting with + combine, and how a refusal leaves its
 * reason in LastOptionErrorText. It also checks CodecOptionsForStream and StreamInfoOptions, which
 * cut one shared codec dictionary down to what a stream's type and codec accept. Each opt_default
 * test calls init_opts first, because init_opts is what gives a fresh set of dictionaries.
 * TTwoStreams supplies a context whose stream 0 is video and stream 1 is audio. The last test
 * checks the DictPtr owner with InOut.
 */
#include <gtest/gtest.h>

#include "mevolt/options/ff_options.h"
#include "mevolt/runtime/errors.h"
#include "mevolt/runtime/text_routines.h"
#include "support/test_env.h"

namespace mevolt {
namespace {

// Indexes into the array built in ValueIn, so the order here must stay the same as the order of
// that array.
enum TDict { dCodec, dFormat, dSws, dSwr };

std::string ValueIn(const TFFOptions& AOpts, TDict ADict, const char* AKey) {
  const AVDictionary* d[] = {AOpts.CodecOpts(), AOpts.FormatOpts(), AOpts.SwsDict(), AOpts.SwrOpts()};
  return DictValueOr(d[ADict], AKey, "<none>");
}

TEST(OptionLibraryRouting, EachOptionLandsInItsLibrarysDictionary) {
  test::RequireLibraries();
  struct TCase {
    const char* opt;
    const char* arg;
    TDict dict;
    const char* key;
  } cases[] = {
      {"threads", "2", dCodec, "threads"},
      {"flags", "+global_header", dCodec, "flags"},
      {"crf", "23", dCodec, "crf"},                 // an encoder's private option
      {"b:v", "800k", dCodec, "b:v"},               // the specifier stays in the key
      {"astrict", "experimental", dCodec, "astrict"},  // found as "strict" without the "a"
      {"movflags", "+faststart", dFormat, "movflags"},  // a muxer's private option
      {"analyzeduration", "1000000", dFormat, "analyzeduration"},
      {"sws_flags", "lanczos", dSws, "sws_flags"},
      {"dither_method", "triangular", dSwr, "dither_method"},
  };
  // A fresh TFFOptions for each case keeps one option from showing up in a later case's dictionary
  // check.
  for (const TCase& c : cases) {
    TFFOptions opts;
    opts.init_opts();
    // opt_default returns 0 on success, and the option name is streamed into the failure text to
    // tell which case failed.
    EXPECT_EQ(opts.opt_default(c.opt, c.arg), 0) << c.opt;
    EXPECT_EQ(ValueIn(opts, c.dict, c.key), c.arg) << c.opt;
  }
}

TEST(OptionLibraryRouting, SharedNamesGoToCodecAndFormat) {
  test::RequireLibraries();
  TFFOptions opts;
  opts.init_opts();
  // strict is known to both the codec and the format option sets, and the value is stored in both
  // dictionaries.
  ASSERT_EQ(opts.opt_default("strict", "experimental"), 0);
  EXPECT_EQ(ValueIn(opts, dCodec, "strict"), "experimental");
  EXPECT_EQ(ValueIn(opts, dFormat, "strict"), "experimental");
}

TEST(OptionLibraryRouting, SignedFlagsAccumulate) {
  test::RequireLibraries();
  TFFOptions opts;
  opts.init_opts();
  // A value starting with + is appended to the stored one, so +global_header then +low_delay gives
  // +global_header+low_delay.
  ASSERT_EQ(opts.opt_default("flags", "+global_header"), 0);
  ASSERT_EQ(opts.opt_default("flags", "+low_delay"), 0);
  EXPECT_EQ(ValueIn(opts, dCodec, "flags"), "+global_header+low_delay");
  ASSERT_EQ(opts.opt_default("flags", "qscale"), 0);  // an unsigned value replaces
  EXPECT_EQ(ValueIn(opts, dCodec, "flags"), "qscale");
}

TEST(OptionLibraryRouting, RejectionsCarryTheirMessages) {
  test::RequireLibraries();
  TFFOptions opts;
  opts.init_opts();
  // A name no library knows gives AVERROR_OPTION_NOT_FOUND, while a known but refused name such as
  // srcw gives AVERROR(EINVAL) and leaves its reason in LastOptionErrorText.
  EXPECT_EQ(opts.opt_default("no_such_option_anywhere", "1"), AVERROR_OPTION_NOT_FOUND);
  EXPECT_EQ(opts.opt_default("srcw", "100"), AVERROR(EINVAL));
  EXPECT_EQ(opts.LastOptionErrorText,
            "Directly using swscale dimensions/format options is not supported, please use the -s or -pix_fmt options");
  EXPECT_LT(opts.opt_default("sws_flags", "no_such_flag"), 0);
  EXPECT_EQ(opts.LastOptionErrorText, "Error setting option \"sws_flags\"");
  EXPECT_EQ(ValueIn(opts, dSws, "sws_flags"), "<none>");
}

TEST(OptionLibraryRouting, InitOptsStartsFreshWithBicubicScaling) {
  test::RequireLibraries();
  TFFOptions opts;
  // Fsws_flags already holds SWS_BICUBIC on construction, before init_opts runs.
  EXPECT_EQ(opts.Fsws_flags, SWS_BICUBIC);
  opts.init_opts();
  opts.opt_default("threads", "4");
  // The second init_opts drops the threads set in between and leaves the scaler's flags entry at
  // bicubic.
  opts.init_opts();
  EXPECT_EQ(ValueIn(opts, dCodec, "threads"), "<none>");
  EXPECT_EQ(ValueIn(opts, dSws, "flags"), "bicubic");
}

TEST(OptionLibraryRouting, FetchSwsFlagsEvaluatesTheUsersFlags) {
  test::RequireLibraries();
  TFFOptions opts;
  opts.init_opts();
  // With no sws_flags given, FetchSwsFlags returns 0 and leaves Fsws_flags at SWS_BICUBIC.
  EXPECT_EQ(opts.FetchSwsFlags(), 0);
  EXPECT_EQ(opts.Fsws_flags, SWS_BICUBIC);
  ASSERT_EQ(opts.opt_default("sws_flags", "lanczos+accurate_rnd"), 0);
  EXPECT_EQ(opts.FetchSwsFlags(), 0);
  // The text lanczos+accurate_rnd is evaluated into the OR of the two SWS constants.
  EXPECT_EQ(opts.Fsws_flags, unsigned(SWS_LANCZOS | SWS_ACCURATE_RND));
}

// A context with one video and one audio stream, as an output or an input.
struct TTwoStreams {
  // Owned by this struct and freed in the destructor together with the streams added to it.
  AVFormatContext* ctx = nullptr;
  explicit TTwoStreams(bool AOutput) {
    // The output case gets a context for the matroska muxer, while the input case gets a bare
    // context.
    if (AOutput)
      lav::avformat_alloc_output_context2(&ctx, nullptr, "matroska", nullptr);
    else
      ctx = lav::avformat_alloc_context();
    AVStream* v = lav::avformat_new_stream(ctx, nullptr);
    v->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
    v->codecpar->codec_id = AV_CODEC_ID_H264;
    AVStream* a = lav::avformat_new_stream(ctx, nullptr);
    a->codecpar->codec_type = AVMEDIA_TYPE_AUDIO;
    a->codecpar->codec_id = AV_CODEC_ID_MP2;
  }
  ~TTwoStreams() { lav::avformat_free_context(ctx); }
};

TEST(OptionCodecOptionsForStream, KeepsWhatAppliesToTheStream) {
  test::RequireLibraries();
  AVDictionary* opts = nullptr;
  lav::av_dict_set(&opts, "b:v", "800k", 0);
  lav::av_dict_set(&opts, "b:a", "128k", 0);
  lav::av_dict_set(&opts, "threads", "2", 0);
  lav::av_dict_set(&opts, "astrict", "experimental", 0);

  TTwoStreams out(true);
  const AVCodec* mp2 = lav::avcodec_find_encoder(AV_CODEC_ID_MP2);
  // The video stream is given MPEG4 as codec id with no codec object, and the audio stream MP2
  // with the encoder found above.
  AVDictionary* video = CodecOptionsForStream(opts, AV_CODEC_ID_MPEG4, out.ctx, out.ctx->streams[0], nullptr);
  AVDictionary* audio = CodecOptionsForStream(opts, AV_CODEC_ID_MP2, out.ctx, out.ctx->streams[1], mp2);
  // b:v reaches the video dictionary under the plain key b, b:a reaches only the audio one, and
  // threads has no specifier, so it reaches both.
  EXPECT_EQ(DictValueOr(video, "b", "-"), "800k");
  EXPECT_EQ(DictValueOr(video, "threads", "-"), "2");
  EXPECT_EQ(DictValueOr(video, "strict", "-"), "-");
  EXPECT_EQ(DictValueOr(audio, "b", "-"), "128k");
  EXPECT_EQ(DictValueOr(audio, "strict", "-"), "experimental");  // the "a" prefix is stripped
  lav::av_dict_free(&video);
  lav::av_dict_free(&audio);

  // The specifier x is expected to make CodecOptionsForStream throw FFmpegException rather than
  // skip the entry.
  lav::av_dict_set(&opts, "b:x", "1", 0);
  EXPECT_THROW(CodecOptionsForStream(opts, AV_CODEC_ID_MP2, out.ctx, out.ctx->streams[1], mp2), FFmpegException);
  lav::av_dict_free(&opts);
}

TEST(OptionCodecOptionsForStream, StreamInfoOptionsGivesOneDictionaryPerStream) {
  test::RequireLibraries();
  AVDictionary* opts = nullptr;
  lav::av_dict_set(&opts, "threads", "3", 0);
  lav::av_dict_set(&opts, "ac", "2", 0);
  TTwoStreams in(false);
  // One dictionary comes back per stream of the context, each filtered for that stream: threads
  // reaches stream 0, and ac reaches only the audio stream 1.
  TStreamInfoOptions per_stream = StreamInfoOptions(in.ctx, opts);
  ASSERT_EQ(per_stream.size(), 2u);
  ASSERT_NE(per_stream.data(), nullptr);
  EXPECT_EQ(DictValueOr(per_stream[0], "threads", "-"), "3");
  EXPECT_EQ(DictValueOr(per_stream[1], "ac", "-"), "2");
  EXPECT_EQ(DictValueOr(per_stream[0], "ac", "-"), "-");

  AVFormatContext* empty = lav::avformat_alloc_context();
  // A context with no streams gives a list whose data() is null.
  EXPECT_EQ(StreamInfoOptions(empty, opts).data(), nullptr);
  lav::avformat_free_context(empty);
  lav::av_dict_free(&opts);
}

TEST(OptionLibraryRouting, ADictionaryOwnerKeepsWhatTheLibraryLeavesIt) {
  test::RequireLibraries();
  lav::DictPtr opts;
  // InOut hands the library the owner's slot, so the dictionary the library allocates on the first
  // set is taken over by opts.
  lav::av_dict_set(lav::InOut(opts), "threads", "2", 0);  // created by the library
  lav::av_dict_set(lav::InOut(opts), "b", "800k", 0);     // may be moved by the library
  ASSERT_NE(opts, nullptr);
  EXPECT_EQ(DictValueOr(opts.get(), "threads", "-"), "2");
  EXPECT_EQ(lav::av_dict_count(opts.get()), 2);
  // Setting a key to nullptr removes it, which brings the count from 2 to 1.
  lav::av_dict_set(lav::InOut(opts), "threads", nullptr, 0);
  EXPECT_EQ(lav::av_dict_count(opts.get()), 1);
  // Removing the last entry frees the dictionary: the owner must not free it again.
  lav::av_dict_set(lav::InOut(opts), "b", nullptr, 0);
  EXPECT_EQ(opts, nullptr);
}

}  // namespace
}  // namespace mevolt
