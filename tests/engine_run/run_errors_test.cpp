// How runs end when something goes wrong (a failed header, a failed write, an
// input that stalls), and a run that copies and encodes at once.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

#include "engine_run/engine_run_support.h"

namespace mevolt::test {
namespace {

using namespace std::chrono_literals;

TEST_F(EngineRunTest, OutputWhoseHeaderFailsEndsWithTheErrorAndLeavesNoFile) {
  const std::string output = dir.file("out.ogg");
  TRunTask task;
  ASSERT_GE(task.AddInput(TRunFixtures::Get().BFramesMp4()), 0);
  ASSERT_GE(task.SetOutput(output, "-map 0:v -c copy"), 0) << task.engine->LastErrMsg();
  task.Run();
  EXPECT_FALSE(task.engine->Finished());
  EXPECT_TRUE(task.engine->FatalException());
  EXPECT_NE(task.engine->FatalMessage().find("Could not write header for output file #0 (incorrect codec parameters ?)"),
            std::string::npos)
      << task.engine->FatalMessage();
  EXPECT_FALSE(Exists(output)) << "an output that received no data is removed";
}

TEST_F(EngineRunTest, FailedWriteEndsWithAnErrorNotFinished) {
  TRunTask task;
  // Looped, the input outgrows the muxer's buffer: packet writes fail, not only the trailer.
  ASSERT_GE(task.AddInput(TRunFixtures::Get().BFramesMp4(), "-stream_loop 20"), 0);
  // Every write to this device fails as on a full disk.
  ASSERT_GE(task.SetOutput("/dev/full", "-f matroska -c copy"), 0) << task.engine->LastErrMsg();
  task.Run();
  EXPECT_FALSE(task.engine->Finished());
  EXPECT_TRUE(task.engine->FatalException());
  EXPECT_NE(task.engine->FatalMessage().find("av_interleaved_write_frame()"), std::string::npos) << task.engine->FatalMessage();
  EXPECT_EQ(task.terminations, 1);
}

TEST_F(EngineRunTest, CopiedAndEncodedStreamsShareOneRun) {
  const std::string& input = TRunFixtures::Get().BFramesMp4();
  const std::string output = dir.file("out.mkv");
  TRunTask task;
  // One thread in the codec libraries: their worker threads hand frames over
  // through atomics that ThreadSanitizer cannot see in uninstrumented code.
  ASSERT_GE(task.AddInput(input, "-threads 1"), 0);
  ASSERT_GE(task.SetOutput(output, "-c:a copy -threads 1"), 0) << task.engine->LastErrMsg();
  task.Run();
  ASSERT_TRUE(task.engine->Finished()) << task.engine->FatalMessage();
  const FileSummary in = ProbeFile(input);
  const FileSummary out = ProbeFile(output, true);
  EXPECT_EQ(out.Stream(AVMEDIA_TYPE_AUDIO).packets, in.Stream(AVMEDIA_TYPE_AUDIO).packets);
  EXPECT_NEAR(out.Stream(AVMEDIA_TYPE_VIDEO).duration, in.Stream(AVMEDIA_TYPE_VIDEO).duration, 0.05);
  EXPECT_EQ(out.Stream(AVMEDIA_TYPE_VIDEO).decoded_frames, in.Stream(AVMEDIA_TYPE_VIDEO).packets);
}

// A peer that sends a file and then stays silent with the connection open.
class TSilentPeer {
 public:
  explicit TSilentPeer(const std::string& APath) {
    std::ifstream in(APath, std::ios::binary);
    FData.assign(std::istreambuf_iterator<char>(in), {});
    FListen = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(FListen, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    socklen_t len = sizeof(addr);
    getsockname(FListen, reinterpret_cast<sockaddr*>(&addr), &len);
    FPort = ntohs(addr.sin_port);
    listen(FListen, 1);
    FThread = std::thread([this] {
      const int peer = accept(FListen, nullptr, nullptr);
      if (peer < 0) return;
      size_t sent = 0;
      while (sent < FData.size()) {
        const ssize_t n = send(peer, FData.data() + sent, FData.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += size_t(n);
      }
      while (!FDone) std::this_thread::sleep_for(10ms);
      close(peer);
    });
  }
  ~TSilentPeer() {
    FDone = true;
    shutdown(FListen, SHUT_RDWR);
    close(FListen);
    FThread.join();
  }
  std::string Url() const { return "tcp://127.0.0.1:" + std::to_string(FPort); }

 private:
  std::vector<char> FData;
  int FListen = -1;
  int FPort = 0;
  std::atomic<bool> FDone{false};
  std::thread FThread;
};

class StalledInputTest : public EngineRunTest {
 protected:
  void SetUp() override {
    EngineRunTest::SetUp();
    source = dir.file("source.ts");
    MakeVideoAudio(source, 1.0);
  }
  std::string source;
};

TEST_F(StalledInputTest, ReadTimeOutEndsTheTaskWithItsMessage) {
  TSilentPeer peer(source);
  TRunTask task;
  task.engine->SetReadTimeout(1000);
  // Half a second of probing leaves the rest of the data to the main loop.
  ASSERT_GE(task.AddInput(peer.Url(), "-f mpegts -analyzeduration 500000"), 0) << task.engine->LastErrMsg();
  ASSERT_GE(task.SetOutput(dir.file("out.mkv"), "-c copy"), 0) << task.engine->LastErrMsg();
  const auto before = std::chrono::steady_clock::now();
  task.Run();
  EXPECT_GE(std::chrono::steady_clock::now() - before, 900ms);
  EXPECT_FALSE(task.engine->Finished());
  EXPECT_TRUE(task.engine->FatalException());
  EXPECT_NE(task.engine->FatalMessage().find("connecting/reading timeout"), std::string::npos)
      << task.engine->FatalMessage();
  // What arrived before the stall was written properly.
  EXPECT_GT(ProbeFile(dir.file("out.mkv"), true).Stream(AVMEDIA_TYPE_VIDEO).packets, 0);
}

TEST_F(StalledInputTest, WithoutReadTimeOutOnlyStopEndsTheWait) {
  TSilentPeer peer(source);
  TRunTask task;
  ASSERT_GE(task.AddInput(peer.Url(), "-f mpegts -analyzeduration 500000"), 0) << task.engine->LastErrMsg();
  ASSERT_GE(task.SetOutput(dir.file("out.mkv"), "-c copy"), 0) << task.engine->LastErrMsg();
  task.engine->SetReadTimeout(0);
  task.engine->StartConvert(true);
  std::this_thread::sleep_for(1500ms);
  EXPECT_TRUE(task.engine->Converting()) << "still waiting for the input";
  task.engine->Stop(true);
  EXPECT_FALSE(task.engine->Converting());
  EXPECT_FALSE(task.engine->Finished());
  EXPECT_FALSE(task.engine->FatalException()) << "a stop is no error: " << task.engine->FatalMessage();
  EXPECT_EQ(task.terminations, 1);
}

}  // namespace
}  // namespace mevolt::test
