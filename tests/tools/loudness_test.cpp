// mevolt-convert --loudness: tones of any level come out at the target, the
// task's own audio options still apply, video passes untouched and is not
// even decoded while the audio is measured, and what cannot be normalised is
// refused.
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <chrono>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "mevolt/runtime/format.h"
#include "support/fixture_generator.h"
#include "support/test_env.h"
#include "tools/tool_run.h"

namespace mevolt::test {
namespace {

// One task of mevolt-convert with one codec thread each way: the libraries'
// own threads hand frames over in ways ThreadSanitizer cannot see.
TToolResult Convert(const std::string& AArguments, const std::string& AInput, const std::string& AOptions,
                    const std::string& AOutput) {
  return RunTool(AArguments + " -I \"-threads 1\" -i " + Quoted(AInput) + " -O " + Quoted("-threads 1 " + AOptions) +
                 " -o " + Quoted(AOutput));
}

class LoudnessTest : public ::testing::Test {
 protected:
  void SetUp() override { RequireLibraries(); }

  // A 3 s stereo tone at ALufs, 44.1 kHz PCM.
  std::string Tone(double ALufs, const std::string& AName = "tone.wav") {
    FixtureSpec spec{.path = dir.file(AName), .duration = 3.0};
    spec.audio = {{.sample_rate = 44100, .amplitude = ToneAmplitude(ALufs)}};
    MakeFixture(spec);
    return spec.path;
  }

