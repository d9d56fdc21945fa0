#include "support/cut_fixtures.h"

#include <filesystem>

#include "support/fixture_generator.h"

namespace mevolt::test {

void CutFile(const std::string& APath, double AShare) {
  const auto size = std::filesystem::file_size(APath);
  std::filesystem::resize_file(APath, static_cast<std::uintmax_t>(static_cast<double>(size) * AShare));
}

std::vector<TCutFixture> MakeCutFixtures(const TempDir& ADir, double ASeconds) {
  std::vector<TCutFixture> fixtures = {{"WAV", ADir.file("cut.wav"), ASeconds, false},
                                       {"MP4", ADir.file("cut.mp4"), ASeconds, true},
                                       {"MKV", ADir.file("cut.mkv"), ASeconds, true},
                                       {"MP3", ADir.file("cut.mp3"), ASeconds, false}};
  for (const TCutFixture& f : fixtures) {
    FixtureSpec spec{.path = f.path, .duration = ASeconds};
    if (f.video) {
      // Small pictures keep the tests quick.
      spec.video = {{.width = 176, .height = 144}};
      spec.audio = {{}};
    }
    // The index first, as a download or a camera writes it: the file declares
    // its length before the data that is missing.
    if (f.kind == "MP4") spec.muxer_options = {{"movflags", "+faststart"}};
    MakeFixture(spec);
    CutFile(f.path, 1.0 / 3);
  }
  return fixtures;
}

}  // namespace mevolt::test
