// Audio: blocks in the asked format, resampling, the byte reader and the
// combined picture-or-audio decoding.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

#include "decoder/decoder_fixtures.h"
#include "mevolt/decoder/ff_decoder.h"
#include "support/fixture_generator.h"
#include "support/test_env.h"

namespace mevolt::test {
namespace {

// Every block of the selected audio stream, concatenated.
std::vector<uint8_t> DecodeAllAudio(TFFDecoder& d, int* ABlocks = nullptr) {
  std::vector<uint8_t> bytes;
  int blocks = 0;
  while (d.DecodeAudio(-1)) {
    const TWaveInfo& w = d.WaveInfo();
    EXPECT_TRUE(w.Ready);
    bytes.insert(bytes.end(), w.Buffer, w.Buffer + w.Size);
    ++blocks;
  }
  if (ABlocks) *ABlocks = blocks;
  return bytes;
}

TEST(DecoderAudio, FloatSourceAt48kHzComesOutAs44k1Stereo16BitOfTheRightLength) {
  TFFDecoder d;
  ASSERT_TRUE(d.LoadFile(Fixtures().wav48float));
  LogCapture log;
  std::vector<uint8_t> bytes;
  int64_t lastPts = -1;
  while (d.DecodeAudio(-1)) {
    const TWaveInfo& w = d.WaveInfo();
    // Every block must already be in the asked output format: 44100 Hz, two channels, signed
    // 16-bit, and 176400 bytes a second is 44100 frames × 2 channels × 2 bytes.
    EXPECT_EQ(w.SampleRate, 44100);
    EXPECT_EQ(w.Channels, 2);
    EXPECT_EQ(w.SampleFormat, AV_SAMPLE_FMT_S16);
    EXPECT_EQ(w.BytesPerSample, 2);
    EXPECT_EQ(w.BytesPerSecond, 176400);
    // A sample frame is 4 bytes, so Size must be a multiple of 4. Duration in microseconds comes
    // from the whole frame count: for example, a 4096-byte block is 1024 frames, and 1024 × 1e6 /
    // 44100 rounds to 23220.
    EXPECT_EQ(w.Size % 4, 0);
    EXPECT_EQ(w.Duration, std::llround(w.Size / 4 * 1e6 / 44100));
    // Blocks without a timestamp are left out of the order check, and the stamped ones must rise
    // strictly.
    if (w.PTS != AV_NOPTS_VALUE) {
      EXPECT_GT(w.PTS, lastPts);
      lastPts = w.PTS;
    }
    bytes.insert(bytes.end(), w.Buffer, w.Buffer + w.Size);
  }
  // The loop must end on the end-of-stream message, not on some other failure.
  EXPECT_EQ(d.LastErrMsg(), "TFFDecoder.DecodeAudio(): stream eof reached.");
  // 2 s at 44100 Hz, four bytes a sample frame; nothing held back in the resampler.
  EXPECT_NEAR(static_cast<double>(bytes.size() / 4), 88200.0, 2.0);
  // A single log line shows the resampler was set up once for the whole stream, not once per
  // block.
  EXPECT_EQ(log.Count("need resample 48000 Hz flt 2 channels to 44100 Hz s16 2 channels"), 1);

  // Still the tone (amplitude one half of full scale): not silence, not clipped.
  int peak = 0;
  // Each int16 is read through memcpy from its two bytes in native order, so the loop never reads
  // through an unaligned pointer.
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    int16_t s;
    std::memcpy(&s, &bytes[i], 2);
    peak = std::max(peak, std::abs(static_cast<int>(s)));
  }
  EXPECT_NEAR(peak, 16384, 400);
}

TEST(DecoderAudio, MatchingSourcePassesThroughWithoutResampler) {
  const std::string wav = Fixtures().wav;
  std::vector<uint8_t> expected;
  // The reference bytes are the library's own frames; nb_samples × 4 counts the interleaved stereo
  // 16-bit bytes in data[0] that the wav fixture holds.
  ForEachFrame(wav, AVMEDIA_TYPE_AUDIO, [&](const AVFrame& AFrame) {
    expected.insert(expected.end(), AFrame.data[0], AFrame.data[0] + AFrame.nb_samples * 4);
  });

  TFFDecoder d;
  ASSERT_TRUE(d.LoadFile(wav));
  LogCapture log;
  std::vector<uint8_t> bytes = DecodeAllAudio(d);
  // One second at 44100 Hz stereo 16-bit is 176400 bytes, and these bytes must equal the reference
  // with no "need resample" line, so the frames passed through unchanged.
  EXPECT_EQ(bytes.size(), 176400u);
  EXPECT_TRUE(bytes == expected);
  EXPECT_EQ(log.Count("need resample"), 0);
}

TEST(DecoderAudio, ReadAudioInSmallPiecesGivesTheSameBytesAsOneLargeRead) {
  std::vector<uint8_t> small, large;
  {
    TFFDecoder d;
    ASSERT_TRUE(d.LoadFile(Fixtures().mp3));
    uint8_t piece[1000];
    int32_t n;
    // ReadAudio returns the number of bytes it copied, at most the buffer size. The loop stops on
    // the first value that is not positive, which must be -1 once the stream is done.
    while ((n = d.ReadAudio(piece, sizeof piece, -1)) > 0) {
      EXPECT_LE(n, 1000);
      small.insert(small.end(), piece, piece + n);
    }
    EXPECT_EQ(n, -1);
  }
  {
    TFFDecoder d;
    ASSERT_TRUE(d.LoadFile(Fixtures().mp3));
    std::vector<uint8_t> piece(1 << 20);
    int32_t n;
    while ((n = d.ReadAudio(piece.data(), static_cast<int32_t>(piece.size()), -1)) > 0)
      large.insert(large.end(), piece.begin(), piece.begin() + n);
  }
  EXPECT_GT(large.size(), 150000u);
  // Equal bytes show that cutting reads across block boundaries neither drops nor repeats
  // anything.
  EXPECT_TRUE(small == large);
}

TEST(DecoderAudio, ReadAudioServesOneBlockInPiecesAndPeeksWithoutBuffer) {
  TFFDecoder d;
  ASSERT_TRUE(d.LoadFile(Fixtures().wav));
  // A null buffer peeks: it returns the size of the pending block without consuming it, so a
  // second peek gives the same count.
  const int32_t available = d.ReadAudio(nullptr, 1 << 20, -1);
  ASSERT_GT(available, 0);
  const int32_t block = d.WaveInfo().Size;
  EXPECT_EQ(available, block);
  EXPECT_EQ(d.ReadAudio(nullptr, 1 << 20, -1), block);  // nothing consumed

  std::vector<uint8_t> piece(1000);
  int32_t left = block;
  // Reading 1000 bytes at a time drains the block, and the last piece is the remainder. For
  // example, a 4096-byte block would come as 1000, 1000, 1000, 1000 and 96.
  while (left > 0) {
    int32_t n = d.ReadAudio(piece.data(), 1000, -1);
    EXPECT_EQ(n, std::min(left, 1000));
    left -= n;
  }
  // The next read starts the next block.
  EXPECT_EQ(d.ReadAudio(piece.data(), 1000, -1), 1000);
  EXPECT_EQ(d.WaveInfo().Size, block);
}

TEST(DecoderAudio, ReadingAfterASeekStartsCleanlyAtTheNewPosition) {
  // A resampled source: samples held in the resampler must not survive the seek.
  TFFDecoder d;
  ASSERT_TRUE(d.LoadFile(Fixtures().wav48float));
  // Gathers up to ACount bytes over several reads and stops early when ReadAudio yields nothing.
  // The vector is shrunk to the count actually read.
  auto read = [&](size_t ACount) {
    std::vector<uint8_t> bytes(ACount);
    size_t got = 0;
    while (got < ACount) {
      int32_t n = d.ReadAudio(bytes.data() + got, static_cast<int32_t>(ACount - got), -1);
      if (n <= 0) break;
      got += n;
    }
    bytes.resize(got);
    return bytes;
  };
  std::vector<uint8_t> first = read(20000);
  ASSERT_EQ(first.size(), 20000u);
  // Stop in the middle of a block: what is left of it belongs to the old position.
  read(7777);
  // Seeking must drop both the unread rest of the block and any samples held in the resampler, so
  // the first 20000 bytes repeat exactly.
  ASSERT_TRUE(d.Seek(0, {})) << d.LastErrMsg();
  EXPECT_TRUE(read(20000) == first);
}

TEST(DecoderAudio, SourceChangingItsChannelsMidwayGetsANewResampler) {
  // Two raw AAC streams back to back: stereo, then six channels.
  TempDir dir;
  FixtureSpec stereo{.path = dir.file("stereo.aac"), .duration = 1.0};
  stereo.audio = {{.channels = 2, .codec = "aac"}};
  FixtureSpec surround{.path = dir.file("surround.aac"), .duration = 1.0};
  surround.audio = {{.channels = 6, .codec = "aac"}};
  MakeFixture(stereo);
  MakeFixture(surround);
  const std::string joined = dir.file("joined.aac");
  {
    // The two files are appended byte for byte into one, so the channel count changes from 2 to 6
    // partway through the stream.
    std::ofstream out(joined, std::ios::binary);
    for (const std::string& part : {stereo.path, surround.path}) {
      std::ifstream in(part, std::ios::binary);
      out << in.rdbuf();
    }
  }
  TFFDecoder d;
  ASSERT_TRUE(d.LoadFile(joined)) << d.LastErrMsg();
  LogCapture log;
  std::vector<uint8_t> bytes = DecodeAllAudio(d);
  // The layout change is logged once. A second "need resample" line shows a fresh resampler was
  // built for the six-channel input, while the output stays stereo.
  EXPECT_EQ(log.Count("Audio stream #0 frame changed from 44100 Hz fltp 2 channels to 44100 Hz fltp 6 channels"), 1);
  EXPECT_EQ(log.Count("need resample"), 2);
  // Both parts come out as stereo 16-bit: two seconds, give or take the encoder's edges.
  EXPECT_NEAR(static_cast<double>(bytes.size()), 2 * 176400.0, 176400.0 * 0.1);
  EXPECT_EQ(d.WaveInfo().Channels, 2);
}

TEST(DecoderAudio, ChangingTheRateBetweenBlocksResamplesTheNextBlock) {
  TFFDecoder d;
  ASSERT_TRUE(d.LoadFile(Fixtures().wav));
  ASSERT_TRUE(d.DecodeAudio(-1));
  EXPECT_EQ(d.WaveInfo().SampleRate, 44100);
  // The first block was decoded at the source rate, and the new rate applies only to later blocks,
  // so exactly one 44100-to-22050 resampler line is logged.
  d.SetDesireAudioSampleRate(22050);
  LogCapture log;
  int32_t total = 0;
  while (d.DecodeAudio(-1)) {
    EXPECT_EQ(d.WaveInfo().SampleRate, 22050);
    total += d.WaveInfo().Size;
  }
  EXPECT_EQ(log.Count("need resample 44100 Hz s16 2 channels to 22050 Hz s16 2 channels"), 1);
  EXPECT_GT(total, 0);
  // 176400 / 2 = 88200 bytes is one second at 22050 Hz stereo 16-bit. The rest of the stream must
  // be under that, because the first block was already taken at 44100 Hz.
  EXPECT_LT(total, 176400 / 2);
}

TEST(DecoderAudio, ChannelCountFollowsTheAskedCount) {
  TFFDecoder d;
  ASSERT_TRUE(d.LoadFile(Fixtures().wav));
  d.SetDesireAudioChannels(1);
  std::vector<uint8_t> bytes = DecodeAllAudio(d);
  EXPECT_EQ(d.WaveInfo().Channels, 1);
  // One second of mono 16-bit at 44100 Hz is 88200 bytes; the 8-byte slack allows two frames
  // either way.
  EXPECT_NEAR(static_cast<double>(bytes.size()), 88200.0, 8.0);
}

TEST(DecoderAudio, DecodeBothDeliversPicturesAndBlocksInFileOrder) {
  TFFDecoder d;
  ASSERT_TRUE(d.LoadFile(Fixtures().mp4));
  int pictures = 0, blocks = 0;
  int64_t audioBytes = 0;
  TDecodeResult r;
  // Decode(dtBoth) returns drVideo for a picture and some other non-error result for an audio
  // block, until drError ends the loop.
  while ((r = d.Decode(dtBoth)) != drError) {
    if (r == drVideo) {
      // The marker read from each picture must equal its position, so pictures arrive in order
      // with none skipped.
      EXPECT_EQ(ReadFrameMarker(d.FrameInfo().Frame), pictures);
      ++pictures;
    } else {
      audioBytes += d.WaveInfo().Size;
      ++blocks;
    }
  }
  // 150 pictures is 6 s at 25 fps.
  EXPECT_EQ(pictures, 150);
  EXPECT_GT(blocks, 100);
  // 6 s of stereo 16-bit at 44100 Hz, give or take the encoder's edges.
  EXPECT_NEAR(static_cast<double>(audioBytes), 6 * 176400.0, 176400.0 * 0.05);
  EXPECT_EQ(d.LastErrMsg(), "TFFDecoder.Decode() for video and/or audio: stream eof reached.");
}

TEST(DecoderAudio, DecodeBothOnAFileWithoutAudioGivesOnlyPictures) {
  TFFDecoder d;
  ASSERT_TRUE(d.LoadFile(Fixtures().png));
  EXPECT_EQ(d.Decode(dtBoth), drVideo);
  // After the picture, asking for audio alone fails, because the file has no audio stream.
  EXPECT_EQ(d.Decode(dtAudio), drError);
  EXPECT_EQ(d.LastErrMsg(), "no audio stream.");
}

}  // namespace
}  // namespace mevolt::test
