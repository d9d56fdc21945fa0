// mevolt-convert --preset, --preset-file and --list-presets: the listing's
// lines, a phone's recording converted as the preset describes it, presets
// on batch lines and folders with -O overriding them, and the refusals.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "support/fixture_generator.h"
#include "tools/tool_run.h"

namespace mevolt::test {
namespace {

namespace fs = std::filesystem;

// The number of lines the listing gives for built-in presets alone; each test that lists presets
// adds exactly one valid user preset, so it expects this count plus one.
constexpr int kBuiltInPresets = 19;

// Splits on newlines with std::getline, so text ending in a newline gives no empty last line,
// while empty lines in the middle are kept as empty strings.
std::vector<std::string> Lines(const std::string& AText) {
  std::vector<std::string> lines;
  std::istringstream in(AText);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Creates the missing parent folders first, so a preset can be written into
// config/quorvane/presets before anything exists there; an existing file is overwritten.
void Write(const fs::path& AFile, const std::string& AText) {
  fs::create_directories(AFile.parent_path());
  std::ofstream(AFile) << AText;
}

// A profile of its own for each test: the user's presets are kept below it.
class PresetToolTest : public ::testing::Test {
 protected:
  // XDG_CONFIG_HOME is pointed at the test's own temporary folder, so the program reads user
  // presets from UserPresets() and never from the real user's configuration.
  void SetUp() override {
    RequireLibraries();
    setenv("XDG_CONFIG_HOME", folder.dir.file("config").c_str(), 1);
  }
  // Unsets the variable rather than restoring a value it may have had before the test.
  void TearDown() override { unsetenv("XDG_CONFIG_HOME"); }
  // The folder below XDG_CONFIG_HOME where the program looks for the user's preset files; the
  // tests write their presets here.
  fs::path UserPresets() const { return folder.dir.path() / "config" / "quorvane" / "presets"; }
  TBatchFolder folder;
};

// voice.json is a valid preset with descriptions in two languages; broken.json misspells
// "container" as "containr", so it must be warned about and left out of the listing.
TEST_F(PresetToolTest, ListPresetsGivesANameAndADescriptionALineAndWarnsOfADamagedFile) {
  Write(UserPresets() / "voice.json",
        R"({"format_version": 1, "name": "voice memo", "description": {"en": "Speech, small", "zh": "语音"},
            "container": {"format": "ipod", "extension": "m4a"}, "audio": {"codec": "aac", "bit_rate_kbps": 48}})");
  Write(UserPresets() / "broken.json", R"({"format_version": 1, "name": "x", "containr": {}})");

  const TProgramOutput r = RunApart("mevolt-convert", "--list-presets");

  EXPECT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> lines = Lines(r.out);
  // The built-in presets plus voice memo only: the damaged file adds no line.
  ASSERT_EQ(lines.size(), kBuiltInPresets + 1u) << r.out;
  for (const std::string& line : lines) {
    // The first double space separates name from description, because a name may hold single
    // spaces, as "voice memo" does.
    const size_t gap = line.find("  ");
    ASSERT_NE(gap, std::string::npos) << line;
    EXPECT_GT(gap, 0u) << line;
    EXPECT_NE(line.find_first_not_of(' ', gap), std::string::npos) << "a description after the gap: " << line;
  }
  // Built-in presets come first and the user's come after them, so the listing begins with a
  // built-in name and ends with voice memo.
  EXPECT_EQ(lines.front().substr(0, lines.front().find("  ")), "mp4-h264-480p");
  // 12 characters are the 10 of "voice memo" plus the two-space gap.
  EXPECT_EQ(lines.back().substr(0, 12), "voice memo  ");
  EXPECT_NE(lines.back().find("Speech, small"), std::string::npos);
  // The warning goes to standard error and names the file's full path, the unknown field, and that
  // the preset is left out.
  EXPECT_NE(r.err.find((UserPresets() / "broken.json").string() +
                       ": field \"containr\" is not a field this version knows (the preset is left out)"),
            std::string::npos)
      << r.err;
}

TEST_F(PresetToolTest, APhoneRecordingBecomesWhatThePhonePresetDescribes) {
  // Portrait, 50 frames a second, taller than the preset's 1280 lines, mono
  // sound at 48 kHz, as a phone's recording may be.
  const std::string input = folder.In("talk.mp4");
  FixtureSpec spec{.path = input, .duration = 1.0};
  spec.video = {{.width = 736, .height = 1308, .frame_rate = {50, 1}}};
  spec.audio = {{.sample_rate = 48000, .channels = 1}};
  MakeFixture(spec);

  // The encoder's fastest speed keeps the test short; -O overrides the preset's.
  const TToolResult r = RunTool("-i " + Quoted(input) + " --preset phone -O '-preset ultrafast' -o " +
                                Quoted(folder.Out("talk")));

  ASSERT_EQ(r.status, 0) << r.output;
  const FileSummary out = ProbeFile(folder.Out("talk.mp4"));
  // The name libavformat reports for the mp4 family of containers when it probes the file.
  EXPECT_EQ(out.format, "mov,mp4,m4a,3gp,3g2,mj2");
  EXPECT_NEAR(out.duration, 1.0, 0.1);
  const StreamSummary& video = out.Stream(AVMEDIA_TYPE_VIDEO);
  EXPECT_EQ(video.codec, "h264");
  EXPECT_EQ(video.pix_fmt, AV_PIX_FMT_YUV420P);
  // 720 of the short side, the long one following, both even.
  EXPECT_EQ(video.width, 720);
  // 1308 × 720 / 736 ≈ 1279.6; the expected 1278 is the even number below it, so the long side is
  // taken down to an even number, not rounded to the nearest.
  EXPECT_EQ(video.height, 1278);
  // The source's 50 frames a second come out as the preset's 30.
  EXPECT_NEAR(av_q2d(video.frame_rate), 30.0, 0.01);
  const StreamSummary& audio = out.Stream(AVMEDIA_TYPE_AUDIO);
  EXPECT_EQ(audio.codec, "aac");
  EXPECT_EQ(audio.channels, 1) << "a mono source is not spread over two channels";
  EXPECT_EQ(audio.sample_rate, 48000);
}

// The first line's -O follows its --preset and the second line's -O comes before it; in both lines
// the -O value wins over the preset's.
TEST_F(PresetToolTest, BatchLinesAndFoldersTakePresetsAndTheirDashOOverridesThem) {
  const std::string batch = folder.Write(
      "-i in/tone.wav --preset phone -O '-ar 32000' -o out/tone\n"
      "-i in/tone.wav -O '-ac 1' --preset flac -o out/mono\n");
  const TToolResult lines = RunTool("--batch " + Quoted(batch));
  ASSERT_EQ(lines.status, 0) << lines.output;
  // The phone preset would otherwise set its own sample rate; -O '-ar 32000' replaces it. The
  // output takes the .mp4 extension from the preset.
  EXPECT_EQ(ProbeFile(folder.Out("tone.mp4")).Stream(AVMEDIA_TYPE_AUDIO).sample_rate, 32000);
  const StreamSummary mono = ProbeFile(folder.Out("mono.flac")).Stream(AVMEDIA_TYPE_AUDIO);
  EXPECT_EQ(mono.codec, "flac");
  EXPECT_EQ(mono.channels, 1) << "-O overrides the preset wherever it stands in the task";

  // With --batch-dir, the preset applies to each input file in the folder; the video-bearing
  // clip.mp4 becomes an mp3 with no video stream.
  const TToolResult tree = RunTool("--batch-dir " + Quoted(folder.dir.file("in")) + " " +
                                   Quoted(folder.dir.file("mp3s")) + " --preset mp3");
  ASSERT_EQ(tree.status, 0) << tree.output;
  for (const char* name : {"clip.mp3", "tone.mp3"}) {
    const FileSummary out = ProbeFile(folder.dir.file(std::string("mp3s/") + name));
    EXPECT_EQ(out.format, "mp3") << name;
    EXPECT_EQ(out.Count(AVMEDIA_TYPE_VIDEO), 0) << name;
  }
}

TEST_F(PresetToolTest, APresetBeforeTheFirstTaskIsForEveryTaskThatNamesNone) {
  const std::string tone = " -i " + Quoted(folder.In("tone.wav"));
  // The second task names its own, the third overrides the run's with its -O.
  const TToolResult r = RunTool("--preset mp3" + tone + " -o " + Quoted(folder.Out("a")) + tone +
                                " --preset flac -o " + Quoted(folder.Out("b")) + tone + " -O '-ac 1' -o " +
                                Quoted(folder.Out("c")));
  // Task a takes the run's mp3 preset, b its own flac, and c keeps the run's mp3 while its -O
  // makes it mono.
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(ProbeFile(folder.Out("a.mp3")).Stream(AVMEDIA_TYPE_AUDIO).codec, "mp3");
  EXPECT_EQ(ProbeFile(folder.Out("b.flac")).Stream(AVMEDIA_TYPE_AUDIO).codec, "flac");
  const StreamSummary mono = ProbeFile(folder.Out("c.mp3")).Stream(AVMEDIA_TYPE_AUDIO);
  EXPECT_EQ(mono.codec, "mp3");
  EXPECT_EQ(mono.channels, 1);

  // A --preset-file before the first task, without a --preset there: its
  // preset is the run's. After the first task it only adds its preset.
  const std::string file = folder.dir.file("speech.json");
  Write(file, R"({"format_version": 1, "name": "speech", "container": {"format": "ipod", "extension": "m4a"},
                  "audio": {"codec": "aac", "bit_rate_kbps": 48}})");
  // d gets the file's preset (.m4a, aac) because it names none, and e's own --preset mp3 replaces
  // it.
  const TToolResult by_file = RunTool("--preset-file " + Quoted(file) + tone + " -o " + Quoted(folder.Out("d")) +
                                      tone + " --preset mp3 -o " + Quoted(folder.Out("e")));
  ASSERT_EQ(by_file.status, 0) << by_file.output;
  EXPECT_EQ(ProbeFile(folder.Out("d.m4a")).Stream(AVMEDIA_TYPE_AUDIO).codec, "aac");
  EXPECT_TRUE(fs::exists(folder.Out("e.mp3")));
  // Placed after the only task, --preset-file only makes its preset known; the task keeps the
  // default conversion for a .wav name, 16-bit PCM.
  const TToolResult later = RunTool(tone + " -o " + Quoted(folder.Out("f.wav")) + " --preset-file " + Quoted(file));
  ASSERT_EQ(later.status, 0) << later.output;
  EXPECT_EQ(ProbeFile(folder.Out("f.wav")).Stream(AVMEDIA_TYPE_AUDIO).codec, "pcm_s16le");

