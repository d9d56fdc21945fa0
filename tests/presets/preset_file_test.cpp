// Preset files: a damaged one, one of a later version or with a field this
// version does not know is refused whole with a message naming the file and
// the field; the user's presets are saved, renamed, exported, imported on a
// fresh profile and deleted, each change a whole file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "mevolt/conversion_presets/preset_store.h"
#include "support/test_env.h"

namespace mevolt::test {
namespace {

namespace fs = std::filesystem;

std::string ReadAll(const fs::path& AFile) {
  std::ifstream in(AFile, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void Write(const fs::path& AFile, const std::string& AText) {
  fs::create_directories(AFile.parent_path());
  std::ofstream(AFile, std::ios::binary) << AText;
}

std::vector<std::string> FilesIn(const fs::path& AFolder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& item : fs::directory_iterator(AFolder, ec)) names.push_back(item.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A small valid preset file, with AField (a line of JSON, ending in a comma) added.
std::string PresetText(const std::string& AField = std::string(), const std::string& AVideo = std::string()) {
  return "{\n  \"format_version\": 1,\n  \"name\": \"mine\",\n" + AField +
         "  \"container\": {\"format\": \"matroska\", \"extension\": \"mkv\"},\n"
         "  \"video\": {\"codec\": \"libx264\", " + AVideo + "\"crf\": 23},\n"
         "  \"audio\": {\"codec\": \"aac\", \"bit_rate_kbps\": 128}\n}\n";
}

// AText with its first AFrom replaced by ATo.
std::string Replaced(std::string AText, const std::string& AFrom, const std::string& ATo) {
  const size_t at = AText.find(AFrom);
  if (at != std::string::npos) AText.replace(at, AFrom.size(), ATo);
  return AText;
}

struct TRefusalRow {
  const char* name;
  std::string text;
  std::string message;  // after "<file>: ", up to the parser's own words
};

void PrintTo(const TRefusalRow& ARow, std::ostream* AOut) { *AOut << ARow.name; }

class RefusedPresetFile : public testing::TestWithParam<TRefusalRow> {};

TEST_P(RefusedPresetFile, IsLeftOutWholeAndNamed) {
  const TRefusalRow& row = GetParam();
  TempDir dir;
  const fs::path user = dir.path() / "user";
  const fs::path file = dir.path() / "handed over.json";
  Write(file, row.text);
  Write(user / "bad.json", row.text);
  Write(user / "good.json", PresetText());

  // Loading a folder: the others are kept, the refused one is named.
  TConversionPresetStore store(dir.path() / "no built-ins", user);
  ASSERT_EQ(store.Presets().size(), 1u);
  EXPECT_EQ(store.Presets()[0].Name, "mine");
  ASSERT_EQ(store.Problems().size(), 1u);
  EXPECT_EQ(store.Problems()[0].rfind((user / "bad.json").string() + ": " + row.message, 0), 0u) << store.Problems()[0];

  // Importing it: refused, and nothing is written.
  TConversionPresetStore fresh(dir.path() / "no built-ins", dir.path() / "fresh");
  EXPECT_FALSE(fresh.Import(file.string()));
  EXPECT_EQ(fresh.LastErrMsg().rfind(file.string() + ": " + row.message, 0), 0u) << fresh.LastErrMsg();
  EXPECT_FALSE(fs::exists(dir.path() / "fresh"));
  EXPECT_TRUE(fresh.Presets().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Files, RefusedPresetFile,
    testing::Values(
        TRefusalRow{"Damaged", PresetText().substr(0, 60),
                    "not a preset file (damaged JSON at line 4, column 18: "},
        TRefusalRow{"NotJsonAtAll", "crf=23\n",
                    "not a preset file (damaged JSON at line 1, column 1: "},
        // A later version is named before its new fields.
        TRefusalRow{"NewerVersion",
                    "{\"format_version\": 2, \"name\": \"mine\", \"hdr\": true, \"container\": {\"format\": \"mp4\", "
                    "\"extension\": \"mp4\"}, \"audio\": {\"codec\": \"aac\"}}",
                    "field \"format_version\" is 2: the file was written by a newer version of Quorvane, which reads "
                    "preset files up to version 1"},
        TRefusalRow{"UnknownField", PresetText("  \"colour\": \"blue\",\n"),
                    "field \"colour\" is not a field this version knows"},
        TRefusalRow{"UnknownInnerField", PresetText("", "\"tune\": \"film\", "),
                    "field \"video.tune\" is not a field this version knows"},
        TRefusalRow{"WrongKind", PresetText("", "\"max_frame_rate\": \"30\", "),
                    "field \"video.max_frame_rate\" must be a number from 1 to 1000"},
        TRefusalRow{"QualityAndBitRate", PresetText("", "\"bit_rate_kbps\": 900, "),
                    "field \"video.crf\" and \"bit_rate_kbps\" cannot go together: the rate is either a quality or "
                    "a bit rate"},
        TRefusalRow{"NoContainer", "{\"format_version\": 1, \"name\": \"mine\"}", "field \"container\" is missing"},
        // Numbers beyond any field's reach: too large for a number at all,
        // and a whole number of 70 digits.
        TRefusalRow{"HugeNumber", PresetText("", "\"max_frame_rate\": 1e999, "),
                    "field \"video.max_frame_rate\" holds a number too large for any field (1e999)"},
        TRefusalRow{"SeventyDigitCrf", Replaced(PresetText(), "\"crf\": 23", "\"crf\": " + std::string(70, '9')),
                    "field \"video.crf\" must be a whole number from 0 to 63"},
        TRefusalRow{"HugeVersion", "{\"format_version\": 1e400, \"name\": \"mine\"}",
                    "field \"format_version\" holds a number too large for any field (1e400)"},
        // Nesting far deeper than any field: refused at once, naming where.
        TRefusalRow{"DeepNesting",
                    PresetText("", "\"size_limit\": " + std::string(100000, '[') + std::string(100000, ']') + ", "),
                    "field \"video.size_limit[0][0]"},
        TRefusalRow{"ArrayForAnObject", Replaced(Replaced(PresetText(), "\"audio\": {", "\"audio\": [{"), "128}", "128}]"),
                    "field \"audio\" must be an object { ... }"},
        TRefusalRow{"TextForANumber", Replaced(PresetText(), "\"crf\": 23", "\"crf\": \"23\""),
                    "field \"video.crf\" must be a whole number from 0 to 63"},
        // Option words inside a name would reach the option text as options.
        TRefusalRow{"OptionWordsInACodec", Replaced(PresetText(), "\"libx264\"", "\"libx264 -t 1\""),
                    "field \"video.codec\" must be one name of letters, digits and . _ : + -, without blanks or "
                    "options, not \"libx264 -t 1\""},
        TRefusalRow{"AnOptionForAFormat", Replaced(PresetText(), "\"matroska\"", "\"-f\""),
                    "field \"container.format\" must be one name"},
        TRefusalRow{"OptionWordsInAProfile", PresetText("", "\"profile\": \"high -ss 60\", "),
                    "field \"video.profile\" must be one name"}),
    [](const testing::TestParamInfo<TRefusalRow>& AInfo) { return std::string(AInfo.param.name); });

// A preset's extension names files of its format: sound written as WAV is
// never named .mkv. Formats of one family share their names (.m4a for MP4,
// .mpg for DVD, .mka for Matroska).
TEST(PresetContainer, TheExtensionMustNameFilesOfTheFormat) {
  RequireLibraries();
  struct TCase {
    const char* format;
    const char* extension;
    bool fits;
  } cases[] = {
      {"wav", "mkv", false}, {"mp4", "mkv", false}, {"matroska", "mp4", false}, {"mp3", "wav", false},
      {"matroska", "mka", true}, {"webm", "webm", true}, {"mp4", "m4a", true}, {"ipod", "m4a", true},
      {"mp4", "mov", true},  {"dvd", "mpg", true},  {"vcd", "mpg", true},  {"wav", "wav", true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.format) + " " + c.extension);
    TempDir dir;
    const fs::path file = dir.path() / "preset.json";
    Write(file, Replaced(PresetText(), "{\"format\": \"matroska\", \"extension\": \"mkv\"}",
                         std::string("{\"format\": \"") + c.format + "\", \"extension\": \"" + c.extension + "\"}"));
    TConversionPresetStore store(dir.path() / "no built-ins", dir.path() / "user");
    EXPECT_EQ(store.Import(file.string()), c.fits) << store.LastErrMsg();
    if (!c.fits)
      EXPECT_EQ(store.LastErrMsg(), file.string() + ": field \"container.extension\" is \"" + c.extension +
                                        "\", which is not a name of files of the format \"" + c.format + "\"");
  }
}

// A preset is small: a file larger than 1 MB is refused without being read
// whole (a device would never end), in the user's folder too, where the
// others keep working.
TEST(PresetFileSize, AFileLargerThanAPresetIsRefusedAndTheOthersStay) {
  TempDir dir;
  const fs::path user = dir.path() / "user";
  Write(user / "good.json", PresetText());
  // Valid JSON, were it not so long.
  Write(user / "long.json", PresetText("  \"description\": {\"en\": \"" + std::string(2 << 20, 'x') + "\"},\n"));
  TConversionPresetStore store(dir.path() / "no built-ins", user);
  ASSERT_EQ(store.Presets().size(), 1u);
  ASSERT_EQ(store.Problems().size(), 1u);
  EXPECT_EQ(store.Problems()[0], (user / "long.json").string() +
                                     ": not a preset file: it holds more than 1 MB, and a preset a few hundred bytes");
  EXPECT_FALSE(store.AddFile("/dev/zero"));
  EXPECT_EQ(store.LastErrMsg().rfind("/dev/zero: not a preset file: it holds more than 1 MB", 0), 0u)
      << store.LastErrMsg();
  EXPECT_EQ(store.Presets().size(), 1u);
}

class UserPresets : public testing::Test {
 protected:
  TempDir dir;
  fs::path BuiltIn() const { return MEVOLT_PRESETS_DIR; }
  // A profile's presets folder, as the store finds it from XDG_CONFIG_HOME.
  fs::path Profile(const std::string& AName) {
    setenv("XDG_CONFIG_HOME", dir.file(AName).c_str(), 1);
    return UserPresetFolder();
  }
};

TEST_F(UserPresets, SaveReloadRenameExportImportOnAFreshProfileAndDelete) {
  const fs::path folder = Profile("profile");
  ASSERT_EQ(folder, dir.path() / "profile" / "quorvane" / "presets");
  TConversionPreset mine;
  std::string text;
  TConversionPresetStore store(BuiltIn(), folder);
  mine = *store.Find("phone");
  mine.Name = "Grandma's phone";
  mine.Title = {"Grandma's phone", "奶奶的手机"};
  mine.Video->Crf = 28;
  mine.Video->LongSide = 640;
  mine.Video->ShortSide = 360;
  text = ConversionOptionText(mine);

  ASSERT_TRUE(store.Save(mine)) << store.LastErrMsg();
  EXPECT_FALSE(store.Save(mine));
  EXPECT_EQ(store.LastErrMsg(), "\"Grandma's phone\" is the name of the preset of " + (folder / "Grandma's phone.json").string() +
                                    ": choose another name");
  EXPECT_TRUE(store.Save(mine, true)) << "replacing the user's own";
  mine.Name = "TABLET";
  EXPECT_FALSE(store.Save(mine, true));
  EXPECT_EQ(store.LastErrMsg(), "\"TABLET\" is the name of a built-in preset: choose another name");
  EXPECT_EQ(FilesIn(folder), std::vector<std::string>{"Grandma's phone.json"});

  // A fresh object reads it back as it was saved.
  TConversionPresetStore again(BuiltIn(), folder);
  const TConversionPreset* saved = again.Find("grandma's PHONE");
  ASSERT_NE(saved, nullptr);
  EXPECT_EQ(saved->Origin, poUser);
  EXPECT_EQ(saved->Group, pgUser);
  EXPECT_EQ(saved->TitleFor("zh_CN.UTF-8"), "奶奶的手机");
  EXPECT_EQ(ConversionOptionText(*saved), text);
  EXPECT_EQ(again.Presets().back().Name, "Grandma's phone") << "the user's presets after the built-in ones";

  ASSERT_TRUE(again.Rename("Grandma's phone", "Small phone")) << again.LastErrMsg();
  EXPECT_FALSE(again.Rename("phone", "my phone")) << "a built-in preset is not renamed";
  EXPECT_FALSE(again.Rename("Small phone", "tablet"));
  EXPECT_EQ(FilesIn(folder), std::vector<std::string>{"Small phone.json"});

  const std::string exported = dir.file("to a friend.json");
  ASSERT_TRUE(again.Export("Small phone", exported)) << again.LastErrMsg();
  ASSERT_TRUE(again.Export("mkv-av1", dir.file("av1.json"))) << "built-in presets are exported too";

  // Another profile, new to presets.
  const fs::path friends = Profile("friend");
  TConversionPresetStore other(BuiltIn(), friends);
  ASSERT_TRUE(other.Import(exported)) << other.LastErrMsg();
  EXPECT_FALSE(other.Import(dir.file("av1.json")));
  EXPECT_EQ(other.LastErrMsg(), dir.file("av1.json") + ": \"mkv-av1\" is the name of a built-in preset: choose another name");
  const TConversionPresetStore reloaded(BuiltIn(), friends);
  const TConversionPreset* imported = reloaded.Find("Small phone");
  ASSERT_NE(imported, nullptr);
  EXPECT_EQ(ConversionOptionText(*imported), text);
  EXPECT_EQ(FilesIn(friends), std::vector<std::string>{"Small phone.json"}) << "no temporary file left behind";

  ASSERT_TRUE(again.Remove("Small phone")) << again.LastErrMsg();
  EXPECT_FALSE(again.Remove("mp3"));
  EXPECT_EQ(again.LastErrMsg(), "There is no preset of the user's called \"mp3\".");
  EXPECT_TRUE(FilesIn(folder).empty());
  EXPECT_EQ(TConversionPresetStore(BuiltIn(), folder).Find("Small phone"), nullptr);
  unsetenv("XDG_CONFIG_HOME");
}

TEST_F(UserPresets, AFileOfTheSameNameIsNotOverwrittenWhenSaving) {
  const fs::path folder = dir.path() / "presets";
  // Left by hand, or by another program: not a preset of this name.
  Write(folder / "a_b.json", "my notes");
  TConversionPresetStore store(BuiltIn(), folder);
  ASSERT_EQ(store.Problems().size(), 1u);
  TConversionPreset preset = *store.Find("mp3");
  preset.Name = "a/b";
  ASSERT_TRUE(store.Save(preset)) << store.LastErrMsg();
  EXPECT_EQ(ReadAll(folder / "a_b.json"), "my notes");
  EXPECT_EQ(FilesIn(folder), (std::vector<std::string>{"a_b-2.json", "a_b.json"}));
}

}  // namespace
}  // namespace mevolt::test
