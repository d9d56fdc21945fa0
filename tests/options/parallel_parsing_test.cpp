// Engines parse on their own threads at the same time: nothing of the option
// layer is shared between them.
#include "option_test_support.h"

#include <atomic>
#include <thread>

#include "mevolt/runtime/errors.h"

namespace mevolt::test {
namespace {

TEST(OptionParallelParsing, FourThreadsParseTheirOwnTextsAgainAndAgain) {
  RequireLibraries();
  // One capture made before the threads start collects the lines of all four engines.
  TLogCapture log(llInfo);  // delivered on the logging threads
  struct TCase {
    std::string text;
    std::string presets;
    std::string codec;
    std::string bitrate;
  };
  const TCase cases[] = {
      {" -b:a 128k -b:v 800k -c:a libmp3lame -c:v libx264 -vf \"scale=640:360,hue=s=1\" -threads 2 -sn", "",
       "libx264", "800k"},
      {" -b:v 1200k -c:v mpeg4 -tag:v DIVX -vstrict unofficial -r 15000/1001 -sn", "crf=20", "mpeg4", "1200k"},
      {" -b:v 300k -target pal-vcd", "", "mpeg1video", "300k"},
      {" -b:v 64k -foo 1", "vcodec=libvpx", "libvpx", "64k"},  // strict failure, then a clean run
  };
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; t++) {
    // Each thread builds its own engine and table and uses only its own case, so a mismatch can
    // come only from state shared between engines.
    threads.emplace_back([&, t] {
      TCustomFFmpeg engine;
      engine.BuildOptionTable();
      const TCase& c = cases[t];
      for (int round = 0; round < 150; round++) {
        TFileOptionContext o;
        engine.InitFileOptions(&o);
        // Halting alternates by round, so thread 3 fails strictly in even rounds and parses
        // cleanly in odd ones, where -foo is skipped.
        engine.SetHaltOnInvalidOption(round % 2 == 0);
        int ret = Access::ParseOptions(engine, &o, c.text, ofOutput, "out" + std::to_string(t) + ".mp4",
                                       "output file", c.presets);
        std::string codec;
        // The chosen v codec is read wherever it came from: the text, the presets, or -target
        // pal-vcd for the third case.
        Access::MatchTypeOption(engine, &o, 'v', codec);
        const std::string bitrate = DictValueOr(o.group->codec_opts, "b:v", "");
        const bool strict_failure = t == 3 && engine.HaltOnInvalidOption();
        if (strict_failure) {
          if (ret != AVERROR_OPTION_NOT_FOUND || engine.LastErrMsg() != "Unrecognized option \"foo\".\r\nOption not found")
            failures++;
        } else if (ret != 0 || codec != c.codec || bitrate != c.bitrate) {
          // Mismatches are counted in an atomic and checked once after all threads have joined.
          failures++;
        }
        engine.ReleaseFileOptions(&o);
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_TRUE(log.Contains("ParseOptions for output file:"));
}

}  // namespace
}  // namespace mevolt::test
