/*
 * Writes the media files the dialog tests share into one temporary folder, once per test program.
 * On its first call Fixtures checks the codec libraries, then builds a static folder and a static
 * set of paths; later calls return that same set. MakeSmallVideo turns a path, a length and a size
 * into a generator spec with one video and one audio stream.
 */
#include "app_dialog/dialog_fixtures.h"

#include <gtest/gtest.h>

#include "support/fixture_generator.h"
#include "support/test_env.h"

namespace quorvane::test {
namespace {

using mevolt::test::FixtureSpec;

// Small pictures keep the encoding quick.
void MakeSmallVideo(const std::string& APath, double ASeconds, int AWidth = 160, int AHeight = 120) {
  FixtureSpec spec{.path = APath, .duration = ASeconds};
  spec.video = {{.width = AWidth, .height = AHeight}};
  // One audio stream with the generator's default settings.
  spec.audio = {{}};
  mevolt::test::MakeFixture(spec);
}

DialogFixtures Make(const mevolt::test::TempDir& ADir) {
  DialogFixtures f;
  f.folder = ADir.path().string();
  f.video = ADir.file("video.mp4");
  MakeSmallVideo(f.video, 10.0);
  f.other = ADir.file("other.mp4");
  MakeSmallVideo(f.other, 2.0, 160, 90);
  f.audio = ADir.file("tone.wav");
  mevolt::test::MakeAudioOnly(f.audio, 12.34);
  f.matroska = ADir.file("clip.mkv");
  MakeSmallVideo(f.matroska, 1.0);
  f.raw = ADir.file("raw.h264");
  mevolt::test::MakeFixture({.path = f.raw, .duration = 1.0});
  f.picture = ADir.file("still.png");
  mevolt::test::MakePicture(f.picture, 160, 120);
  f.watermark = ADir.file("logo.png");
  mevolt::test::MakePicture(f.watermark, 32, 32);
  return f;
}

}  // namespace

// RequireLibraries runs on every call, before the statics. The folder is built before the
// fixtures, so it is destroyed after them when the program exits.
const DialogFixtures& Fixtures() {
  mevolt::test::RequireLibraries();
  // The folder lives as long as the test program.
  static const mevolt::test::TempDir dir;
  static const DialogFixtures fixtures = Make(dir);
  return fixtures;
}

}  // namespace quorvane::test
