// The information report: its header, the stream line that the option dialog
// splits at commas, metadata blocks, programs, and its small texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <vector>

#include "decoder/decoder_fixtures.h"
#include "mevolt/decoder/ff_decoder.h"
#include "mevolt/decoder/info_text.h"
#include "support/fixture_generator.h"
#include "support/test_env.h"

namespace mevolt::test {
namespace {

// The report's lines without their "\r\n"; fails when a line ends otherwise.
std::vector<std::string> Lines(const std::string& AText) {
  // Splits only at "\r\n"; a lone "\n" stays inside a line. A last piece without "\r\n" fails the
  // test and is dropped.
  std::vector<std::string> lines;
  size_t p = 0;
  while (p < AText.size()) {
    size_t e = AText.find("\r\n", p);
    if (e == std::string::npos) {
      ADD_FAILURE() << "last line without \\r\\n: " << AText.substr(p);
      break;
    }
    lines.push_back(AText.substr(p, e - p));
    p = e + 2;
  }
  return lines;
}

// std::getline does not produce a trailing empty item, so "a,b," gives two items.
std::vector<std::string> Split(const std::string& ALine, char ASep) {
  std::vector<std::string> items;
  std::string item;
  std::istringstream in(ALine);
  while (std::getline(in, item, ASep)) items.push_back(item);
  return items;
}

// Returns the first line containing "Stream #", or an empty string when there is none.
std::string FirstStreamLine(const std::vector<std::string>& ALines) {
  for (const std::string& l : ALines)
    if (l.find("Stream #") != std::string::npos) return l;
  return std::string();
}

TEST(DecoderFileInfo, FirstStreamLineSplitsWhereTheDialogReadsIt) {
  TFFDecoder d;
  ASSERT_TRUE(d.LoadFile(Fixtures().mp4));
  std::string line = FirstStreamLine(Lines(d.FileInfoText()));
  // rfind(x, 0) == 0 is a starts-with test.
  ASSERT_EQ(line.rfind("  Stream #0", 0), 0u) << line;
  std::vector<std::string> items = Split(line, ',');
  ASSERT_GE(items.size(), 11u) << line;
  EXPECT_NE(items[0].find("(und)"), std::string::npos) << items[0];
  EXPECT_EQ(items[1].rfind(" 1/12800: Video: h264", 0), 0u) << items[1];
  // Each comma-split item keeps its leading space; item 2 is not checked.
  EXPECT_EQ(items[3], " 320x240");
  EXPECT_NE(items[4].find(" kb/s"), std::string::npos) << items[4];
  EXPECT_EQ(items[5], " 25 fps");
  EXPECT_EQ(items[6], " 25 tbr");
  EXPECT_EQ(items[7], " 12800 tbn");
  EXPECT_EQ(items[8].rfind(" 50 tbc", 0), 0u) << items[8];
  EXPECT_NE(items[8].find("(default)"), std::string::npos);
  EXPECT_EQ(items[9], " start: 0.000000");
  EXPECT_EQ(items[10], " duration: 00:00:06.000");
}

TEST(DecoderFileInfo, HeaderDescribesTheContainer) {
  TFFDecoder d;
  const std::string path = Fixtures().mp4;
  ASSERT_TRUE(d.LoadFile(path));
  std::vector<std::string> lines = Lines(d.FileInfoText());
  ASSERT_GE(lines.size(), 5u);
  EXPECT_EQ(lines[0], "File Name: " + path);
  EXPECT_EQ(lines[1], "Format Name: mov,mp4,m4a,3gp,3g2,mj2");
  EXPECT_EQ(lines[2], "Format Long Name: QuickTime / MOV");
  // The size line must match SizeText exactly, so it follows the same rounding.
  EXPECT_EQ(lines[3], "File Size: " + SizeText(d.FileSize()));
  int durations = 0;
  for (const std::string& l : lines) {
    // Exactly one duration line must appear, and it must end in " kb/s".
    if (l.rfind("Duration: 00:00:06.000, start: 0.000000, bitrate: ", 0) == 0) {
      ++durations;
      EXPECT_EQ(l.substr(l.size() - 5), " kb/s") << l;
    }
  }
  EXPECT_EQ(durations, 1);
}

TEST(DecoderFileInfo, UnknownDurationIsMinusOneInTheRecordAndNAInTheReport) {
  TFFDecoder d;
  ASSERT_TRUE(d.LoadFile(Fixtures().png));
  EXPECT_EQ(d.FileStreamInfo().Duration, -1);
  std::vector<std::string> lines = Lines(d.FileInfoText());
  // No metadata: the header, the duration line, one line per stream.
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[4], "Duration: N/A, bitrate: N/A");
  EXPECT_EQ(lines[5].rfind("  Stream #0, 1/25: Video: png", 0), 0u) << lines[5];
}

TEST(DecoderFileInfo, AudioStreamLineHasNoPictureRates) {
  TFFDecoder d;
  ASSERT_TRUE(d.LoadFile(Fixtures().wav));
  std::string line = FirstStreamLine(Lines(d.FileInfoText()));
  EXPECT_EQ(line.rfind("  Stream #0, 1/44100: Audio: pcm_s16le", 0), 0u) << line;
  // Audio lines carry no tbr field.
  EXPECT_EQ(line.find("tbr"), std::string::npos);
  EXPECT_NE(line.find(", duration: 00:00:01.000"), std::string::npos) << line;
}

TEST(DecoderFileInfo, MetadataValuesContinueOnLinesWithAnEmptyKeyColumn) {
  TempDir dir;
  FixtureSpec spec{.path = dir.file("tagged.mkv"), .duration = 0.5};
  // The values hold a newline, a carriage return and 300 characters, to check how the report
  // breaks, cleans and cuts them.
  spec.metadata = {{"title", "first\nsecond"}, {"comment", "car\rriage"}, {"artist", std::string(300, 'x')}};
  MakeFixture(spec);
  TFFDecoder d;
  ASSERT_TRUE(d.LoadFile(spec.path)) << d.LastErrMsg();
  std::vector<std::string> lines = Lines(d.FileInfoText());
  // Matroska writes some keys in capitals.
  for (std::string& l : lines) std::transform(l.begin(), l.end(), l.begin(), [](unsigned char c) { return std::tolower(c); });
  auto has = [&](const std::string& ALine) { return std::find(lines.begin(), lines.end(), ALine) != lines.end(); };
  EXPECT_TRUE(has("metadata:"));
  // The key is padded to a fixed column. A newline continues the value on a line whose key column
  // is blank, a carriage return becomes a space, and a long value is cut to 255 characters.
  EXPECT_TRUE(has("  title           : first"));
  EXPECT_TRUE(has("                  : second"));
  EXPECT_TRUE(has("  comment         : car riage"));
  EXPECT_TRUE(has("  artist          : " + std::string(255, 'x')));
}

TEST(DecoderFileInfo, ProgramListingAllStreamsWritesNoNoProgramLine) {
  TFFDecoder d;
  ASSERT_TRUE(d.LoadFile(Fixtures().ts));
  std::vector<std::string> lines = Lines(d.FileInfoText());
  // The program lists both streams, and no "No Program" line appears because no stream lies
  // outside the program.
  auto program = std::find_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("Program 1", 0) == 0; });
  ASSERT_NE(program, lines.end());
  EXPECT_EQ(std::count_if(program, lines.end(), [](const std::string& l) { return l.find("Stream #") != std::string::npos; }), 2);
  EXPECT_EQ(std::find(lines.begin(), lines.end(), "No Program"), lines.end());
  // Each stream once, with its id since the container shows ids.
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.find("Stream #0[0x100]") != std::string::npos; }), 1);
}

