// mevolt-convert --chunks: one video cut at key frames into pieces, encoded
// piece by piece and joined; compared with the same conversion in one go,
// killed during a piece and resumed, and refused where a piece cannot stand
// for the whole.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "batch/chunks.h"
#include "mevolt/runtime/logger.h"
#include "support/fixture_generator.h"
#include "support/test_env.h"
#include "tools/tool_run.h"

namespace mevolt::test {
namespace {

namespace fs = std::filesystem;

// Frames at 25 fps (time base 1/25 000) with key frames where AKeys says.
TVideoFrameTimes FramesAt25(int ACount, const std::vector<int>& AKeys, int64_t AFileStart = 0) {
  TVideoFrameTimes frames;
  frames.TimeBase = {1, 25000};
  frames.FileStart = AFileStart;
  for (int i = 0; i < ACount; i++) {
    frames.Pts.push_back(AFileStart / 40 + i * 1000);
    frames.Key.push_back(std::find(AKeys.begin(), AKeys.end(), i) != AKeys.end());
  }
  return frames;
}

std::vector<int> EveryNth(int ACount, int AStep) {
  std::vector<int> keys;
  for (int i = 0; i < ACount; i += AStep) keys.push_back(i);
  return keys;
}

class ChunksTest : public ::testing::Test {
 protected:
  void SetUp() override { RequireLibraries(); }
  TempDir dir;
};

struct TPlanCase {
  const char* name;
  TVideoFrameTimes frames;
  double seconds;
  std::vector<int64_t> frames_per_piece;
  std::vector<int64_t> starts;  // microseconds
};

TEST_F(ChunksTest, PiecesBeginAtKeyFramesAndHoldEveryFrameOnce) {
  const TPlanCase cases[] = {
      {"a key frame every second", FramesAt25(250, EveryNth(250, 25)), 4.0, {100, 100, 50},
       {0, 4000000, 8000000}},
      {"key frames where a scene changes", FramesAt25(100, {0, 13, 40, 61, 87}), 1.0, {40, 47, 13},
       {0, 1600000, 3480000}},
      {"one key frame only", FramesAt25(60, {0}), 1.0, {60}, {0}},
      {"a file that starts late", FramesAt25(75, EveryNth(75, 25), 2000000), 1.0, {25, 25, 25},
       {0, 1000000, 2000000}},
  };
  for (const TPlanCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<TChunkPart> pieces = PlanPieces(c.frames, c.seconds);
    std::vector<int64_t> counts, starts;
    for (const TChunkPart& p : pieces) {
      counts.push_back(p.frames);
      starts.push_back(p.start);
    }
    EXPECT_EQ(counts, c.frames_per_piece);
    EXPECT_EQ(starts, c.starts);
    // Each length ends halfway between the piece's last frame and the next
    // piece's first; the last piece runs to the end.
    for (size_t k = 0; k + 1 < pieces.size(); k++)
      EXPECT_EQ(pieces[k].length, pieces[k].frames * 40000 - 20000) << "piece " << k;
    EXPECT_EQ(pieces.back().length, -1);
  }
}

struct TRefusedCase {
  const char* input_options;
  const char* output_options;
  const char* message;
};

TEST_F(ChunksTest, OptionsThatNeedTheWholeVideoAreRefusedAndNothingIsWritten) {
  MakeVideoAudio(dir.file("in.mp4"), 1.0);
  const TRefusedCase cases[] = {
      {"", "-c:v libx264 -pass 1", "two-pass encoding keeps one log for the whole video"},
      {"", "-c:v libx264 -vf scale=160:120,trim=start=0.5", "the filter trim depends on the whole video stream"},
      {"", "-filter_complex [0:v]setpts=2*PTS", "a filter graph (-filter_complex) sees the whole file"},
      {"-ss 0.2", "-c:v libx264", "-ss 0.2 in the input options cannot go with it"},
      {"", "-c:v libx264 -t 0.5", "-t counts from the start of the whole output"},
      {"", "-c:v copy", "the video is copied, not encoded"},
      {"", "-join", "-join joins several inputs"},
      // The campaign's: 132 pictures in pieces where the whole had 122.
      {"", "-c:v libx264 -r 10", "-r 10 changes the frame rate by repeating and leaving out pictures"},
      {"-r 30", "-c:v libx264", "-r 30 in the input options gives the pictures times counted from where reading"},
      {"", "-c:v libx264 -vsync drop", "-vsync drop takes the pictures' times away"},
      {"-vn", "-c:a aac", "-vn leaves the video out"},
  };
  for (const TRefusedCase& c : cases) {
    SCOPED_TRACE(c.output_options);
    const std::string input_options = *c.input_options ? "-I " + Quoted(c.input_options) + " " : "";
    const TToolResult r = RunTool("--chunks 1 " + input_options + "-i " + Quoted(dir.file("in.mp4")) + " -O " +
                                  Quoted(c.output_options) + " -o " + Quoted(dir.file("out.mp4")));
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find("task 1: error: "), std::string::npos) << r.output;
    EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
    EXPECT_EQ(FolderNames(dir.path().string()), std::vector<std::string>{"in.mp4"});
  }
}

// "-n" keeps an existing output: nothing is cut, and nothing replaces it.
TEST_F(ChunksTest, AnExistingOutputIsKeptWhenTheOptionsSaySo) {
  MakeVideoAudio(dir.file("in.mp4"), 1.0);
  {
    std::FILE* f = std::fopen(dir.file("out.mp4").c_str(), "w");
    std::fputs("an older file", f);
    std::fclose(f);
  }
  const TToolResult r = RunTool("--chunks 1 -i " + Quoted(dir.file("in.mp4")) + " -O " +
                                Quoted("-n -c:v libx264 -c:a aac") + " -o " + Quoted(dir.file("out.mp4")));
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_NE(r.output.find("File \"" + dir.file("out.mp4") + "\" already exists"), std::string::npos) << r.output;
  EXPECT_EQ(ReadText(dir.file("out.mp4")), "an older file");
  EXPECT_EQ(FolderNames(dir.path().string()), (std::vector<std::string>{"in.mp4", "out.mp4"}));
}

// The video packets' presentation times, in seconds, in increasing order.
std::vector<double> VideoTimes(const std::string& APath) {
  lav::InputContextPtr input;
  EXPECT_GE(lav::avformat_open_input(lav::InOut(input), APath.c_str(), nullptr, nullptr), 0) << APath;
  EXPECT_GE(lav::avformat_find_stream_info(input.get(), nullptr), 0);
  const int video = lav::av_find_best_stream(input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  std::vector<double> times;
  lav::PacketPtr packet(lav::av_packet_alloc());
  while (lav::av_read_frame(input.get(), packet.get()) >= 0) {
    if (packet->stream_index == video) times.push_back(packet->pts * ::av_q2d(input->streams[video]->time_base));
    lav::av_packet_unref(packet.get());
  }
  std::sort(times.begin(), times.end());
  return times;
}

// What a chunked output must share with the same conversion in one go.
void ExpectLikeTheWholeConversion(const std::string& ASource, const std::string& AWhole,
                                  const std::string& AChunked) {
  const FileSummary whole = ProbeFile(AWhole, true);
  const FileSummary chunked = ProbeFile(AChunked, true);
  const StreamSummary& whole_video = whole.Stream(AVMEDIA_TYPE_VIDEO);
  const StreamSummary& video = chunked.Stream(AVMEDIA_TYPE_VIDEO);
  const double frame = 1.0 / 25;
  EXPECT_EQ(video.decoded_frames, whole_video.decoded_frames);
  EXPECT_EQ(video.packets, whole_video.packets);
  EXPECT_NEAR(video.duration, whole_video.duration, frame + 1e-6);
  EXPECT_NEAR(chunked.duration, whole.duration, frame + 1e-6);
  // Every picture once, in order: the frame numbers drawn into them.
  EXPECT_EQ(video.markers, whole_video.markers);
  const std::vector<double> times = VideoTimes(AChunked);
  for (size_t i = 1; i < times.size(); i++) {
    EXPECT_GT(times[i], times[i - 1]) << "at " << times[i];
    EXPECT_LE(times[i] - times[i - 1], 1.5 * frame + 1e-6) << "a gap at " << times[i - 1];
  }
  const StreamSummary& audio = chunked.Stream(AVMEDIA_TYPE_AUDIO);
  const StreamSummary& whole_audio = whole.Stream(AVMEDIA_TYPE_AUDIO);
  EXPECT_NEAR(audio.start_time + audio.duration, video.start_time + video.duration, frame);
  EXPECT_EQ(audio.decoded_samples, whole_audio.decoded_samples);
  // The sound starts where it starts in the whole conversion, against the
  // pictures (to the millisecond, Matroska's time base).
  EXPECT_NEAR(audio.start_time - video.start_time, whole_audio.start_time - whole_video.start_time, 0.0011);
  EXPECT_NEAR(MeanSsim(ASource, AChunked), MeanSsim(ASource, AWhole), 0.005);
}

// 12 s at 640x360 in the tests (the benchmark takes the full minute at
// 1280x720), a key frame every second, B-frames so that the pieces'
// decoding times run ahead of their pictures.
void MakeSource(const std::string& APath, double ASeconds = 12.0) {
  FixtureSpec spec{.path = APath, .duration = ASeconds};
  spec.video = {{.width = 640, .height = 360, .gop = 25, .max_b_frames = 2}};
  spec.audio = {{.sample_rate = 48000}};
  MakeFixture(spec);
}

const char* const kOptions = "-c:v libx264 -preset ultrafast -c:a aac";

TEST_F(ChunksTest, AChunkedConversionMatchesTheWholeOneAndLeavesOnlyTheOutput) {
  MakeSource(dir.file("in.mp4"));
  fs::create_directories(dir.file("whole"));
  fs::create_directories(dir.file("out"));
  const TToolResult whole = RunTool("-i " + Quoted(dir.file("in.mp4")) + " -O " + Quoted(kOptions) + " -o " +
                                    Quoted(dir.file("whole/out.mp4")));
  ASSERT_EQ(whole.status, 0) << whole.output;
  const TToolResult r = RunTool("-j 2 --chunks 4 -i " + Quoted(dir.file("in.mp4")) + " -O " + Quoted(kOptions) +
                                " -o " + Quoted(dir.file("out/out.mp4")));
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("task 1: 3 pieces, 4 of 4 parts to encode"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("task 1, piece 3 of 3: finished"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("task 1, audio: finished"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("task 1: finished"), std::string::npos) << r.output;
  EXPECT_EQ(FolderNames(dir.file("out")), std::vector<std::string>{"out.mp4"});
  ExpectLikeTheWholeConversion(dir.file("in.mp4"), dir.file("whole/out.mp4"), dir.file("out/out.mp4"));
}

// A video alone, in a container that keeps no decoding times and a file
// that starts late: the pieces still join into every picture once, in order.
TEST_F(ChunksTest, AVideoWithoutSoundJoinsIntoAContainerWithoutDecodingTimes) {
  FixtureSpec spec{.path = dir.file("in.mkv"), .duration = 4.0, .start_time = 1.0};
  spec.video = {{.gop = 12, .max_b_frames = 2}};
  MakeFixture(spec);
  fs::create_directories(dir.file("whole"));
  fs::create_directories(dir.file("out"));
  for (const char* output : {"whole/out.mkv", "out/out.mkv"}) {
    const std::string chunks = output[0] == 'o' ? "--chunks 1 " : "";
    const TToolResult r = RunTool(chunks + "-i " + Quoted(dir.file("in.mkv")) + " -O " +
                                  Quoted("-c:v libx264 -preset ultrafast") + " -o " + Quoted(dir.file(output)));
    ASSERT_EQ(r.status, 0) << r.output;
  }
  const FileSummary whole = ProbeFile(dir.file("whole/out.mkv"), true);
  const FileSummary chunked = ProbeFile(dir.file("out/out.mkv"), true);
  ASSERT_EQ(chunked.Count(AVMEDIA_TYPE_AUDIO), 0);
  EXPECT_EQ(chunked.Stream(AVMEDIA_TYPE_VIDEO).markers, whole.Stream(AVMEDIA_TYPE_VIDEO).markers);
  EXPECT_EQ(chunked.Stream(AVMEDIA_TYPE_VIDEO).decoded_frames, 100);
  EXPECT_NEAR(chunked.Stream(AVMEDIA_TYPE_VIDEO).start_time, whole.Stream(AVMEDIA_TYPE_VIDEO).start_time, 0.001);
  EXPECT_NEAR(chunked.duration, whole.duration, 0.04);
  EXPECT_EQ(FolderNames(dir.file("out")), std::vector<std::string>{"out.mkv"});
}

TEST_F(ChunksTest, SubtitlesGoWithTheAudioAndKeepTheirPlace) {
  FixtureSpec spec{.path = dir.file("in.mp4"), .duration = 4.0};
  spec.video = {{.gop = 25, .max_b_frames = 2}};
  spec.audio = {{}};
  spec.subtitles = {{.language = "fra"}};
  MakeFixture(spec);
  fs::create_directories(dir.file("whole"));
  fs::create_directories(dir.file("out"));
  for (const char* output : {"whole/out.mp4", "out/out.mp4"}) {
    const std::string chunks = output[0] == 'o' ? "--chunks 1 " : "";
    const TToolResult r = RunTool(chunks + "-i " + Quoted(dir.file("in.mp4")) + " -O " +
                                  Quoted("-map 0 -c:v libx264 -preset ultrafast -c:a aac -c:s mov_text") + " -o " +
                                  Quoted(dir.file(output)));
    ASSERT_EQ(r.status, 0) << r.output;
  }
  const FileSummary whole = ProbeFile(dir.file("whole/out.mp4"), true);
  const FileSummary out = ProbeFile(dir.file("out/out.mp4"), true);
  ASSERT_EQ(out.Count(AVMEDIA_TYPE_SUBTITLE), 1);
  const StreamSummary& subtitles = out.Stream(AVMEDIA_TYPE_SUBTITLE);
  EXPECT_EQ(subtitles.language, "fra");
  EXPECT_EQ(subtitles.decoded_frames, whole.Stream(AVMEDIA_TYPE_SUBTITLE).decoded_frames);
  // The cues and the sound keep their place against the pictures.
  for (AVMediaType type : {AVMEDIA_TYPE_SUBTITLE, AVMEDIA_TYPE_AUDIO})
    EXPECT_NEAR(out.Stream(type).start_time - out.Stream(AVMEDIA_TYPE_VIDEO).start_time,
                whole.Stream(type).start_time - whole.Stream(AVMEDIA_TYPE_VIDEO).start_time, 0.002)
        << type;
  EXPECT_EQ(out.Stream(AVMEDIA_TYPE_VIDEO).markers, whole.Stream(AVMEDIA_TYPE_VIDEO).markers);
}

struct TContainerCase {
  const char* output;
  const char* options;
};

// Matroska and WebM move every stream so that none starts before zero: the
// sound encoder's delay moves the audio part's streams, and the pieces not.
TEST_F(ChunksTest, MatroskaAndWebmKeepTheSoundWhereTheWholeConversionPutsIt) {
  FixtureSpec spec{.path = dir.file("in.mp4"), .duration = 4.0, .start_time = 0.48};
  spec.video = {{.width = 176, .height = 144, .gop = 20, .max_b_frames = 2}};
  spec.audio = {{.sample_rate = 48000}};
  MakeFixture(spec);
  const TContainerCase cases[] = {
      // With B-frames: Matroska keeps no decoding times, and reads a piece's
      // first packets without one.
      {"out.mkv", "-c:v libx264 -preset superfast -bf 2 -c:a aac"},
      {"out.mkv", "-c:v libx264 -preset ultrafast -c:a libopus"},
      {"out.webm", "-c:v libvpx-vp9 -deadline realtime -cpu-used 8 -b:v 200k -c:a libopus"},
  };
  for (const TContainerCase& c : cases) {
    SCOPED_TRACE(c.options);
    const std::string whole_output = dir.file("whole/" + std::string(c.output));
    const std::string output = dir.file("out/" + std::string(c.output));
    fs::remove_all(dir.file("whole"));
    fs::remove_all(dir.file("out"));
    fs::create_directories(dir.file("whole"));
    fs::create_directories(dir.file("out"));
    const TToolResult whole = RunTool("-i " + Quoted(dir.file("in.mp4")) + " -O " + Quoted(c.options) + " -o " +
                                      Quoted(whole_output));
    ASSERT_EQ(whole.status, 0) << whole.output;
    const TToolResult r = RunTool("--chunks 1 -i " + Quoted(dir.file("in.mp4")) + " -O " + Quoted(c.options) +
                                  " -o " + Quoted(output));
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("task 1: 3 pieces, 4 of 4 parts to encode"), std::string::npos) << r.output;
    EXPECT_EQ(FolderNames(dir.file("out")), std::vector<std::string>{c.output});
    ExpectLikeTheWholeConversion(dir.file("in.mp4"), whole_output, output);
  }
}

// A container that starts every stream at zero and adds delays of its own
// cannot be joined with the sound in step.
TEST_F(ChunksTest, AContainerThatMovesStreamsItsOwnWayIsRefusedWithSound) {
  MakeVideoAudio(dir.file("in.mp4"), 1.0);
  for (const char* format : {"flv", "ogg"}) {
    const std::string output = dir.file("out." + std::string(format));
    const TToolResult r = RunTool("--chunks 1 -i " + Quoted(dir.file("in.mp4")) + " -O " +
                                  Quoted("-c:v libx264 -c:a aac") + " -o " + Quoted(output));
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find("task 1: error: " + output +
                            ": the pieces cannot keep the sound in step with the pictures in " + format),
              std::string::npos)
        << r.output;
    EXPECT_EQ(FolderNames(dir.path().string()), std::vector<std::string>{"in.mp4"});
  }
}

// One decoded picture of a video: its time and a checksum of its pixels.
struct TPicture {
  int64_t time_us;
  uint64_t checksum;
  bool operator==(const TPicture&) const = default;
};

// Every picture of AFile's video in showing order; ADecodeErrors counts the
// error lines the libraries logged while decoding it.
std::vector<TPicture> Pictures(const std::string& AFile, int& ADecodeErrors) {
  std::vector<TPicture> pictures;
  lav::InputContextPtr input;
  EXPECT_GE(lav::avformat_open_input(lav::InOut(input), AFile.c_str(), nullptr, nullptr), 0) << AFile;
  EXPECT_GE(lav::avformat_find_stream_info(input.get(), nullptr), 0);
  const AVRational tb = input->streams[lav::av_find_best_stream(input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0)]
                            ->time_base;
  std::atomic<int> errors{0};
  TRERuvade& logger = GlobalLogger();
  logger.SetTriggerEventInMainThread(false);
  logger.SetOnLog([&](TObject*, int32_t, TLogLevel ALevel, const std::string&) { errors += ALevel <= llError; });
  ForEachFrame(AFile, AVMEDIA_TYPE_VIDEO, [&](const AVFrame& AFrame) {
    // FNV-1a over the visible bytes of every plane.
    uint64_t hash = 1469598103934665603ull;
    const AVPixFmtDescriptor* desc = lav::av_pix_fmt_desc_get(static_cast<AVPixelFormat>(AFrame.format));
    int widths[4] = {};
    lav::av_image_fill_linesizes(widths, static_cast<AVPixelFormat>(AFrame.format), AFrame.width);
    for (int plane = 0; plane < 4 && AFrame.data[plane]; plane++) {
      const bool chroma = plane == 1 || plane == 2;
      const int height = chroma ? -((-AFrame.height) >> desc->log2_chroma_h) : AFrame.height;
      const int width = widths[plane];
      for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++) hash = (hash ^ AFrame.data[plane][y * AFrame.linesize[plane] + x]) * 1099511628211ull;
    }
    pictures.push_back({lav::av_rescale_q(AFrame.best_effort_timestamp, tb, AVRational{1, AV_TIME_BASE}), hash});
  });
  logger.SetOnLog(nullptr);
  ADecodeErrors = errors;
  return pictures;
}

struct TSourceRow {
  const char* name;
  FixtureSpec source;   // path: the file's name in the test's folder
  const char* output;   // the output's name (its container)
  const char* options;  // a lossless encoder: its pictures are the same however the video is cut
  double seconds;       // of each piece
  const char* refusal;  // empty: the conversion in pieces must match the whole one
};

// A recorder's timing: 30 pictures a second, each a few milliseconds early
// or late, and now and then one a half frame longer.
double PhoneFrameTime(int AIndex) {
  const double jitter = ((AIndex * 7919) % 13 - 6) * 0.0012;
  return AIndex == 0 ? 0.0 : AIndex / 30.0 + jitter + (AIndex / 41) * (1 / 60.0);
}

// Files like those recorders and disc rips give, each converted in one go
// and in pieces with the same options: the same number of pictures at the
// same times, each the same picture (the encoders are lossless), the sound
// the same and in the same place, and no decoding error where the pieces
// meet. A source whose pictures come at irregular times is refused, naming
// it and the way out.
TEST_F(ChunksTest, ConversionsInPiecesMatchWholeOnesPictureForPicture) {
  TSourceRow rows[] = {
      {"AVI with B-frames", {.path = "camera.avi", .duration = 8.0}, "out.mp4",
       "-c:v libx264 -preset ultrafast -qp 0 -c:a aac", 2.0, ""},
      {"Matroska starting late, B-frames", {.path = "rip.mkv", .duration = 8.0, .start_time = 0.5}, "out.mkv",
       "-c:v ffv1 -c:a flac", 2.0, ""},
      {"MPEG program stream", {.path = "disc.mpg", .format = "vob", .duration = 8.0}, "out.mov",
       "-c:v libx264 -preset ultrafast -qp 0 -c:a aac", 2.0, ""},
      {"MPEG program stream into Matroska", {.path = "disc.mpg", .format = "vob", .duration = 8.0}, "out.mkv",
       "-c:v ffv1 -c:a flac", 2.0, ""},
      {"a phone's variable frame rate", {.path = "phone.mp4", .duration = 6.0}, "out.mp4",
       "-c:v libx264 -preset ultrafast -qp 0 -c:a aac", 2.0, "its pictures come at irregular times"},
  };
  rows[0].source.video = {{.width = 352, .height = 288, .gop = 30, .max_b_frames = 2}};
  rows[0].source.audio = {{.sample_rate = 44100}};
  rows[1].source.video = {{.width = 320, .height = 180, .gop = 48, .max_b_frames = 3}};
  rows[1].source.audio = {{.sample_rate = 48000}};
  for (TSourceRow* row : {&rows[2], &rows[3]}) {
    row->source.video = {{.width = 352, .height = 288, .gop = 15, .max_b_frames = 2, .codec = "mpeg2video"}};
    row->source.audio = {{.sample_rate = 48000, .codec = "mp2"}};
  }
  rows[4].source.video = {{.width = 180, .height = 320, .frame_rate = {30, 1}, .gop = 30, .max_b_frames = 2}};
  rows[4].source.video[0].frame_time = PhoneFrameTime;
  rows[4].source.audio = {{.sample_rate = 48000, .channels = 1}};
  for (TSourceRow& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string source = dir.file(row.source.path);
    if (!fs::exists(source)) {
      FixtureSpec spec = row.source;
      spec.path = source;
      MakeFixture(spec);
    }
    fs::remove_all(dir.file("whole"));
    fs::remove_all(dir.file("out"));
    fs::create_directories(dir.file("whole"));
    fs::create_directories(dir.file("out"));
    const std::string whole_output = dir.file(std::string("whole/") + row.output);
    const std::string output = dir.file(std::string("out/") + row.output);
    char seconds[32];
    std::snprintf(seconds, sizeof(seconds), "%g", row.seconds);
    const TToolResult r = RunTool("-j 2 --chunks " + std::string(seconds) + " -i " + Quoted(source) + " -O " +
                                  Quoted(row.options) + " -o " + Quoted(output));
    if (*row.refusal) {
      EXPECT_EQ(r.status, 1) << r.output;
      EXPECT_NE(r.output.find("task 1: error: " + source + ": " + row.refusal), std::string::npos) << r.output;
      EXPECT_TRUE(fs::is_empty(dir.file("out"))) << r.output;
      continue;
    }
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find(" pieces, "), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("task 1: 1 pieces"), std::string::npos) << "the source must be cut\n" << r.output;
    const TToolResult whole = RunTool("-i " + Quoted(source) + " -O " + Quoted(row.options) + " -o " +
                                      Quoted(whole_output));
    ASSERT_EQ(whole.status, 0) << whole.output;

    int whole_errors = 0, errors = 0;
    const std::vector<TPicture> expected = Pictures(whole_output, whole_errors);
    const std::vector<TPicture> pictures = Pictures(output, errors);
    EXPECT_EQ(errors, whole_errors) << "decoding the joined output logged errors";
    ASSERT_EQ(pictures.size(), expected.size());
    for (size_t i = 0; i < pictures.size(); i++) {
      EXPECT_EQ(pictures[i].time_us, expected[i].time_us) << "picture " << i;
      EXPECT_EQ(pictures[i].checksum, expected[i].checksum) << "picture " << i;
    }
    const FileSummary whole_summary = ProbeFile(whole_output, true);
    const FileSummary summary = ProbeFile(output, true);
    const StreamSummary& audio = summary.Stream(AVMEDIA_TYPE_AUDIO);
    const StreamSummary& whole_audio = whole_summary.Stream(AVMEDIA_TYPE_AUDIO);
    EXPECT_EQ(audio.decoded_samples, whole_audio.decoded_samples);
    EXPECT_NEAR(audio.start_time - summary.Stream(AVMEDIA_TYPE_VIDEO).start_time,
                whole_audio.start_time - whole_summary.Stream(AVMEDIA_TYPE_VIDEO).start_time, 0.0011);
    EXPECT_EQ(FolderNames(dir.file("out")), std::vector<std::string>{row.output});
  }
}

