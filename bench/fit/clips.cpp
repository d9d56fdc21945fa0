/*
 * Lists the fit benchmark's clips and writes each one missing from the data folder through the
 * tests' fixture generator. Every video clip shares one H.264 layout from VideoClip, differing in
 * size and picture content, with a synthetic voice or music track as its sound; the sound-only
 * clip takes the voice alone. Clips gives the names and lengths, and MakeClips picks the size,
 * content and signal for each name.
 */
#include "clips.h"

#include <cmath>
#include <filesystem>
#include <numbers>

#include "support/fixture_generator.h"

namespace mevolt::bench {

namespace {

using test::AudioStreamSpec;
using test::FixtureSpec;
using test::VideoStreamSpec;

double Speech(double ATime) { return test::SpeechSignal(ATime); }

// Music-like: a chord that changes every second over a beat.
double Music(double ATime) {
  static const double kRoots[] = {220.0, 246.9, 196.0, 261.6};
  // The chord's root changes each whole second, cycling through four roots: at 5.3 s, 5 % 4 = 1
  // picks 246.9 Hz.
  const double root = kRoots[static_cast<int>(ATime) % 4];
  double chord = 0;
  // Root, major third, fifth and octave are summed; the 0.12 weight keeps the four unit sines
  // within 0.48.
  for (double ratio : {1.0, 1.25, 1.5, 2.0}) chord += std::sin(2 * std::numbers::pi * root * ratio * ATime);
  // Starts at 1 at each half second and decays, e.g. exp(-2) ≈ 0.14 a quarter second in, shaping
  // the 60 Hz thump.
  const double beat = std::exp(-8.0 * std::fmod(ATime, 0.5));
  const double hat = std::sin(ATime * 33333.3) * std::sin(ATime * 7777.7) * std::exp(-30.0 * std::fmod(ATime, 0.25));
  return 0.12 * chord + 0.2 * beat * std::sin(2 * std::numbers::pi * 60 * ATime) + 0.08 * hat;
}

FixtureSpec VideoClip(const std::string& APath, double ASeconds, int AWidth, int AHeight, test::VideoContent AContent,
                      std::function<double(double)> ASound) {
  FixtureSpec spec{.path = APath, .duration = ASeconds};
  spec.video = {{.width = AWidth, .height = AHeight, .frame_rate = {25, 1}, .gop = 50, .max_b_frames = 2,
                 .codec = "libx264", .content = AContent}};
  // Without a signal the clip gets no audio stream.
  if (ASound) spec.audio = {{.sample_rate = 48000, .channels = 2, .codec = "aac", .bit_rate = 160000, .signal = ASound}};
  return spec;
}

}  // namespace

const std::vector<TClip>& Clips() {
  static const std::vector<TClip> clips = {
      {"talking-head.mp4", "talking head, 640x360, voice", 90, true},
      {"fast-motion.mp4", "fast motion, 640x360, music", 30, true},
      {"still.mp4", "still picture, 640x360, voice", 60, true},
      {"bars-720p.mp4", "moving bars, 1280x720, music", 30, true},
      {"short.mp4", "very short, 640x360, voice", 2, true},
      {"talking-head-large.mkv", "talking head, 960x540, Matroska", 60, true},
      {"lecture.mp4", "talking head, 480x270, 4 minutes", 240, true},
      {"speech.m4a", "sound only, voice", 60, false},
  };
  return clips;
}

void MakeClips(const std::string& AFolder) {
  for (const TClip& clip : Clips()) {
    const std::string path = AFolder + "/" + clip.name;
    // An existing file is kept as it is, so a changed spec takes effect only after its file is
    // deleted.
    if (std::filesystem::exists(path)) continue;
    FixtureSpec spec;
    // Each name in Clips needs its own branch here; the seconds come from that table.
    if (clip.name == "talking-head.mp4") spec = VideoClip(path, clip.seconds, 640, 360, test::vcTalkingHead, Speech);
    if (clip.name == "fast-motion.mp4") spec = VideoClip(path, clip.seconds, 640, 360, test::vcFastMotion, Music);
    if (clip.name == "still.mp4") spec = VideoClip(path, clip.seconds, 640, 360, test::vcStill, Speech);
    if (clip.name == "bars-720p.mp4") spec = VideoClip(path, clip.seconds, 1280, 720, test::vcBars, Music);
    if (clip.name == "short.mp4") spec = VideoClip(path, clip.seconds, 640, 360, test::vcTalkingHead, Speech);
    if (clip.name == "talking-head-large.mkv")
      spec = VideoClip(path, clip.seconds, 960, 540, test::vcTalkingHead, Speech);
    if (clip.name == "lecture.mp4") spec = VideoClip(path, clip.seconds, 480, 270, test::vcTalkingHead, Speech);
    if (clip.name == "speech.m4a") {
      spec = FixtureSpec{.path = path, .duration = clip.seconds};
      spec.audio = {{.sample_rate = 48000, .channels = 2, .codec = "aac", .bit_rate = 192000, .signal = Speech}};
    }
    test::MakeFixture(spec);
  }
}

}  // namespace mevolt::bench
