// Subtitles re-encoded between containers: every cue arrives with its text
// and its times, -fix_sub_duration shortens overlapping cues and keeps the
// last one.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "engine_transcode/transcode_support.h"

namespace mevolt::test {
namespace {

// One cue as read back from a file: start and end in seconds from the packet's pts and duration,
// and the text of all of the packet's rects joined.
struct TCue {
  double start = 0;
  double end = 0;
  std::string text;
};

// The text of an ASS dialogue line as the decoders give it: after its eight
// leading fields.
std::string DialogueText(const char* AAss) {
  // A null dialogue pointer gives an empty string, so such a rect adds nothing to a cue.
  std::string s = AAss ? AAss : "";
  size_t pos = 0;
  // Eight commas are skipped, never more, so commas inside the text stay: in
  // "0,0,Default,,0,0,0,,Second, with a comma" the eighth comma leaves "Second, with a comma".
  for (int field = 0; field < 8 && pos != std::string::npos; field++) {
    pos = s.find(',', pos);
    if (pos != std::string::npos) pos++;
  }
  // A line with fewer than eight commas has no text; the cue it belongs to is then dropped by
  // ReadCues unless another rect adds text.
  s = pos == std::string::npos ? std::string() : s.substr(pos);
  // Style overrides some encoders add ({\\fnSans}) are not part of the text.
  for (size_t open = s.find('{'); open != std::string::npos; open = s.find('{')) {
    const size_t close = s.find('}', open);
    if (close == std::string::npos) break;
    s.erase(open, close - open + 1);
  }
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

// Every cue of the first subtitle stream of a file, with packet times; empty
// packets (gaps some muxers fill) are left out.
std::vector<TCue> ReadCues(const std::string& APath, std::string* ACodec = nullptr) {
  // Every failure (open, no subtitle stream, decoder) returns the cues read so far, usually none,
  // and the callers' size assertions report it.
  std::vector<TCue> cues;
  AVFormatContext* raw = nullptr;
  if (lav::avformat_open_input(&raw, APath.c_str(), nullptr, nullptr) < 0) return cues;
  lav::InputContextPtr ic(raw);
  lav::avformat_find_stream_info(ic.get(), nullptr);
  const int index = lav::av_find_best_stream(ic.get(), AVMEDIA_TYPE_SUBTITLE, -1, -1, nullptr, 0);
  if (index < 0) return cues;
  const AVStream* st = ic->streams[index];
  // The codec name is set before the decoder opens, so the caller gets it even when decoding
  // fails.
  if (ACodec) *ACodec = lav::avcodec_get_name(st->codecpar->codec_id);
  const AVCodec* codec = lav::avcodec_find_decoder(st->codecpar->codec_id);
  lav::CodecContextPtr dec(lav::avcodec_alloc_context3(codec));
  lav::avcodec_parameters_to_context(dec.get(), st->codecpar);
  // The stream's time base is given to the decoder with the parameters, before it opens.
  dec->pkt_timebase = st->time_base;
  if (lav::avcodec_open2(dec.get(), codec, nullptr) < 0) return cues;
  lav::PacketPtr pkt(lav::av_packet_alloc());
  while (lav::av_read_frame(ic.get(), pkt.get()) >= 0) {
    if (pkt->stream_index == index) {
      AVSubtitle sub{};
      int got = 0;
      // Packets that fail to decode or give no subtitle are skipped; the subtitle is freed only
      // when one was given.
      if (lav::avcodec_decode_subtitle2(dec.get(), &sub, &got, pkt.get()) >= 0 && got) {
        std::string text;
        for (unsigned i = 0; i < sub.num_rects; i++) text += DialogueText(sub.rects[i]->ass);
        // Times come from the packet, not from the subtitle's display fields: pts 500 in a 1/1000
        // time base gives a start of 0.5 s.
        const double start = pkt->pts * av_q2d(st->time_base);
        if (!text.empty()) cues.push_back({start, start + pkt->duration * av_q2d(st->time_base), text});
        lav::avsubtitle_free(&sub);
      }
    }
    // Every packet read is unreferenced, those of other streams too, before the next read reuses
    // it.
    lav::av_packet_unref(pkt.get());
  }
  return cues;
}

// No two cues overlap (0.5–1.5, 2.0–2.8, 3.0–3.6), and the comma in the second tests that
// DialogueText keeps commas of the text.
const std::vector<SubtitleCue> kCues = {
    {.start = 0.5, .duration = 1.0, .text = "First line"},
    {.start = 2.0, .duration = 0.8, .text = "Second, with a comma"},
    {.start = 3.0, .duration = 0.6, .text = "Third"},
};

// Video, audio and a text subtitle track in MKV.
std::string MakeSubtitledMkv(const TempDir& ADir, const std::vector<SubtitleCue>& ACues) {
  // Four seconds of picture and sound outlast the last cue, which ends at 3.6 s.
  FixtureSpec spec{.path = ADir.file("subtitled.mkv"), .duration = 4.0};
  spec.video = {{.codec = "libx264"}};
  spec.audio = {{.codec = "aac"}};
  spec.subtitles = {{.codec = "subrip", .cues = ACues}};
  MakeFixture(spec);
  return spec.path;
}

struct TSubtitleCase {
  const char* name;
  const char* extension;
  const char* options;
  const char* codec;
};

class SubtitleFormatTest : public EngineRunTest, public ::testing::WithParamInterface<TSubtitleCase> {};

TEST_P(SubtitleFormatTest, EveryCueKeepsItsTextAndTimes) {
  const TSubtitleCase& c = GetParam();
  const std::string input = MakeSubtitledMkv(dir, kCues);
  const std::string output = dir.file(std::string("out.") + c.extension);
  TRunTask task;
  ASSERT_GE(task.AddInput(input), 0) << task.engine->LastErrMsg();
  ASSERT_GE(task.SetOutput(output, c.options), 0) << task.engine->LastErrMsg();
  task.Run();
  ASSERT_TRUE(task.engine->Finished()) << task.engine->FatalMessage();

  const FileSummary out = ProbeFile(output);
  // The pictures go on beside the cues.
  EXPECT_NEAR(out.Stream(AVMEDIA_TYPE_VIDEO).duration, 4.0, 0.1);
  // An empty expected codec means the cues must not reach the output, while the audio still must.
  if (!*c.codec) {
    EXPECT_EQ(out.Count(AVMEDIA_TYPE_SUBTITLE), 0);
    EXPECT_EQ(out.Count(AVMEDIA_TYPE_AUDIO), 1);
    return;
  }
  std::string codec;
  const std::vector<TCue> cues = ReadCues(output, &codec);
  EXPECT_EQ(codec, c.codec);
  // Asserted, not expected, so the loop below indexes both vectors in range.
  ASSERT_EQ(cues.size(), kCues.size());
  // The muxers may move the whole output by the audio's priming delay; the
  // cues keep their places towards each other and their lengths exactly.
  EXPECT_NEAR(cues[0].start, kCues[0].start, 0.05);
  for (size_t i = 0; i < cues.size(); i++) {
    EXPECT_EQ(cues[i].text, kCues[i].text) << i;
    EXPECT_NEAR(cues[i].start - cues[0].start, kCues[i].start - kCues[0].start, 0.002) << i;
    EXPECT_NEAR(cues[i].end - cues[i].start, kCues[i].duration, 0.002) << i;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Formats, SubtitleFormatTest,
    ::testing::Values(TSubtitleCase{"MkvAssByDefault", "mkv", "", "ass"},
                      TSubtitleCase{"MkvSrt", "mkv", "-c:s srt", "subrip"},
                      TSubtitleCase{"MkvCopy", "mkv", "-c:s copy", "subrip"},
                      TSubtitleCase{"Mp4MovText", "mp4", "-c:s mov_text", "mov_text"},
                      // MP4 has no usual subtitle codec: without an option the cues stay behind.
                      TSubtitleCase{"Mp4WithoutSubtitleOptions", "mp4", "", ""},
                      TSubtitleCase{"WebmWebvtt", "webm", "-an -c:v libvpx -deadline realtime -cpu-used 8 -c:s webvtt",
                                    "webvtt"}),
    [](const auto& AInfo) { return std::string(AInfo.param.name); });

TEST_F(EngineTranscodeTest, FixSubDurationEndsACueWhereTheNextBeginsAndKeepsTheLast) {
  // The cues overlap: "Long" runs 0.5–3.5 s and "Last" starts at 2.0 s, so shortening ends "Long"
  // at 2.0, a length of 1.5 s instead of 3.0.
  const std::string input = MakeSubtitledMkv(
      dir, {{.start = 0.5, .duration = 3.0, .text = "Long"}, {.start = 2.0, .duration = 1.0, .text = "Last"}});
  struct {
    const char* input_options;
    double first_length;
  } cases[] = {{"", 3.0}, {"-fix_sub_duration", 1.5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input_options);
    // Each case writes the same path, replacing the previous case's output.
    const std::string output = dir.file("out.mkv");
    TRunTask task;
    ASSERT_GE(task.AddInput(input, c.input_options), 0) << task.engine->LastErrMsg();
    // Only the subtitles are encoded again; picture and sound are copied.
    ASSERT_GE(task.SetOutput(output, "-c:v copy -c:a copy -c:s srt"), 0) << task.engine->LastErrMsg();
    task.Run();
    ASSERT_TRUE(task.engine->Finished()) << task.engine->FatalMessage();
    const std::vector<TCue> cues = ReadCues(output);
    ASSERT_EQ(cues.size(), 2u);
    EXPECT_NEAR(cues[0].end - cues[0].start, c.first_length, 0.002);
    EXPECT_EQ(cues[1].text, "Last");
    // Neither case moves a start: the cues begin 1.5 s apart and "Last" keeps its full second.
    EXPECT_NEAR(cues[1].start - cues[0].start, 1.5, 0.002);
    EXPECT_NEAR(cues[1].end - cues[1].start, 1.0, 0.002);
  }
}


struct TBitmapCase {
  const char* name;
  const char* options;
  const char* codec;
  int packets_per_cue;
};

class BitmapSubtitleTest : public EngineRunTest, public ::testing::WithParamInterface<TBitmapCase> {};

TEST_P(BitmapSubtitleTest, EveryBitmapCueIsEncodedAgain) {
  const TBitmapCase& c = GetParam();
  // Four cues, one a second.
  FixtureSpec spec{.path = dir.file("dvd.mkv"), .duration = 4.0};
  spec.video = {{.codec = "libx264"}};
  spec.subtitles = {{.codec = "dvdsub"}};
  MakeFixture(spec);
  const std::string output = dir.file("out.mkv");
  TRunTask task;
  ASSERT_GE(task.AddInput(spec.path), 0) << task.engine->LastErrMsg();
  ASSERT_GE(task.SetOutput(output, std::string("-c:v copy ") + c.options), 0) << task.engine->LastErrMsg();
  task.Run();
  ASSERT_TRUE(task.engine->Finished()) << task.engine->FatalMessage();
  const StreamSummary s = ProbeFile(output, true).Stream(AVMEDIA_TYPE_SUBTITLE);
  EXPECT_EQ(s.codec, c.codec);
  // Four decoded cues for the four in the fixture, one a second over its 4 s.
  EXPECT_EQ(s.decoded_frames, 4);
  // DVB draws a cue with one packet and clears it with a second.
  EXPECT_EQ(s.packets, 4 * c.packets_per_cue);
  EXPECT_NEAR(s.start_time, 0.0, 0.011);
}

// The packet counts per cue give 4 packets for DVD and 8 for DVB.
INSTANTIATE_TEST_SUITE_P(Codecs, BitmapSubtitleTest,
                         ::testing::Values(TBitmapCase{"Dvd", "-c:s dvdsub", "dvd_subtitle", 1},
                                           TBitmapCase{"Dvb", "-c:s dvbsub", "dvb_subtitle", 2}),
                         [](const auto& AInfo) { return std::string(AInfo.param.name); });

TEST_F(EngineTranscodeTest, TextCuesCannotBecomeBitmapsAndTheTaskSaysWhy) {
  const std::string input = MakeSubtitledMkv(dir, kCues);
  TRunTask task;
  ASSERT_GE(task.AddInput(input), 0) << task.engine->LastErrMsg();
  ASSERT_GE(task.SetOutput(dir.file("out.mkv"), "-c:v copy -c:a copy -c:s dvdsub"), 0) << task.engine->LastErrMsg();
  task.Run();
  // Opening the output succeeds; the refusal comes while the task runs, as its fatal message.
  EXPECT_FALSE(task.engine->Finished());
  EXPECT_NE(task.engine->FatalMessage().find("only possible from text to text or from bitmap to bitmap"),
            std::string::npos)
      << task.engine->FatalMessage();
}

// The mean luma of a small square of a picture.
double PatchLuma(const AVFrame& AFrame, int AX, int AY, int ASize) {
  // Sums ASize × ASize samples of plane 0 stepping rows by linesize: a size of 4 averages 16 luma
  // values.
  double sum = 0;
  for (int y = AY; y < AY + ASize; y++)
    for (int x = AX; x < AX + ASize; x++) sum += AFrame.data[0][y * AFrame.linesize[0] + x];
  return sum / (ASize * ASize);
}

TEST_F(EngineTranscodeTest, BitmapCueOverlaidThroughTheCanvasIsBurntInAtItsTimes) {
  // One DVD cue from 1 s to 2 s over 4 s of 320x240 video: the cue's number
  // in white on a black box, bottom centre (box at 145,186; ink of "1" at 157,192).
  FixtureSpec spec{.path = dir.file("dvd.mkv"), .duration = 4.0};
  spec.video = {{.codec = "libx264"}};
  spec.subtitles = {{.codec = "dvdsub", .cues = {{.start = 1.0, .duration = 1.0}}}};
  MakeFixture(spec);
  const std::string output = dir.file("burnt.mkv");
  TRunTask task;
  ASSERT_GE(task.AddInput(spec.path), 0) << task.engine->LastErrMsg();
  ASSERT_GE(task.SetOutput(output, "-filter_complex [0:v][0:s]overlay -c:v mpeg4 -q:v 2"), 0)
      << task.engine->LastErrMsg();
  task.Run();
  ASSERT_TRUE(task.engine->Finished()) << task.engine->FatalMessage();

  // Frames near the cue's edges are counted in neither total, as the cue may or may not show
  // there.
  int shown = 0, clear = 0;
  ForEachFrame(output, AVMEDIA_TYPE_VIDEO, [&](const AVFrame& AFrame) {
    // At 25 a second the cue spans frames 25 to 49; frames 27–47 (21 of them) must show it, 0–22
    // and 53 onwards must not.
    const int frame = ReadFrameMarker(&AFrame);  // 25 a second
    // Each square starts one pixel inside the box and the ink corner given above, so both 4×4
    // squares lie on them.
    const double box = PatchLuma(AFrame, 146, 187, 4);
    const double ink = PatchLuma(AFrame, 158, 193, 4);
    if (frame >= 27 && frame <= 47) {
      // A dark box and bright ink mean the cue is drawn; without it the video under the box is
      // brighter than 40.
      EXPECT_LT(box, 35) << frame;
      EXPECT_GT(ink, 200) << frame;
      shown++;
    } else if (frame <= 22 || frame >= 53) {
      EXPECT_GT(box, 40) << frame;
      clear++;
    }
  });
  EXPECT_EQ(shown, 21);
  // At least 60 clear frames: 23 before the cue and the rest from frame 53 to the end of the 4 s.
  EXPECT_GE(clear, 60);
}

}  // namespace
}  // namespace mevolt::test