TEST_F(ChunksTest, AKilledRunResumesWithTheUnfinishedPartsOnly) {
  MakeSource(dir.file("in.mp4"));
  fs::create_directories(dir.file("whole"));
  fs::create_directories(dir.file("out"));
  const TToolResult whole = RunTool("-i " + Quoted(dir.file("in.mp4")) + " -O " + Quoted(kOptions) + " -o " +
                                    Quoted(dir.file("whole/out.mp4")));
  ASSERT_EQ(whole.status, 0) << whole.output;
  // Real time, so that the third piece is still being written when it is killed.
  const std::vector<std::string> command{"--stats", "--chunks", "3", "-I", "-re", "-i", dir.file("in.mp4"), "-O",
                                         kOptions,  "-o",       dir.file("out/out.mp4")};
  const std::string log = dir.file("log.txt");
  const pid_t pid = StartTool(command, log);
  ASSERT_GT(pid, 0);
  for (int i = 0; i < 1200 && ReadText(log).find("task 1, piece 3 of 4: frame=") == std::string::npos; i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  const std::string killed = ReadText(log);
  ASSERT_NE(killed.find("task 1, piece 2 of 4: finished"), std::string::npos) << killed;
  ASSERT_EQ(killed.find("task 1, piece 3 of 4: finished"), std::string::npos) << killed;
  EXPECT_FALSE(fs::exists(dir.file("out/out.mp4")));

  std::vector<std::string> resumed_command = {"--resume"};
  resumed_command.insert(resumed_command.end(), command.begin() + 1, command.end());
  std::string words;
  for (const std::string& w : resumed_command) words += Quoted(w) + " ";
  const TToolResult r = RunTool(words);
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("task 1: 4 pieces, 3 of 5 parts to encode"), std::string::npos) << r.output;
  for (const char* again : {"piece 3 of 4: finished", "piece 4 of 4: finished", "audio: finished"})
    EXPECT_NE(r.output.find(again), std::string::npos) << again << "\n" << r.output;
  for (const char* done : {"piece 1 of 4", "piece 2 of 4"}) EXPECT_EQ(r.output.find(done), std::string::npos) << done;
  EXPECT_EQ(FolderNames(dir.file("out")), std::vector<std::string>{"out.mp4"});
  ExpectLikeTheWholeConversion(dir.file("in.mp4"), dir.file("whole/out.mp4"), dir.file("out/out.mp4"));
}