  const std::string other = folder.dir.file("other.json");
  Write(other, R"({"format_version": 1, "name": "other", "container": {"format": "flac", "extension": "flac"},
                   "audio": {"codec": "flac"}})");
  // Two preset files before the first task leave the run's preset undecided, so the command line
  // is refused with status 2 and an instruction to pick one with --preset.
  const TToolResult two = RunTool("--preset-file " + Quoted(file) + " --preset-file " + Quoted(other) + tone +
                                  " -o " + Quoted(folder.Out("g")));
  EXPECT_EQ(two.status, 2) << two.output;
  EXPECT_NE(two.output.find("two --preset-file before the first task: say with --preset NAME which preset is for "
                            "every task"),
            std::string::npos)
      << two.output;
}

// Damaged preset files in the user's folder (a number no field can hold,
// nesting without end, a file of megabytes, option words in a codec) are
// each named in a warning and left out; the listing and the other presets,
// built-in and the user's, work as usual. Handed over with --preset-file,
// such a file stops the run before anything is written.
TEST_F(PresetToolTest, DamagedFilesInTheUsersFolderAreNamedAndTheOtherPresetsWork) {
  // A valid opening, left unclosed on purpose; each damaged entry appends the rest of its own
  // object.
  const std::string head = R"({"format_version": 1, "name": "bad", "container": {"format": "matroska", "extension": "mkv"}, )";
  const struct {
    const char* file;
    std::string text;
    const char* warning;
  } damaged[] = {
      {"huge.json", head + R"("video": {"codec": "libx264", "crf": 1e999}})",
       ": field \"video.crf\" holds a number too large for any field (1e999)"},
      {"deep.json", head + R"("video": {"codec": "libx264", "size_limit": )" + std::string(50000, '[') +
                        std::string(50000, ']') + "}}",
       ": field \"video.size_limit[0]"},
      {"large.json", head + R"("description": {"en": ")" + std::string(3 << 20, 'x') + R"("}, "audio": {"codec": "aac"}})",
       ": not a preset file: it holds more than 1 MB"},
      {"words.json", head + R"("video": {"codec": "libx264 -t 1"}})",
       ": field \"video.codec\" must be one name of letters, digits and . _ : + -, without blanks or options"},
  };
  for (const auto& d : damaged) Write(UserPresets() / d.file, d.text);
  Write(UserPresets() / "voice.json",
        R"({"format_version": 1, "name": "voice memo", "container": {"format": "ipod", "extension": "m4a"},
            "audio": {"codec": "aac", "bit_rate_kbps": 48}})");
  // Checks each damaged file's path and its warning, and that exactly four presets are left out,
  // so voice.json draws no warning.
  auto expect_warnings = [&](const std::string& AErrors) {
    for (const auto& d : damaged)
      EXPECT_NE(AErrors.find((UserPresets() / d.file).string() + d.warning), std::string::npos) << d.file << "\n"
                                                                                             << AErrors.substr(0, 2000);
    // Failure output is cut to 2000 characters because the error text may be long.
    EXPECT_EQ(CountOf(AErrors, "(the preset is left out)"), 4) << AErrors.substr(0, 2000);
  };

  const TProgramOutput listed = RunApart("mevolt-convert", "--list-presets");
  EXPECT_EQ(listed.status, 0) << listed.err.substr(0, 2000);
  EXPECT_EQ(Lines(listed.out).size(), kBuiltInPresets + 1u) << listed.out;
  expect_warnings(listed.err);

  // The name with a space is quoted for the shell. Each run warns again, so the user's folder is
  // read on converting runs too, not only for the listing.
  for (const char* preset : {"mp3", "'voice memo'"}) {
    SCOPED_TRACE(preset);
    const TProgramOutput r = RunApart("mevolt-convert", "-i " + Quoted(folder.In("tone.wav")) + " --preset " + preset +
                                                            " -o " + Quoted(folder.Out("tone")));
    EXPECT_EQ(r.status, 0) << r.err.substr(0, 2000);
    expect_warnings(r.err);
  }
  EXPECT_EQ(ProbeFile(folder.Out("tone.mp3")).format, "mp3");
  EXPECT_EQ(ProbeFile(folder.Out("tone.m4a")).Stream(AVMEDIA_TYPE_AUDIO).codec, "aac");

  // Handed over directly, an endless /dev/zero or a damaged file is an error with status 2, not a
  // warning, and the message starts with the option and the file's name.
  for (const std::string& file : {std::string("/dev/zero"), (UserPresets() / "words.json").string()}) {
    SCOPED_TRACE(file);
    const TToolResult r =
        RunTool("--preset-file " + Quoted(file) + " -i " + Quoted(folder.In("tone.wav")) + " -o " + Quoted(folder.Out("x")));
    EXPECT_EQ(r.status, 2) << r.output.substr(0, 2000);
    EXPECT_NE(r.output.find("--preset-file: " + file + ": "), std::string::npos) << r.output.substr(0, 2000);
  }
  // No output exists, not even with an extension added, so the refusals stop the run before
  // anything is written.
  EXPECT_FALSE(fs::exists(folder.Out("x")));
}