TEST(DecoderFileInfo, SmallTexts) {
  RequireLibraries();
  // SizeText stays in bytes up to 1024 and switches to KB with two decimals just above it.
  EXPECT_EQ(SizeText(1024), "1024 Byte");
  EXPECT_EQ(SizeText(1025), "1.00 KB");
  EXPECT_EQ(SizeText(1048577), "1.00 MB");
  EXPECT_EQ(SizeText(int64_t{3} << 30), "3.00 GB");
  EXPECT_EQ(FpsText(29.97, "fps"), "29.97 fps");
  EXPECT_EQ(FpsText(30000.0 / 1001, "fps"), "29.97 fps");
  // Whole rates drop their decimals. 90000 becomes "90k", but 12800 stays as it is, and a tiny
  // rate keeps four decimals.
  EXPECT_EQ(FpsText(25, "fps"), "25 fps");
  EXPECT_EQ(FpsText(90000, "tbn"), "90k tbn");
  EXPECT_EQ(FpsText(12800, "tbn"), "12800 tbn");
  EXPECT_EQ(FpsText(0.001, "fps"), "0.0010 fps");
  // A start with no value gives empty text; otherwise it is seconds with six decimals, so 1500 at
  // 1/1000 gives 1.500000.
  EXPECT_EQ(StartText(AV_NOPTS_VALUE, AVRational{1, 1000}), "");
  EXPECT_EQ(StartText(1500, AVRational{1, 1000}), "1.500000");
  EXPECT_EQ(StartText(-2500000, AVRational{1, AV_TIME_BASE}), "-2.500000");
}

}  // namespace
}  // namespace mevolt::test