TEST_F(ChunksTest, ABatchRunsItsChunkedLinesInPiecesBesideItsWholeTasks) {
  fs::create_directories(dir.file("out"));
  MakeSource(dir.file("in.mp4"), 4.0);
  const std::string batch = dir.file("batch.txt");
  {
    std::FILE* f = std::fopen(batch.c_str(), "w");
    std::fprintf(f, "-i in.mp4 -O '%s' -o out/whole.mp4\n-i in.mp4 -O '%s' -o out/chunked.mp4 --chunks 1.5\n", kOptions,
                 kOptions);
    std::fclose(f);
  }
  const TToolResult r = RunTool("--batch " + Quoted(batch));
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("task 2: 2 pieces, 3 of 3 parts to encode"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("batch summary: 2 finished, 0 failed, 0 skipped"), std::string::npos) << r.output;
  EXPECT_EQ(FolderNames(dir.file("out")), (std::vector<std::string>{"chunked.mp4", "whole.mp4"}));
  // The pieces are gone; the tasks' entries stay for --resume.
  EXPECT_EQ(FolderNames(batch + ".state"), (std::vector<std::string>{"task-00000.txt", "task-00001.txt"}));
  ExpectLikeTheWholeConversion(dir.file("in.mp4"), dir.file("out/whole.mp4"), dir.file("out/chunked.mp4"));

  const TToolResult resumed = RunTool("--resume --batch " + Quoted(batch));
  EXPECT_EQ(resumed.status, 0) << resumed.output;
  EXPECT_NE(resumed.output.find("batch summary: 0 finished, 0 failed, 2 skipped"), std::string::npos)
      << resumed.output;
}