  TempDir dir;
};

struct TToneCase {
  const char* name;
  double tone;             // LUFS of the source
  const char* arguments;   // the tool's loudness arguments
  const char* options;     // the task's output options
  double target;           // LUFS
  double max_peak;         // dBTP
  int sample_rate;         // of the output
  double duration;         // of the output, seconds
};

TEST_F(LoudnessTest, TonesComeOutAtTheTargetWithTheTasksOwnAudioOptions) {
  const TToneCase cases[] = {
      {"quiet", -35.0, "--loudness -23", "", -23.0, -1.0, 44100, 3.0},
      {"loud", -12.0, "--loudness -23", "", -23.0, -1.0, 44100, 3.0},
      {"own rate", -12.0, "--loudness -23", "-ar 22050", -23.0, -1.0, 22050, 3.0},
      // The task's filter still cuts the output, and the level is measured
      // after it: the quieter half of the tone is what gets normalised.
      {"own filters", -35.0, "--loudness -23", "-af \"atrim=duration=1.5,volume=0.5\"", -23.0, -1.0, 44100, 1.5},
      {"own channels", -35.0, "--loudness -23", "-ac 1", -23.0, -1.0, 44100, 3.0},
      {"own volume", -35.0, "--loudness -23", "-vol 128", -23.0, -1.0, 44100, 3.0},
      {"other targets", -35.0, "--loudness -16 --true-peak -2 --loudness-range 10", "", -16.0, -2.0, 44100, 3.0},
  };
  for (const TToneCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string in = Tone(c.tone);
    const std::string out = dir.file(std::string(c.name) + ".flac");
    const TToolResult r = Convert(std::string(c.arguments) + " -v info", in, c.options, out);
    ASSERT_EQ(r.status, 0) << r.output;
    const LoudnessSummary loudness = ProbeLoudness(out);
    EXPECT_NEAR(loudness.integrated, c.target, 1.0) << r.output;
    EXPECT_LE(loudness.true_peak, c.max_peak) << r.output;
    const StreamSummary audio = ProbeFile(out).Stream(AVMEDIA_TYPE_AUDIO);
    EXPECT_EQ(audio.sample_rate, c.sample_rate);
    EXPECT_NEAR(audio.duration, c.duration, 0.05);
    // The measured values and the gain, on one line that names the file.
    EXPECT_NE(r.output.find(in + ": integrated loudness "), std::string::npos) << r.output;
    EXPECT_NE(r.output.find(" dB to "), std::string::npos) << r.output;
  }
}

// Speech-like phrases of a wide loudness range, 8 s: one a second, 0.8 s of
// syllables (five a second) of a voice whose pitch wanders, then a pause.
// The quiet phrases sit some 20 LU below the loud ones, three of them in a
// row, and each loud phrase opens with a plosive click near full scale: a
// plain gain to a loud target would push those past the true-peak limit.
double WideRangeSpeech(double t) {
  static const double kLevels[] = {0.04, 0.3, 0.3, 0.02, 0.03, 0.02, 0.35, 0.3};
  const int phrase = std::min(static_cast<int>(t), 7);
  const double in_phrase = t - phrase;
  if (in_phrase >= 0.8) return 0.0;
  const double level = kLevels[phrase];
  if (level > 0.1 && in_phrase < 0.002) return std::fmod(in_phrase, 0.001) < 0.0005 ? 0.97 : -0.97;
  const double syllable = std::pow(std::sin(std::numbers::pi * std::fmod(in_phrase, 0.2) / 0.2), 2.0);
  const double phase = 2 * std::numbers::pi * 150.0 * t - 30.0 / 0.7 * std::cos(2 * std::numbers::pi * 0.7 * t);
  double voice = 0.0;
  for (int k = 1; k <= 5; k++) voice += std::sin(k * phase) / k;
  return 0.6 * level * syllable * voice;
}

// A hand clap of 0.3 s: a burst of inharmonic partials that dies away,
// peaking just above full scale (kept: the samples are floats).
double Clap(double t) {
  const double partials = std::sin(2 * std::numbers::pi * 1300.0 * t) + 0.8 * std::sin(2 * std::numbers::pi * 2170.0 * t) +
                          0.6 * std::sin(2 * std::numbers::pi * 3710.0 * t);
  return 0.5 * partials * std::exp(-t * 25.0);
}

// The number that follows AAfter in AText, NAN without it.
double NumberAfter(const std::string& AText, const std::string& AAfter) {
  const size_t at = AText.find(AAfter);
  return at == std::string::npos ? NAN : std::strtod(AText.c_str() + at + AAfter.size(), nullptr);
}

// Whatever the source, the output lands within half a LU of the target with
// its true peak within the limit, measured by the libraries' meter; a target
// that no gain reaches within the limit is a warning with the figure reached,
// and the limit still holds.
TEST_F(LoudnessTest, EverySourceLandsAtItsTargetOrSaysWhatItReached) {
  FixtureSpec speech{.path = dir.file("speech.wav"), .duration = 8.0};
  speech.audio = {{.signal = WideRangeSpeech}};
  MakeFixture(speech);
  // A tone raised 30 dB, past full scale: +0.03 LUFS.
  FixtureSpec loud{.path = dir.file("loud.wav"), .duration = 3.0};
  loud.audio = {{.codec = "pcm_f32le", .amplitude = ToneAmplitude(0.03)}};
  MakeFixture(loud);
  FixtureSpec clap{.path = dir.file("clap.wav"), .duration = 0.3};
  clap.audio = {{.codec = "pcm_f32le", .signal = Clap}};
  MakeFixture(clap);

  const struct {
    const char* name;
    std::string source;
    double target;
    const char* report;  // in the report line of the measure
    bool reachable;
  } cases[] = {
      {"speech -23", speech.path, -23.0, "integrated loudness", true},
      // Only the limiter keeps the clicks within the peak limit here.
      {"speech -16", speech.path, -16.0, ", limiter at ", true},
      {"speech -30", speech.path, -30.0, "integrated loudness", true},
      {"loud tone", loud.path, -23.0, "integrated loudness 0.0 LUFS", true},
      {"short clap", clap.path, -23.0, "(shorter than 400 ms: measured over one 400 ms window)", true},
      {"speech -5", speech.path, -5.0, ", limiter at ", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = dir.file(std::string(c.name) + ".flac");
    const TToolResult r = Convert(Format("--loudness %.0f -v info", c.target), c.source, "", out);
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find(c.source + ": "), std::string::npos) << r.output;
    EXPECT_NE(r.output.find(c.report), std::string::npos) << r.output;
    const LoudnessSummary loudness = ProbeLoudness(out);
    EXPECT_LE(loudness.true_peak, -1.0) << r.output;
    EXPECT_NEAR(ProbeFile(out).Stream(AVMEDIA_TYPE_AUDIO).duration, ProbeFile(c.source).Stream(AVMEDIA_TYPE_AUDIO).duration,
                0.03);
    // The output is measured once written, and the log says how far it is.
    const std::string outcome = out + ": normalised to ";
    EXPECT_NEAR(NumberAfter(r.output, outcome), loudness.integrated, 0.06) << r.output;
    const std::string shortfall = c.source + Format(": the loudness target %.1f LUFS cannot be reached within the "
                                                    "true-peak limit -1.0 dBTP: the audio reaches ",
                                                    c.target);
    if (c.reachable) {
      EXPECT_NEAR(loudness.integrated, c.target, 0.5) << r.output;
      EXPECT_NE(r.output.find("[Info] " + outcome), std::string::npos) << r.output;
      EXPECT_EQ(r.output.find("[Warning] " + outcome), std::string::npos) << r.output;
      EXPECT_EQ(r.output.find(shortfall), std::string::npos) << r.output;
    } else {
      EXPECT_LT(loudness.integrated, c.target - 0.5) << r.output;
      EXPECT_NE(r.output.find("[Warning] " + shortfall), std::string::npos) << r.output;
      EXPECT_NEAR(NumberAfter(r.output, shortfall), loudness.integrated, 0.1) << r.output;
      EXPECT_NE(r.output.find("[Warning] " + outcome), std::string::npos) << r.output;
    }
  }
}

// Lines of the output that contain AText, in order.
std::vector<std::string> LinesWith(const std::string& AOutput, const std::string& AText) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < AOutput.size()) {
    size_t end = AOutput.find('\n', start);
    if (end == std::string::npos) end = AOutput.size();
    std::string line = AOutput.substr(start, end - start);
    if (line.find(AText) != std::string::npos) lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

TEST_F(LoudnessTest, VideoIsKeptFrameForFrameAndNotDecodedWhileMeasuring) {
  FixtureSpec spec{.path = dir.file("clip.mkv"), .duration = 2.0};
  spec.video = {{.width = 160, .height = 120}};
  spec.audio = {{.codec = "flac", .amplitude = ToneAmplitude(-35.0)}};
  MakeFixture(spec);
  const std::string out = dir.file("clip_out.mkv");
  // The task's options come back whole, quotes and blanks within values too.
  const TToolResult r = Convert("--loudness -23 -v verbose", spec.path,
                                "-c:v mpeg4 -q:v 2 -c:a flac -metadata \"title=A \\\"quoted\\\" name\"", out);
  ASSERT_EQ(r.status, 0) << r.output;
  const FileSummary summary = ProbeFile(out);
  const auto title = std::find_if(summary.metadata.begin(), summary.metadata.end(),
                                  [](const auto& ATag) { return ATag.first == "title"; });
  ASSERT_NE(title, summary.metadata.end());
  EXPECT_EQ(title->second, "A \"quoted\" name");

  EXPECT_EQ(ProbeFile(out, true).Stream(AVMEDIA_TYPE_VIDEO).markers,
            ProbeFile(spec.path, true).Stream(AVMEDIA_TYPE_VIDEO).markers);
  EXPECT_NEAR(ProbeLoudness(out).integrated, -23.0, 1.0);
  // The engine's closing report of each pass: the measure's first, then the
  // conversion's, which does decode the video, then the measure of the
  // output, which does not either.
  const std::vector<std::string> video = LinesWith(r.output, "Input stream #0:0 (video)");
  ASSERT_EQ(video.size(), 3u) << r.output;
  EXPECT_EQ(video[0].find("frames decoded"), std::string::npos) << video[0];
  EXPECT_NE(video[1].find("frames decoded"), std::string::npos) << video[1];
  EXPECT_EQ(video[2].find("frames decoded"), std::string::npos) << video[2];
}

TEST_F(LoudnessTest, WithoutAudioToNormaliseTheTaskConvertsUnchangedAndSaysWhy) {
  const std::string video = dir.file("video.mkv");
  MakeVideoOnly(video, 1.0);
  FixtureSpec silent{.path = dir.file("silent.mkv"), .duration = 1.0};
  silent.video = {{}};
  silent.audio = {{.codec = "flac", .amplitude = 0.0}};
  MakeFixture(silent);
  const struct {
    std::string input;
    const char* options;
    const char* reason;
    int audio_streams;
  } cases[] = {
      {video, "-c:v copy", "the file has no audio", 0},
      {silent.path, "-c:v copy -an", "the output has no audio (-an)", 0},
      {silent.path, "-c:v copy -c:a flac", "the audio is silent", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    const std::string out = dir.file("out.mkv");
    const TToolResult r = Convert("--loudness -23 -v info", c.input, c.options, out);
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find(c.input + ": no loudness normalisation, " + c.reason + "; converted unchanged"),
              std::string::npos)
        << r.output;
    EXPECT_EQ(r.output.find("loudnorm"), std::string::npos) << r.output;
    const FileSummary summary = ProbeFile(out);
    EXPECT_EQ(summary.Count(AVMEDIA_TYPE_VIDEO), 1);
    EXPECT_EQ(summary.Count(AVMEDIA_TYPE_AUDIO), c.audio_streams);
  }
}

// The measure follows the output's maps: the audio measured is the audio
// normalised.
TEST_F(LoudnessTest, TheMeasureFollowsTheOutputsMaps) {
  FixtureSpec spec{.path = dir.file("two.mkv"), .duration = 2.0};
  spec.video = {{.width = 160, .height = 120}};
  spec.audio = {{.codec = "flac", .amplitude = ToneAmplitude(-35.0)},
                {.codec = "flac", .amplitude = ToneAmplitude(-12.0)}};
  MakeFixture(spec);
  const struct {
    const char* options;
    const char* report;
    int audio_streams;
  } cases[] = {
      {"-map 0:v -map 0:a:1 -c:v copy -c:a flac", ": integrated loudness -12.0 LUFS", 1},
      {"-map 0:v -c:v copy", ": no loudness normalisation, the output's maps take no audio", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options);
    const std::string out = dir.file("out.mkv");
    const TToolResult r = Convert("--loudness -23 -v info", spec.path, c.options, out);
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find(spec.path + c.report), std::string::npos) << r.output;
    ASSERT_EQ(ProbeFile(out).Count(AVMEDIA_TYPE_AUDIO), c.audio_streams);
    if (c.audio_streams > 0) EXPECT_NEAR(ProbeLoudness(out).integrated, -23.0, 1.0);
  }
}

// An interrupt during the measure stops the task before its output is made.
TEST_F(LoudnessTest, AnInterruptWhileMeasuringStopsTheTaskWithoutAnOutput) {
  const std::string in = Tone(-20.0);
  const std::string out = dir.file("out.flac");
  const std::string log = dir.file("log.txt");
  // Real-time reading: the measure takes as long as the tone.
  const pid_t pid = StartTool({"--loudness", "-23", "-v", "info", "-I", "-re -threads 1", "-i", in, "-o", out}, log);
  ASSERT_GT(pid, 0);
  for (int i = 0; i < 400 && ReadText(log).find("for output file: -vn -sn -dn") == std::string::npos; i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  kill(pid, SIGINT);
  int status = 0;
  waitpid(pid, &status, 0);
  const std::string output = ReadText(log);
  EXPECT_EQ(WEXITSTATUS(status), 1) << output;
  EXPECT_NE(output.find("task 1: stopped"), std::string::npos) << output;
  EXPECT_NE(output.find("batch stopped: interrupted"), std::string::npos) << output;
  EXPECT_EQ(output.find("loudness measure"), std::string::npos) << output;
  EXPECT_FALSE(std::filesystem::exists(out));
}

TEST_F(LoudnessTest, CopiedAudioIsRefusedWithoutWritingAnything) {
  const std::string in = Tone(-20.0, "tone.mkv");
  for (const char* options : {"-c:a copy", "-c copy", "-acodec copy"}) {
    SCOPED_TRACE(options);
    const std::string out = dir.file("copy.mkv");
    const TToolResult r = Convert("--loudness -23", in, options, out);
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find("task 1: error: Loudness normalisation needs the audio decoded: it cannot go with "
                            "-c:a copy"),
              std::string::npos)
        << r.output;
    EXPECT_FALSE(std::filesystem::exists(out));
  }
}

TEST_F(LoudnessTest, BadTargetsAreUsageErrors) {
  const std::pair<const char*, const char*> cases[] = {
      {"--loudness", "--loudness needs a number, not \"-i\""},
      {"--loudness loud", "--loudness needs a number, not \"loud\""},
      {"--loudness -80", "the loudness target must be between -70 and -5 LUFS"},
      {"--loudness -23 --true-peak 1", "the true-peak target must be between -9 and 0 dBTP"},
      {"--loudness -23 --loudness-range 0", "the loudness-range target must be between 1 and 50 LU"},
      {"--true-peak -2", "--true-peak and --loudness-range go with --loudness"},
  };
  const std::string in = Tone(-20.0);
  for (const auto& [arguments, message] : cases) {
    SCOPED_TRACE(arguments);
    const TToolResult r = RunTool(std::string(arguments) + " -i " + Quoted(in) + " -o " + Quoted(dir.file("x.wav")));
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.output, std::string("mevolt-convert: ") + message + " (see mevolt-convert --help)\n");
  }
}

}  // namespace
}  // namespace mevolt::test
