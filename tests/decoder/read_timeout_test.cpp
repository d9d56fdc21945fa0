// The read time-out: a source that delivers too slowly ends the blocking
// step instead of holding the caller.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "decoder/decoder_fixtures.h"
#include "mevolt/decoder/ff_decoder.h"
#include "support/test_env.h"

namespace mevolt::test {
namespace {

using namespace std::chrono_literals;

TEST(DecoderReadTimeout, SlowSourceEndsTheReadWithTheTimeoutMessage) {
  std::ifstream in(Fixtures().ts, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  TempDir dir;
  const std::string fifo = dir.file("slow.ts");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);

  // Enough for probing at once, then one transport packet every 100 ms.
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    int fd = open(fifo.c_str(), O_WRONLY);
    if (fd < 0) return;
    size_t sent = std::min<size_t>(bytes.size(), 188 * 160);
    (void)!write(fd, bytes.data(), sent);
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!stop && sent < bytes.size() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(100ms);
      (void)!write(fd, bytes.data() + sent, 188);
      sent += 188;
    }
    close(fd);
  });

  TFFDecoder d;
  LogCapture log;
  // Probing looks at the first 0.2 s only, which arrives at once.
  ASSERT_TRUE(d.DefaultOptions("-analyzeduration 200000"));
  const auto loadStart = std::chrono::steady_clock::now();
  const bool loaded = d.LoadFile(fifo);
  EXPECT_TRUE(loaded) << d.LastErrMsg();
  EXPECT_LT(std::chrono::steady_clock::now() - loadStart, 5s);
  if (loaded) {
    d.SetReadTimeout(300);
    const auto start = std::chrono::steady_clock::now();
    while (d.Decode(-1)) {
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    EXPECT_GE(log.Count("connecting/reading timeout"), 1);
    EXPECT_TRUE(d.Eof());
  }
  stop = true;
  writer.join();
}

}  // namespace
}  // namespace mevolt::test