// Pieces without sound, refused without pictures, a state folder that
// cannot be written, a finished run resumed and a damaged finished piece.
TEST_F(ChunksTest, ChunkedRunsWithoutSoundOrPicturesOrWithAStateThatFailsSayWhatHappened) {
  MakeSource(dir.file("in.mp4"), 4.0);
  const std::string source = dir.file("in.mp4");
  auto run = [&](const std::string& AWords) { return RunTool("--chunks 1.5 -i " + Quoted(source) + " " + AWords); };

  // -an: the pictures alone, in pieces, joined.
  const TToolResult silent = run("-O '-an -c:v libx264 -preset ultrafast' -o " + Quoted(dir.file("silent.mp4")));
  ASSERT_EQ(silent.status, 0) << silent.output;
  EXPECT_NE(silent.output.find("task 1: 2 pieces, 2 of 2 parts to encode"), std::string::npos) << silent.output;
  const FileSummary pictures_only = ProbeFile(dir.file("silent.mp4"));
  EXPECT_EQ(pictures_only.Count(AVMEDIA_TYPE_AUDIO), 0);
  EXPECT_NEAR(pictures_only.Stream(AVMEDIA_TYPE_VIDEO).duration, 4.0, 0.05);
  EXPECT_FALSE(fs::exists(ChunkStateFolder(dir.file("silent.mp4"))));

  // -vn: nothing to cut, said before anything runs.
  const TToolResult sound = run("-O '-vn -c:a aac' -o " + Quoted(dir.file("sound.m4a")));
  EXPECT_EQ(sound.status, 1) << sound.output;
  EXPECT_NE(sound.output.find("-vn leaves the video out: there is nothing to cut into pieces"), std::string::npos)
      << sound.output;
  EXPECT_FALSE(fs::exists(dir.file("sound.m4a")));

  // A state folder that cannot be made or written: refused before any piece
  // runs, with the system's reason.
  {
    std::ofstream(dir.file("a-file")) << "not a folder";
  }
  const TToolResult no_state = run("--state " + Quoted(dir.file("a-file/state")) + " -O " + Quoted(kOptions) +
                                   " -o " + Quoted(dir.file("stateless.mp4")));
  EXPECT_EQ(no_state.status, 1) << no_state.output;
  EXPECT_NE(no_state.output.find("Not a directory"), std::string::npos) << no_state.output;
  EXPECT_EQ(no_state.output.find("piece 1 of"), std::string::npos) << no_state.output;
  if (geteuid() != 0) {
    fs::create_directories(dir.file("closed"));
    fs::permissions(dir.file("closed"), fs::perms::owner_read | fs::perms::owner_exec);
    const TToolResult closed = run("--state " + Quoted(dir.file("closed")) + " -O " + Quoted(kOptions) + " -o " +
                                   Quoted(dir.file("closed.mp4")));
    fs::permissions(dir.file("closed"), fs::perms::owner_all);
    EXPECT_EQ(closed.status, 1) << closed.output;
    EXPECT_NE(closed.output.find(dir.file("closed") + ": the state folder cannot be written: Permission denied"),
              std::string::npos)
        << closed.output;
    EXPECT_EQ(closed.output.find("piece 1 of"), std::string::npos) << closed.output;
  }

  // A finished run resumed: nothing is encoded again, and the output stays.
  const std::string output = dir.file("out.mp4");
  const std::string words = "-O " + Quoted(kOptions) + " -o " + Quoted(output);
  ASSERT_EQ(run(words).status, 0);
  const auto written = fs::last_write_time(output);
  const TToolResult again = run("--resume " + words);
  EXPECT_EQ(again.status, 0) << again.output;
  EXPECT_NE(again.output.find("task 1: " + output + " was finished before; nothing to do"), std::string::npos)
      << again.output;
  EXPECT_EQ(again.output.find("parts to encode"), std::string::npos) << again.output;
  EXPECT_EQ(fs::last_write_time(output), written);
  EXPECT_FALSE(fs::exists(ChunkStateFolder(output)));
}

