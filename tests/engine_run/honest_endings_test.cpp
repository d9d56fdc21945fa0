// Runs that must not end "finished" when they did not deliver, and settings
// that must take effect: stream dispositions, undecodable inputs, the last
// picture of a program stream, and the library's own reason of a failure.
#include <fstream>
#include <iterator>

#include "engine_run/engine_run_support.h"

namespace mevolt::test {
namespace {

struct FormatContextDeleter {
  void operator()(AVFormatContext* c) const { lav::avformat_close_input(&c); }
};

// The disposition flags of every stream of a file, as its demuxer reads them.
std::vector<int> Dispositions(const std::string& APath) {
  AVFormatContext* raw = nullptr;
  if (lav::avformat_open_input(&raw, APath.c_str(), nullptr, nullptr) < 0) return {};
  std::unique_ptr<AVFormatContext, FormatContextDeleter> ic(raw);
  std::vector<int> result;
  for (unsigned i = 0; i < ic->nb_streams; i++) result.push_back(ic->streams[i]->disposition);
  return result;
}

std::string ReadAll(const std::string& APath) {
  std::ifstream in(APath, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST_F(EngineRunTest, DispositionOfAnyOutputStreamIsSetFromNamesOrANumber) {
  struct TCase {
    const char* options;
    int video;  // -1: the run fails
    int audio;
  } cases[] = {
      {"-disposition:a forced", AV_DISPOSITION_DEFAULT, AV_DISPOSITION_FORCED},
      {"-disposition:1 0", AV_DISPOSITION_DEFAULT, 0},
      {"-disposition:v default+comment -disposition:a +forced", AV_DISPOSITION_DEFAULT | AV_DISPOSITION_COMMENT,
       AV_DISPOSITION_FORCED},
      {"-disposition:0 0x2 -disposition:a 0", AV_DISPOSITION_DUB, 0},
      {"-disposition:a forced+nonsense", -1, -1},
  };
  const std::string& input = TRunFixtures::Get().BFramesMp4();
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.options);
    const std::string output = dir.file("out.mkv");
    TRunTask task;
    ASSERT_GE(task.AddInput(input), 0);
    // Passed through as given: the muxer infers no default flag of its own.
    ASSERT_GE(task.SetOutput(output, std::string("-c copy -default_mode passthrough ") + c.options), 0)
        << task.engine->LastErrMsg();
    task.Run();
    if (c.video < 0) {
      EXPECT_FALSE(task.engine->Finished());
      EXPECT_NE(task.engine->FatalMessage().find("Error parsing disposition forced+nonsense"), std::string::npos)
          << task.engine->FatalMessage();
      continue;
    }
    ASSERT_TRUE(task.engine->Finished()) << task.engine->FatalMessage();
    EXPECT_EQ(Dispositions(output), (std::vector<int>{c.video, c.audio}));
  }
}

// A picture whose compressed data is zeroed: it opens, nothing decodes.
std::string MakeUndecodablePicture(TempDir& ADir) {
  const std::string path = ADir.file("damaged.png");
  MakePicture(path, 64, 48);
  std::string bytes = ReadAll(path);
  // The image data after its zlib header; the chunks around it stay whole.
  const size_t data = bytes.find("IDAT");
  if (data == std::string::npos) return path;
  for (size_t i = data + 6; i + 16 < bytes.size(); i++) bytes[i] = 0;
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  return path;
}

TEST_F(EngineRunTest, InputFromWhichNothingDecodesEndsWithAnErrorNotAnEmptyFinishedFile) {
  struct TCase {
    const char* options;
    const char* message;
  } cases[] = {
      // Every decoding failed: above the default rate of 2/3.
      {"-map 0:v -c:v mpeg4", "decodings failed, an error rate of 1.000 above the allowed 0.667 (-max_error_rate)"},
      // Allowed any rate, the stream still got no frame at all.
      {"-map 0:v -c:v mpeg4 -max_error_rate 1", "Output stream #0:0 received no frame although input stream #0:0 of"},
  };
  const std::string input = MakeUndecodablePicture(dir);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.options);
    TRunTask task;
    ASSERT_GE(task.AddInput(input), 0) << task.engine->LastErrMsg();
    ASSERT_GE(task.SetOutput(dir.file("out.mkv"), c.options), 0) << task.engine->LastErrMsg();
    task.Run();
    EXPECT_FALSE(task.engine->Finished());
    EXPECT_TRUE(task.engine->FatalException());
    EXPECT_NE(task.engine->FatalMessage().find(c.message), std::string::npos) << task.engine->FatalMessage();
    EXPECT_NE(task.engine->FatalMessage().find(input), std::string::npos) << "names the input";
  }
}

TEST_F(EngineRunTest, LastPictureOfAProgramStreamWithoutTimeIsKept) {
  // As on a DVD: MPEG-2 video with B-frames and AC-3 audio in a program stream.
  const std::string input = dir.file("dvd.vob");
  FixtureSpec spec{.path = input, .duration = 24 / 25.0};
  spec.video = {{.width = 352, .height = 288, .gop = 12, .max_b_frames = 2, .codec = "mpeg2video"}};
  spec.audio = {{.sample_rate = 48000, .codec = "ac3"}};
  MakeFixture(spec);
  ASSERT_EQ(ProbeFile(input, true).Stream(AVMEDIA_TYPE_VIDEO).decoded_frames, 24);

  TRunLogCapture log;
  const std::string output = dir.file("out.mkv");
  TRunTask task;
  ASSERT_GE(task.AddInput(input, "-threads 1"), 0) << task.engine->LastErrMsg();
  ASSERT_GE(task.SetOutput(output, "-c:v mpeg4 -an -threads 1"), 0) << task.engine->LastErrMsg();
  task.Run();
  ASSERT_TRUE(task.engine->Finished()) << task.engine->FatalMessage();
  const FileSummary out = ProbeFile(output, true);
  EXPECT_EQ(out.Stream(AVMEDIA_TYPE_VIDEO).decoded_frames, 24);
  std::vector<int> expected(24);
  for (int i = 0; i < 24; i++) expected[i] = i;
  EXPECT_EQ(out.Stream(AVMEDIA_TYPE_VIDEO).markers, expected);
  EXPECT_FALSE(log.Contains("dropping frame"));
}

TEST_F(EngineRunTest, FailedEncoderOpeningNamesTheEncodersOwnReason) {
  const std::string& input = TRunFixtures::Get().BFramesMp4();
  TRunTask task;
  ASSERT_GE(task.AddInput(input), 0);
  // The encoder takes five picture sizes only, and says so over two lines.
  ASSERT_GE(task.SetOutput(dir.file("out.mkv"), "-c:v h263 -an"), 0) << task.engine->LastErrMsg();
  task.Run();
  EXPECT_FALSE(task.engine->Finished());
  const std::string& message = task.engine->FatalMessage();
  EXPECT_NE(message.find("Error while opening encoder"), std::string::npos) << message;
  EXPECT_NE(message.find(": The specified picture size of 320x240 is not valid for the H.263 codec. Valid sizes are"),
            std::string::npos)
      << message;
  EXPECT_EQ(task.engine->LastErrMsg(), message);
}

}  // namespace
}  // namespace mevolt::test
