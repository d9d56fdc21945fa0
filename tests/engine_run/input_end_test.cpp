// A reader that fails on the last bytes of its file ends that input: the
// output is finished and the damage counted. A read failing before the end
// still fails the task.
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "engine_run/engine_run_support.h"

namespace mevolt::test {
namespace {

std::vector<char> ReadBytes(const std::string& APath) {
  std::ifstream in(APath, std::ios::binary);
  return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct TEndCase {
  const char* name;
  const char* format;
  const char* extension;
  const char* codec;  // the container's own video codec
  AVPixelFormat pix_fmt;
  int frames;  // pictures of the output
};

class InputEndTest : public EngineRunTest, public ::testing::WithParamInterface<TEndCase> {};

// These readers, as the libraries have them, fail with "Packet too small",
// "unknown chunk" or an I/O error where the file ends.
TEST_P(InputEndTest, ReadErrorAtTheFileEndFinishesTheOutputAndCountsTheDamage) {
  const TEndCase& c = GetParam();
  const std::string input = dir.file(std::string("in.") + c.extension);
  FixtureSpec spec{.path = input, .format = c.format, .duration = 0.4};
  spec.video = {{.width = 64, .height = 48, .codec = c.codec, .pix_fmt = c.pix_fmt}};
  MakeFixture(spec);
  const std::string output = dir.file("out.mkv");
  TRunLogCapture log;
  TRunTask task;
  ASSERT_GE(task.AddInput(input), 0) << task.engine->LastErrMsg();
  ASSERT_GE(task.SetOutput(output, "-c:v ffv1"), 0) << task.engine->LastErrMsg();
  task.Run();
  EXPECT_TRUE(task.engine->Finished()) << task.engine->FatalMessage();
  EXPECT_FALSE(task.engine->FatalException());
  EXPECT_GT(task.engine->DecodeErrorCount(), 0) << "the damage is counted";
  EXPECT_TRUE(log.Contains(input + ": ")) << "the log names the input and the error";
  EXPECT_EQ(ProbeFile(output, true).Stream(AVMEDIA_TYPE_VIDEO).decoded_frames, c.frames);
}

INSTANTIATE_TEST_SUITE_P(Readers, InputEndTest,
                         ::testing::Values(TEndCase{"Filmstrip", "filmstrip", "flm", "rawvideo", AV_PIX_FMT_RGBA, 10},
                                           TEndCase{"Smjpeg", "smjpeg", "smjpeg", "mjpeg", AV_PIX_FMT_NONE, 10},
                                           TEndCase{"Roq", "roq", "roq", "roqvideo", AV_PIX_FMT_NONE, 10}),
                         [](const auto& AInfo) { return std::string(AInfo.param.name); });

TEST_F(EngineRunTest, ReadErrorBeforeTheFileEndFailsTheTask) {
  const std::string input = dir.file("in.smjpeg");
  FixtureSpec spec{.path = input, .format = "smjpeg", .duration = 0.4};
  spec.video = {{.width = 64, .height = 48, .codec = "mjpeg"}};
  MakeFixture(spec);
  // The third picture's chunk gets a tag the reader does not know.
  std::vector<char> bytes = ReadBytes(input);
  size_t found = 0;
  for (size_t i = 0; i + 4 <= bytes.size(); i++) {
    if (std::memcmp(bytes.data() + i, "vidD", 4) != 0 || ++found < 3) continue;
    std::memcpy(bytes.data() + i, "xxxx", 4);
    break;
  }
  ASSERT_EQ(found, 3u);
  std::ofstream(input, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));

  TRunTask task;
  ASSERT_GE(task.AddInput(input), 0) << task.engine->LastErrMsg();
  ASSERT_GE(task.SetOutput(dir.file("out.mkv"), "-c:v ffv1"), 0) << task.engine->LastErrMsg();
  task.Run();
  EXPECT_FALSE(task.engine->Finished());
  EXPECT_TRUE(task.engine->FatalException());
  EXPECT_NE(task.engine->FatalMessage().find(input), std::string::npos) << task.engine->FatalMessage();
}

}  // namespace
}  // namespace mevolt::test
