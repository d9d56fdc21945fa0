// Converting from and to the application's own streams.
#include <fstream>
#include <iterator>

#include "encoder/encoder_support.h"

namespace mevolt::test {
namespace {

std::vector<uint8_t> ReadWholeFile(const std::string& APath) {
  std::ifstream in(APath, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteWholeFile(const std::string& APath, const std::vector<uint8_t>& AData) {
  std::ofstream out(APath, std::ios::binary);
  out.write(reinterpret_cast<const char*>(AData.data()), static_cast<std::streamsize>(AData.size()));
}

TEST(MemoryStreamTest, ReadsWritesAndSeeksLikeAFile) {
  TMemoryStream s;
  EXPECT_EQ(s.Write("abcdef", 6), 6);
  EXPECT_EQ(s.Seek(2, SEEK_SET), 2);
  char buf[8] = {};
  // From position 2 only four bytes remain, so a read of 8 returns 4.
  EXPECT_EQ(s.Read(buf, 8), 4);
  EXPECT_STREQ(buf, "cdef");
  EXPECT_EQ(s.Read(buf, 8), 0) << "the end";
  EXPECT_EQ(s.Seek(-1, SEEK_END), 5);
  // From position 5, a move back by 10 would reach -5, so Seek returns -1.
  EXPECT_EQ(s.Seek(-10, SEEK_CUR), -1) << "before the start";
  EXPECT_EQ(s.Seek(8, SEEK_SET), 8);
  EXPECT_EQ(s.Write("z", 1), 1);
  // Seeking to 8 in a 6-byte stream and writing one byte gives a size of 9.
  EXPECT_EQ(s.Size(), 9) << "a write past the end fills the gap";
  // The memory name joins the "memory:" prefix, the stream's address in decimal and the private
  // name.
  EXPECT_EQ(MemoryFileName(&s, "in.mp4"), "memory:" + std::to_string(reinterpret_cast<uintptr_t>(&s)) + ":in.mp4");
}

TEST_F(EncoderTest, TaskConvertsFromAMemoryStreamIntoAMemoryStream) {
  const std::string input = TEncoderFixtures::Get().Mp4(1);
  TMemoryStream source(ReadWholeFile(input));
  TMemoryStream target;
  TZADidaror enc;
  TEventRecorder events(enc);
  // The stream form of AddTask takes the source and a private name. The empty third argument is
  // the option text.
  const int32_t t = enc.AddTask(&source, "in.mp4", "");
  ASSERT_GE(t, 0) << enc.LastErrMsg();
  // The extension of the private data picks the container.
  ASSERT_GE(enc.SetOutput(t, &target, "out.mkv", "-c copy"), 0) << enc.LastErrMsg();
  // The output's FileName becomes the memory name built from the target's address.
  EXPECT_EQ(enc.Tasks(t)->OutputOptions(0)->FileName, MemoryFileName(&target, "out.mkv"));
  enc.Start(0);
  ASSERT_TRUE(events.Notice(t).has_value());
  ASSERT_TRUE(events.Notice(t)->Finished) << events.Notice(t)->ExceptionMsg;

  ASSERT_GT(target.Size(), 1000);
  const std::string written = dir.file("from-memory.mkv");
  WriteWholeFile(written, target.Data());
  const FileSummary in = ProbeFile(input);
  const FileSummary out = ProbeFile(written);
  EXPECT_NE(out.format.find("matroska"), std::string::npos);
  ASSERT_EQ(out.streams.size(), 2u);
  // A stream copy keeps every packet of both streams, and the video duration stays within 0.05
  // seconds.
  EXPECT_EQ(out.Stream(AVMEDIA_TYPE_VIDEO).packets, in.Stream(AVMEDIA_TYPE_VIDEO).packets);
  EXPECT_EQ(out.Stream(AVMEDIA_TYPE_AUDIO).packets, in.Stream(AVMEDIA_TYPE_AUDIO).packets);
  EXPECT_NEAR(out.Stream(AVMEDIA_TYPE_VIDEO).duration, in.Stream(AVMEDIA_TYPE_VIDEO).duration, 0.05);
}

TEST_F(EncoderTest, MemoryNameThatWasNotRegisteredIsRefused) {
  TMemoryStream stream;
  TZADidaror enc;
  // Only a stream handed to the component is ever served under such a name.
  EXPECT_LT(enc.AddTask(MemoryFileName(&stream, "in.mp4")), 0);
  EXPECT_FALSE(enc.LastErrMsg().empty());
  EXPECT_EQ(enc.TasksCount(), 0);
}

TEST_F(EncoderTest, EmptyStreamGivesAClearErrorNotACrash) {
  TMemoryStream empty;
  TZADidaror enc;
  EXPECT_LT(enc.AddTask(&empty, "in.mp4", ""), 0);
  // An empty stream fails to open, and the message names the memory form.
  EXPECT_NE(enc.LastErrMsg().find("memory:"), std::string::npos) << enc.LastErrMsg();
}

}  // namespace
}  // namespace mevolt::test
