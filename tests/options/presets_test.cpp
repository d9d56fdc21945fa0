// Presets texts and preset files.
#include "option_test_support.h"

#include <fstream>

namespace mevolt::test {
namespace {

// The second argument of ParseOutput is a presets text, which is applied before the option text.
class OptionPresets : public EngineTest {};

TEST_F(OptionPresets, PresetsTextFillsTheCodecOptions) {
  // Lines split on <CRLF> and a line starting with # is skipped; vcodec goes to c_list and the
  // other keys go to the codec dictionary.
  ASSERT_EQ(ParseOutput(" -b:v 800k", "vcodec=libx264<CRLF>crf=23<CRLF># comment<CRLF>preset=fast"), 0);
  EXPECT_EQ(Items(o.c_list), (SV{{"v", "libx264"}}));
  EXPECT_EQ(CodecOpt("crf"), "23");
  EXPECT_EQ(CodecOpt("preset"), "fast");
  EXPECT_EQ(CodecOpt("b:v"), "800k");
}

TEST_F(OptionPresets, LineBreaksBlanksAndCommentsOfAPresetsText) {
  // CR, LF and CRLF each end a line, blank lines vanish, spaces around the key, the = and the
  // value are dropped, and key case does not matter, so ACODEC = aac sets the a codec.
  ASSERT_EQ(ParseOutput("", "  crf=20\r\n\r\n  # tune=film\rACODEC = aac\n  movflags=+faststart\nsws_flags=lanczos  "), 0);
  EXPECT_EQ(CodecOpt("crf"), "20");
  EXPECT_EQ(CodecOpt("tune"), "<none>");
  EXPECT_EQ(Items(o.c_list), (SV{{"a", "aac"}}));
  EXPECT_EQ(FormatOpt("movflags"), "+faststart");
  EXPECT_EQ(Value(o.group->sws_dict, "sws_flags"), "lanczos");  // scaler options are not lost either
}

TEST_F(OptionPresets, PresetValuesOverrideTheTextButCodecChoicesDoNot) {
  // The preset crf=23 wins over -crf 30 in the text, while -c:v libx265 wins over vcodec=libx264.
  ASSERT_EQ(ParseOutput(" -crf 30 -c:v libx265", "crf=23\nvcodec=libx264"), 0);
  EXPECT_EQ(CodecOpt("crf"), "23");
  std::string codec;
  Access::MatchTypeOption(*engine, &o, 'v', codec);
  EXPECT_EQ(codec, "libx265");  // the text's choice is applied after the presets
}

TEST_F(OptionPresets, BadLinesInStrictAndTolerantMode) {
  struct TCase {
    const char* presets;
    const char* message;
  } cases[] = {
      {"crf=23\n=5", "Invalid syntax: \"=5\"\r\nInvalid argument / Invalid data found when processing input"},
      {"crf=", "Invalid syntax: \"crf=\"\r\nInvalid argument / Invalid data found when processing input"},
      {"no_such_key=1",
       "Invalid option or argument: \"no_such_key=1\", parsed as \"no_such_key\" = \"1\"\r\nOption not found"},
  };
  for (const auto& c : cases) {
    engine->InitFileOptions(&o);
    // In strict mode a bad preset line stops the parse before the text is read, so b:v is never
    // set.
    EXPECT_LT(ParseOutput(" -b:v 1M", c.presets), 0) << c.presets;
    EXPECT_EQ(engine->LastErrMsg(), c.message) << c.presets;
    EXPECT_EQ(CodecOpt("b:v"), "<none>") << "the file's own options come after the presets";
  }

  TLogCapture log(llError);
  engine->SetHaltOnInvalidOption(false);
  engine->InitFileOptions(&o);
  // Tolerant mode logs each bad line and goes on; =5 is logged twice, once as bad syntax and once
  // as an option with an empty name.
  EXPECT_EQ(ParseOutput(" -b:v 1M", "=5\nno_such_key=1\ncrf=18"), 0);
  EXPECT_EQ(CodecOpt("crf"), "18");
  EXPECT_EQ(CodecOpt("b:v"), "1M");
  EXPECT_TRUE(log.Contains("Invalid syntax: \"=5\"")) << log.All();
  EXPECT_TRUE(log.Contains("Invalid option or argument: \"=5\", parsed as \"\" = \"5\"")) << log.All();
  EXPECT_TRUE(log.Contains("Invalid option or argument: \"no_such_key=1\"")) << log.All();
}

TEST_F(OptionPresets, PresetFilesOfTheFourPresetOptions) {
  TempDir dir;
  const std::string x264 = dir.file("x264.ffpreset");
  std::ofstream(x264) << "# a preset\ncoder=1\nme_range=16\n\nvcodec=libx264\n";
  const std::string utf16 = dir.file("aac.ffpreset");
  {
    // A byte-order mark tells the encoding.
    std::ofstream out(utf16, std::ios::binary);
    const char bytes[] = "\xFF\xFE" "c\0u\0t\0o\0f\0f\0=\0" "2\0" "0\0" "0\0" "0\0" "0\0\n\0";
    // The file is written in binary and sizeof minus one drops the literal's terminating null, so
    // exactly the listed bytes reach the file.
    out.write(bytes, sizeof(bytes) - 1);
  }
  // -vpre and -apre each read a preset file by its path.
  ASSERT_EQ(ParseOutput(" -vpre " + x264 + " -apre " + utf16), 0) << engine->LastErrMsg();
  EXPECT_EQ(CodecOpt("coder"), "1");
  EXPECT_EQ(CodecOpt("me_range"), "16");
  EXPECT_EQ(CodecOpt("cutoff"), "20000");
  EXPECT_EQ(Items(o.c_list), (SV{{"v", "libx264"}}));
}

TEST_F(OptionPresets, MissingOrBrokenPresetFile) {
  TempDir dir;
  const std::string missing = dir.file("none.ffpreset");
  // A missing file fails with EINVAL, and only the part of LastErrMsg before the first CRLF is
  // compared.
  EXPECT_EQ(ParseOutput(" -fpre " + missing), AVERROR(EINVAL));
  EXPECT_EQ(engine->LastErrMsg().substr(0, engine->LastErrMsg().find("\r\n")),
            "Preset file \"" + missing + "\" not found");

  const std::string broken = dir.file("broken.ffpreset");
  std::ofstream(broken) << "crf=20\nbogus line\n";
  engine->InitFileOptions(&o);
  // A line without = in a preset file is a syntax error, and its message is prefixed with the
  // file's full path.
  EXPECT_EQ(ParseOutput(" -spre " + broken), AVERROR(EINVAL));
  EXPECT_EQ(engine->LastErrMsg().substr(0, engine->LastErrMsg().find("\r\n")),
            broken + ": Invalid syntax: \"bogus line\"");

  const std::string unknown = dir.file("unknown.ffpreset");
  std::ofstream(unknown) << "bogus=1\n";
  engine->InitFileOptions(&o);
  // An unknown key gives a negative code, and here the message starts with the bare file name, not
  // the full path.
  EXPECT_LT(ParseOutput(" -fpre " + unknown), 0);
  EXPECT_EQ(engine->LastErrMsg().substr(0, engine->LastErrMsg().find("\r\n")),
            "unknown.ffpreset: Invalid option or argument: \"bogus=1\", parsed as \"bogus\" = \"1\"");
}

}  // namespace
}  // namespace mevolt::test