// Refusals of the command line end with status 2; cases found while a task is built set 1.
struct TRefusal {
  std::string arguments;
  std::string message;
  int status = 2;
};

TEST_F(PresetToolTest, RefusalsNameThePresetTheFileOrTheNearNames) {
  const std::string bad = folder.dir.file("bad preset.json");
  // format_version 3 is above the version this program reads, so the file is refused as written by
  // a newer version.
  Write(bad, R"({"format_version": 3, "name": "future"})");
  MakeVideoOnly(folder.In("silent.mp4"), 0.5);
  const std::string clip = " -i " + Quoted(folder.In("clip.mp4"));
  const std::string batch = folder.Write("-i in/clip.mp4 --preset nope -o out/x\n", "presets.txt");
  // A name close to known ones lists the near names, such as mp4-h264-720p for mp4-h264-72p; a
  // name with none, like zzzz, points to --list-presets.
  const TRefusal cases[] = {
      {clip + " --preset mp4-h264-72p -o out/x",
       "mevolt-convert: unknown preset 'mp4-h264-72p' (did you mean mp4-h264-720p, "},
      {clip + " --preset mp3-320 -o out/x", "unknown preset 'mp3-320' (did you mean mp3?)"},
      {clip + " --preset zzzz -o out/x",
       "mevolt-convert: unknown preset 'zzzz': mevolt-convert --list-presets lists the presets (see mevolt-convert "
       "--help)"},
      {"--preset-file " + Quoted(folder.dir.file("none.json")) + clip + " -o out/x",
       "--preset-file: " + folder.dir.file("none.json") + ": there is no such file"},
      // Before the first task it is for every task; between two tasks it belongs to neither.
      {clip + " -o out/x.mp4 --preset phone" + clip + " -o out/y", "--preset has no task to apply to"},
      {"--preset phone --preset mp3" + clip + " -o out/x", "a second --preset before the first task"},
      {clip + " --preset phone --preset mp3 -o out/x", "a second --preset for task 1"},
      {"--preset-file " + Quoted(bad) + clip + " -o out/x",
       "--preset-file: " + bad + ": field \"format_version\" is 3: the file was written by a newer version"},
      {"--list-presets" + clip + " -o out/x", "--list-presets goes with nothing but --preset-file and -v"},
      {"--batch " + Quoted(batch), batch + ":1: unknown preset 'nope'"},
      // Found when the task is built, with its final name.
      {clip + " --preset mp3 -o " + Quoted(folder.Out("x.avi")),
       "task 1: error: " + folder.Out("x.avi") +
           ": the preset \"mp3\" writes .mp3 files: end the output's name with .mp3 or leave its extension out.",
       1},
      {" -i " + Quoted(folder.In("silent.mp4")) + " --preset mp3 -o " + Quoted(folder.Out("silent")),
       "task 1: error: " + folder.In("silent.mp4") +
           " has no sound, and the preset \"mp3\" makes a sound file from a file's sound.",
       1},
  };
  for (const TRefusal& c : cases) {
    SCOPED_TRACE(c.arguments);
    // Only part of each message is matched, so the near-name list may go on past the first name.
    const TToolResult r = RunTool(c.arguments);
    EXPECT_EQ(r.status, c.status) << r.output;
    EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
  }
  // Even the two cases refused with status 1, while their task was being built, leave nothing in
  // out.
  EXPECT_TRUE(fs::is_empty(folder.dir.file("out"))) << "nothing is written for a refused task";
}

}  // namespace
}  // namespace mevolt::test
