// Outputs that must be what the conformance comparison found for the same
// options, byte for byte or field by field: which stream is marked default,
// an audio encoder's own bit rate, the name a muxer stores of its file, the
// times of decoded sound on a coarse clock, the time base of a graph without
// a steady rate, and an optional channel map. Each expected figure says where
// it comes from.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "engine_transcode/transcode_support.h"

namespace mevolt::test {
namespace {

// One packet line of a framecrc file: "stream, dts, pts, duration, size, crc".
struct TCrcLine {
  int stream = -1;
  int64_t dts = 0, pts = 0, duration = 0;
  int size = 0;
};

struct TCrcFile {
  std::vector<std::string> time_bases;  // "#tb N: A/B", by stream
  std::vector<TCrcLine> packets;

  std::vector<TCrcLine> Of(int AStream) const {
    std::vector<TCrcLine> lines;
    for (const TCrcLine& l : packets)
      if (l.stream == AStream) lines.push_back(l);
    return lines;
  }
};

TCrcFile ReadFrameCrc(const std::string& APath) {
  TCrcFile file;
  std::ifstream in(APath);
  for (std::string line; std::getline(in, line);) {
    int stream = 0;
    char tb[32] = {0};
    if (std::sscanf(line.c_str(), "#tb %d: %31s", &stream, tb) == 2) {
      if (stream >= static_cast<int>(file.time_bases.size())) file.time_bases.resize(stream + 1);
      file.time_bases[stream] = tb;
      continue;
    }
    if (line.empty() || line[0] == '#') continue;
    TCrcLine l;
    long long dts = 0, pts = 0, duration = 0;
    if (std::sscanf(line.c_str(), "%d, %lld, %lld, %lld, %d", &l.stream, &dts, &pts, &duration, &l.size) != 5) continue;
    l.dts = dts;
    l.pts = pts;
    l.duration = duration;
    file.packets.push_back(l);
  }
  return file;
}

std::vector<uint8_t> ReadBytes(const std::string& APath) {
  std::ifstream in(APath, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool Contains(const std::vector<uint8_t>& ABytes, const std::string& AText) {
  return std::search(ABytes.begin(), ABytes.end(), AText.begin(), AText.end()) != ABytes.end();
}

// The disposition flags of every stream of a file, as its demuxer reads them.
std::vector<int> Dispositions(const std::string& APath) {
  AVFormatContext* raw = nullptr;
  if (lav::avformat_open_input(&raw, APath.c_str(), nullptr, nullptr) < 0) return {};
  lav::InputContextPtr ic(raw);
  std::vector<int> result;
  for (unsigned i = 0; i < ic->nb_streams; i++) result.push_back(ic->streams[i]->disposition);
  return result;
}

class ConformanceTest : public EngineRunTest {
 protected:
  // Converts AInput into AOutput; fails the test when the task does not finish.
  void Convert(const std::string& AInput, const std::string& AInputOptions, const std::string& AOutput,
               const std::string& AOptions) {
    TRunTask task;
    if (!AInput.empty()) {
      ASSERT_GE(task.AddInput(AInput, AInputOptions), 0) << task.engine->LastErrMsg();
    }
    ASSERT_GE(task.SetOutput(AOutput, AOptions), 0) << task.engine->LastErrMsg();
    task.Run();
    ASSERT_TRUE(task.engine->Finished()) << AOptions << ": " << task.engine->FatalMessage();
  }
};

// A file holding several streams of one kind, none of them marked default and
// no -disposition given, gets the first of them marked; a stream alone of its
// kind stays as its source has it. Figures: the comparison read stream 0 of
// the NUT file back with default=1 where this engine wrote 0 (and a file 22
// bytes shorter); the rule, as the libraries' documentation of -disposition
// states it: "the first stream of each type, when there are multiple streams
// of this type in the output file and no stream of that type is already
// marked as default", and not when a -disposition was given.
TEST_F(ConformanceTest, FirstOfSeveralStreamsOfAKindIsMarkedDefault) {
  constexpr const char* kTwoPictures = "testsrc=d=0.12[out0];testsrc=s=100x100:d=0.12[out1]";
  constexpr const char* kExact = " -fflags +bitexact -flags +bitexact";
  const struct {
    const char* name;
    const char* source;
    const char* options;
    std::vector<int> dispositions;
  } cases[] = {
      {"two pictures", kTwoPictures, "-map 0:0 -map 0:1 -c:v rawvideo", {AV_DISPOSITION_DEFAULT, 0}},
      {"two sounds beside one picture", "testsrc=d=0.12[out0];sine=d=0.12[out1];sine=f=880:d=0.12[out2]",
       "-map 0:0 -map 0:1 -map 0:2 -c:v rawvideo -c:a pcm_s16le", {0, AV_DISPOSITION_DEFAULT, 0}},
      // A choice of the user's is the whole choice.
      {"a disposition given", kTwoPictures, "-map 0:0 -map 0:1 -c:v rawvideo -disposition:1 comment",
       {0, AV_DISPOSITION_COMMENT}},
      {"one picture", "testsrc=d=0.12", "-c:v rawvideo", {0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string output = dir.file("out.nut");
    Convert(c.source, "-f lavfi", output, std::string(c.options) + kExact);
    EXPECT_EQ(Dispositions(output), c.dispositions);
  }
}

// An audio encoder given no bit rate keeps its own choice instead of a fixed
// 128k. Figures: the comparison gave 418-byte ac3 packets for one second of
// the mono 44.1 kHz sine (this engine wrote 556); opening the encoders
// directly on the libraries, mono at 44.1 kHz and no bit rate given, they
// choose 96000 b/s (ac3_fixed) and 384000 b/s (mp2fixed). A frame then holds
// 96000 * 1536 / 44100 / 8 = 417.96 bytes: ac3 counts in 16-bit words, 418
// bytes with the padding word, which the first frame lacks (416); and
// 384000 * 1152 / 44100 / 8 = 1253.9 bytes: mp2 gives 1253, or 1254 with the
// padding byte. At 128k they would be 556 or 558, and 417 or 418.
TEST_F(ConformanceTest, AudioEncoderWithoutABitRateKeepsItsOwn) {
  const struct {
    const char* encoder;
    int first;              // the size of the first packet
    std::vector<int> rest;  // the sizes the others may have
  } cases[] = {
      {"ac3_fixed", 416, {418}},
      {"mp2fixed", 1253, {1253, 1254}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.encoder);
    const std::string output = dir.file("out.crc");
    Convert("sine=d=1", "-f lavfi", output, std::string("-c:a ") + c.encoder + " -f framecrc");
    const std::vector<TCrcLine> packets = ReadFrameCrc(output).Of(0);
    ASSERT_GT(packets.size(), 20u);
    EXPECT_EQ(packets.front().size, c.first);
    for (size_t i = 1; i < packets.size(); i++)
      EXPECT_NE(std::find(c.rest.begin(), c.rest.end(), packets[i].size), c.rest.end())
          << "packet " << i << " of " << packets[i].size << " bytes";
  }
}

// A muxer that records the name of its file records the final one, though
// the bytes go to the temporary file until the run ends; one that opens its
// file again by that name (to move its index to the front) gets the
// temporary file, not an older file of the final name. Figures: the
// comparison found "EXT:/PDR/default/.m.part-30113.gxf" in the GXF file
// where "EXT:/PDR/default/m.gxf" belongs, and the Argonaut ASF header holding
// the temporary name; its name field holds at most 8 characters (the muxer's
// "name" option says so).
TEST_F(ConformanceTest, MuxerSeesTheFinalNameWhileTheBytesGoToTheTemporaryFile) {
  const struct {
    const char* name;
    const char* source;
    const char* final_name;
    const char* options;
    std::string stored;  // what the file must hold
  } cases[] = {
      {"GXF", "testsrc=s=720x576:r=25:d=0.2", "m.gxf", "-c:v mpeg2video -an", "EXT:/PDR/default/m.gxf"},
      // The 8-byte name field, zero-filled, after the zero of the field before;
      // the temporary ".tone.part" would be stored as ".tone".
      {"Argonaut ASF", "sine=r=22050:d=0.2", "tone", "-f argo_asf -c:a adpcm_argo", std::string("\0tone\0\0\0\0", 9)},
      // An older file of the final name is not what the index is moved over.
      {"MP4 index first", "testsrc=s=64x48:d=0.4", "m.mp4", "-c:v mpeg4 -movflags +faststart", "moov"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string final_name = dir.file(c.final_name);
    const std::string part = dir.file(std::string(".") + c.final_name + ".part");
    std::ofstream(final_name) << "an older file of that name";
    TRunTask task;
    ASSERT_GE(task.AddInput(c.source, "-f lavfi"), 0) << task.engine->LastErrMsg();
    ASSERT_GE(task.SetOutput(final_name, std::string(c.options) + " -y"), 0) << task.engine->LastErrMsg();
    ASSERT_TRUE(task.engine->SetOutputPartName(0, part));
    task.Run();
    ASSERT_TRUE(task.engine->Finished()) << task.engine->FatalMessage();
    EXPECT_EQ(ReadBytes(final_name).size(), 26u) << "the older file stays as it was";
    const std::vector<uint8_t> bytes = ReadBytes(part);
    EXPECT_TRUE(Contains(bytes, c.stored));
    EXPECT_FALSE(Contains(bytes, ".part")) << "the temporary name is nowhere in the file";
    EXPECT_FALSE(Contains(bytes, "an older file"));
  }
  // The moved index still finds every picture.
  EXPECT_EQ(ProbeFile(dir.file(".m.mp4.part"), true).Stream(AVMEDIA_TYPE_VIDEO).decoded_frames, 10);
}

// Decoded sound is timed by sample count from its first packet, free of the
// rounding of a coarse time base, until a packet starts later than the one
// before ended (its time minus the previous one's is more than its length):
// from there the count starts at that packet's own time. Figures: the
// comparison read an SMJPEG file with testsrc and sine back to framecrc and
// found the third audio frame at 3087 where this engine wrote 3072. SMJPEG
// times are milliseconds: 1024-sample packets at 44.1 kHz are 23 ms long
// (1024 / 44.1 = 23.2, rounded down) and start at 0, 23, 46 and 70 ms
// (69.7 rounded); 70 - 46 > 23, so the fourth frame starts at 70 ms, 70 *
// 44.1 = 3087 samples, and the next runs on from there (3087 + 1024).
TEST_F(ConformanceTest, DecodedSoundRestartsItsSampleCountAfterAGap) {
  const std::string input = dir.file("in.mjpg");
  FixtureSpec spec{.path = input, .format = "smjpeg", .duration = 0.5};
  spec.video = {{.width = 64, .height = 48}};
  spec.audio = {{.sample_rate = 44100, .channels = 1}};
  MakeFixture(spec);
  const std::string output = dir.file("out.crc");
  Convert(input, "", output, "-f framecrc");
  const TCrcFile crc = ReadFrameCrc(output);
  std::vector<int64_t> pts;
  for (const TCrcLine& l : crc.Of(1)) pts.push_back(l.pts);
  ASSERT_GE(pts.size(), 5u);
  pts.resize(5);
  EXPECT_EQ(pts, (std::vector<int64_t>{0, 1024, 2048, 3087, 4111}));
}

// Pictures of a graph without a steady rate keep their own times: the
// encoder counts in the graph's time base instead of a 25 fps grid.
// Figures: the comparison gave time base 1/1000000 for the concatenation of
// a 5 fps and a 15 fps testsrc where this engine gave 1/25; the times are
// the sources' own: five pictures 0.2 s apart, then fifteen 1/15 s apart
// from 1 s on. A constant rate asked for (-vsync cfr) keeps the 25 fps grid:
// counting in microseconds it would repeat each picture up to the next one,
// 66666 times; the grid runs to the tick of the last picture (1.933 s is
// tick 48). So does AVI, though its sync method keeps the pictures' times.
TEST_F(ConformanceTest, GraphWithoutASteadyRateKeepsItsTimeBase) {
  constexpr const char* kConcat =
      "-filter_complex \"testsrc=r=5:d=1:s=64x48[a];testsrc=r=15:d=1:s=64x48[b];[a][b]concat\" -c:v rawvideo ";
  std::vector<int64_t> own_times;
  for (int i = 0; i < 5; i++) own_times.push_back(i * 200000);
  for (int i = 0; i < 15; i++) own_times.push_back(1000000 + (i * 1000000 + 7) / 15);  // rounded to the nearest
  std::vector<int64_t> grid;
  for (int i = 0; i <= 48; i++) grid.push_back(i);
  const struct {
    const char* name;
    const char* options;
    const char* time_base;
    std::vector<int64_t> pts;
  } cases[] = {
      {"variable rate", "-f framecrc", "1/1000000", own_times},
      {"constant rate asked", "-vsync cfr -f framecrc", "1/25", grid},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string output = dir.file("out.crc");
    Convert("", "", output, std::string(kConcat) + c.options);
    const TCrcFile crc = ReadFrameCrc(output);
    ASSERT_FALSE(crc.time_bases.empty());
    EXPECT_EQ(crc.time_bases[0], c.time_base);
    std::vector<int64_t> pts;
    for (const TCrcLine& l : crc.Of(0)) pts.push_back(l.pts);
    EXPECT_EQ(pts, c.pts);
  }
  // The AVI muxer fills every tick without a picture with an empty chunk: on
  // a microsecond grid that would be a chunk per microsecond. On the 25 fps
  // grid the twenty pictures are read back as twenty packets.
  const std::string avi = dir.file("out.avi");
  Convert("", "", avi, std::string(kConcat) + "-f avi");
  const std::vector<TPacketTrack> tracks = ReadPacketTracks(avi);
  ASSERT_EQ(tracks.size(), 1u);
  EXPECT_EQ(av_cmp_q(tracks[0].time_base, AVRational{1, 25}), 0);
  EXPECT_EQ(tracks[0].packets, 20);
}

// A "?" after the input channel of -map_channel makes the map optional: a
// channel the stream lacks is left out, the others are mapped. Figures: the
// comparison's case "-map_channel 0.0.2?" was refused here with "mapchan:
// invalid audio channel #0.0.2" and converted there; the documentation of
// -map_channel: "A trailing ? will allow the map_channel to be optional: if
// the map_channel matches no channel the map_channel will be ignored instead
// of failing", and one mapped channel gives mono. The source's second channel
// is a constant -0.5: -16384 in 16-bit samples.
TEST_F(ConformanceTest, OptionalChannelMapLeavesOutAMissingChannel) {
  constexpr const char* kStereo = "aevalsrc=exprs=0.25|-0.5:d=0.1";
  const std::string output = dir.file("out.wav");
  Convert(kStereo, "-f lavfi", output, "-map_channel 0.0.1 -map_channel 0.0.2? -c:a pcm_s16le");
  int64_t samples = 0;
  ForEachFrame(output, AVMEDIA_TYPE_AUDIO, [&](const AVFrame& AFrame) {
    EXPECT_EQ(AFrame.ch_layout.nb_channels, 1);
    const int16_t* data = reinterpret_cast<const int16_t*>(AFrame.data[0]);
    for (int i = 0; i < AFrame.nb_samples; i++) EXPECT_EQ(data[i], -16384) << "sample " << samples + i;
    samples += AFrame.nb_samples;
  });
  EXPECT_EQ(samples, 4410);

  // Without the "?" the missing channel is an error, and no file is written.
  const std::string refused = dir.file("refused.wav");
  TRunTask task;
  ASSERT_GE(task.AddInput(kStereo, "-f lavfi"), 0);
  EXPECT_THROW(task.SetOutput(refused, "-map_channel 0.0.1 -map_channel 0.0.2 -c:a pcm_s16le"), FFmpegException);
  EXPECT_EQ(task.engine->LastErrMsg(), "mapchan: invalid audio channel #0.0.2");
  EXPECT_FALSE(Exists(refused));
}

}  // namespace
}  // namespace mevolt::test
