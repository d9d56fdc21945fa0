// Per-stream values: the last element whose specifier matches the stream wins.
#include "option_test_support.h"

#include "mevolt/runtime/errors.h"

namespace mevolt::test {
namespace {

// Adds no members; engine, o, AddFakeInput and ParseOutput, used below, come from EngineTest.
class OptionStreamSpecifier : public EngineTest {};

// The value starts as "<default>", so the result shows when no element of c_list matched the
// stream at AIndex.
std::string CodecFor(TCustomFFmpeg& AEngine, TFileOptionContext& o, AVFormatContext* ctx, int AIndex) {
  std::string codec = "<default>";
  Access::MatchStreamOption(AEngine, &o, o.c_list, ctx, ctx->streams[AIndex], codec);
  return codec;
}

// The three fake streams are video 0, video 1 and audio 0, at indexes 0, 1 and 2.
TEST_F(OptionStreamSpecifier, LastMatchingElementWinsPerStream) {
  AVFormatContext* in = AddFakeInput({AVMEDIA_TYPE_VIDEO, AVMEDIA_TYPE_VIDEO, AVMEDIA_TYPE_AUDIO});
  struct TCase {
    const char* text;
    const char* v0;
    const char* v1;
    const char* a0;
  } cases[] = {
      {" -c:v libx264 -c:v:1 copy", "libx264", "copy", "<default>"},
      {" -c:v:1 copy -c:v libx264", "libx264", "libx264", "<default>"},
      {" -c copy -c:a aac", "copy", "copy", "aac"},
      {" -codec:v mpeg4 -vcodec libx264", "libx264", "libx264", "<default>"},  // one list for all spellings
      {" -c:2 flac -c:0 png", "png", "<default>", "flac"},
  };
  // In the second case stream 1 matches both "-c:v:1 copy" and "-c:v libx264", and the later one
  // gives libx264. In the last case ":2" and ":0" are indexes, so the audio stream gets flac.
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.text);
    // Re-initialising o each round keeps the previous case's elements out of this one.
    engine->InitFileOptions(&o);
    ASSERT_EQ(ParseOutput(c.text), 0) << engine->LastErrMsg();
    EXPECT_EQ(CodecFor(*engine, o, in, 0), c.v0);
    EXPECT_EQ(CodecFor(*engine, o, in, 1), c.v1);
    EXPECT_EQ(CodecFor(*engine, o, in, 2), c.a0);
  }
}

TEST_F(OptionStreamSpecifier, ValuesOfOtherWidthsMatchTheSameWay) {
  AVFormatContext* in = AddFakeInput({AVMEDIA_TYPE_VIDEO, AVMEDIA_TYPE_AUDIO, AVMEDIA_TYPE_AUDIO});
  ASSERT_EQ(ParseOutput(" -ar 44100 -ar:a:1 22050 -frames:v 100 -q:a 4"), 0);
  int32_t rate0 = 0, rate1 = 0;
  // Stream 1 is audio 0 and matches only "-ar", giving 44100. Stream 2 is audio 1 and also matches
  // the later "-ar:a:1", giving 22050.
  Access::MatchStreamOption(*engine, &o, o.ar_list, in, in->streams[1], rate0);
  Access::MatchStreamOption(*engine, &o, o.ar_list, in, in->streams[2], rate1);
  EXPECT_EQ(rate0, 44100);
  EXPECT_EQ(rate1, 22050);
  // INT64_MAX is a sentinel, so the second lookup can show that an audio stream leaves "-frames:v"
  // unmatched.
  int64_t frames = INT64_MAX;
  Access::MatchStreamOption(*engine, &o, o.frames_list, in, in->streams[0], frames);
  EXPECT_EQ(frames, 100);
  frames = INT64_MAX;
  Access::MatchStreamOption(*engine, &o, o.frames_list, in, in->streams[1], frames);
  EXPECT_EQ(frames, INT64_MAX);
  double q = -1;
  Access::MatchStreamOption(*engine, &o, o.q_list, in, in->streams[2], q);
  EXPECT_EQ(q, 4.0);
}

TEST_F(OptionStreamSpecifier, InvalidSpecifierEndsTheOpeningWithItsMessage) {
  AVFormatContext* in = AddFakeInput({AVMEDIA_TYPE_VIDEO});
  // Parsing "-q:x" succeeds; the matching step is what throws and leaves its message in
  // LastErrMsg.
  ASSERT_EQ(ParseOutput(" -q:x 3"), 0);  // specifiers are checked against streams, not while parsing
  double q = -1;
  EXPECT_THROW(Access::MatchStreamOption(*engine, &o, o.q_list, in, in->streams[0], q), FFmpegException);
  EXPECT_EQ(engine->LastErrMsg(), "check_stream_specifier: Invalid argument / Invalid data found when processing input");
}

TEST_F(OptionStreamSpecifier, TypeOptionTakesOnlyWholeTypeSpecifiers) {
  ASSERT_EQ(ParseOutput(" -c:a aac -c:a:0 flac -c:v:0 mpeg4 -acodec mp2"), 0);
  std::string audio = "-", video = "-";
  // "-c:a" and "-acodec" count, but "-c:a:0" does not; the last one, mp2, wins. "-c:v:0" is not a
  // whole type, so video keeps "-".
  Access::MatchTypeOption(*engine, &o, 'a', audio);
  Access::MatchTypeOption(*engine, &o, 'v', video);
  EXPECT_EQ(audio, "mp2");
  EXPECT_EQ(video, "-");
}

}  // namespace
}  // namespace mevolt::test