// A finished piece damaged after it was written, its size unchanged, is
// found by the checksum its journal entry keeps and encoded again.
TEST_F(ChunksTest, ADamagedFinishedPieceIsEncodedAgainOnResume) {
  MakeSource(dir.file("in.mp4"), 4.0);
  const std::string state = dir.file("state");
  const std::string output = dir.file("out.mp4");
  // Real time, so that the second piece is still being written when it is killed.
  const std::vector<std::string> command{"--stats", "--chunks", "1.5",    "--state", state, "-I", "-re", "-i",
                                         dir.file("in.mp4"), "-O", kOptions, "-o", output};
  const std::string log = dir.file("log.txt");
  const pid_t pid = StartTool(command, log);
  ASSERT_GT(pid, 0);
  for (int i = 0; i < 1200 && ReadText(log).find("task 1, piece 1 of 2: finished") == std::string::npos; i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  ASSERT_NE(ReadText(log).find("task 1, piece 1 of 2: finished"), std::string::npos) << ReadText(log);
  ASSERT_EQ(ReadText(log).find("task 1, piece 2 of 2: finished"), std::string::npos) << ReadText(log);

  // Bytes in the middle of the finished piece changed, its size kept.
  std::string piece;
  for (const auto& item : fs::directory_iterator(state)) {
    const std::string name = item.path().filename().string();
    if (name[0] != '.' && name.find("piece-0000") != std::string::npos && item.path().extension() == ".mp4")
      piece = item.path().string();
  }
  ASSERT_FALSE(piece.empty());
  const auto size = fs::file_size(piece);
  {
    std::fstream damaged(piece, std::ios::in | std::ios::out | std::ios::binary);
    damaged.seekp(static_cast<std::streamoff>(size / 2));
    damaged.write("\xde\xad\xbe\xef\xde\xad\xbe\xef", 8);
  }
  ASSERT_EQ(fs::file_size(piece), size);

  std::string words;
  for (size_t i = 1; i < command.size(); i++) words += Quoted(command[i]) + " ";
  const TToolResult r = RunTool("--resume " + words);
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("task 1: 2 pieces, 3 of 3 parts to encode"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("piece 1 of 2: finished"), std::string::npos) << r.output;
  int errors = 0;
  EXPECT_EQ(Pictures(output, errors).size(), 100u);
  EXPECT_EQ(errors, 0);
}

}  // namespace
}  // namespace mevolt::test
