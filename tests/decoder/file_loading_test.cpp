// Loading files: counts, stream records, failures, options and taking over
// a container opened elsewhere.
#include <gtest/gtest.h>

#include <filesystem>

#include "decoder/decoder_fixtures.h"
#include "support/fixture_generator.h"
#include "support/test_env.h"
#include "mevolt/decoder/ff_decoder.h"
#include "mevolt/runtime/errors.h"
#include "mevolt/runtime/loader.h"

namespace mevolt::test {
namespace {

// One row per container: the fixture member, the expected format name, stream counts, first
// indexes (-1 for none), codec name prefixes and duration.
struct LoadCase {
  const char* name;
  // A pointer to member, so each row picks its path from the shared fixtures.
  std::string DecoderFixtures::*file;
  const char* format;
  int video, audio;
  int firstVideo, firstAudio;
  const char* videoCodec;  // start of CodecName
  const char* audioCodec;
  double seconds;          // container duration, 0: unknown
  bool streamDuration;     // the container tells each stream's duration
};

// An empty codec prefix matches any name, because rfind("", 0) is 0; the mkv row leaves its audio
// codec unchecked this way.
const LoadCase kLoadCases[] = {
    {"mp4", &DecoderFixtures::mp4, "mov,mp4,m4a,3gp,3g2,mj2", 1, 1, 0, 1, "h264", "aac", 6.0, true},
    {"mkv", &DecoderFixtures::mkv, "matroska,webm", 1, 1, 0, 1, "h264", "", 1.0, false},
    {"avi", &DecoderFixtures::avi, "avi", 1, 1, 0, 1, "mpeg4", "mp3", 1.0, true},
    {"ts", &DecoderFixtures::ts, "mpegts", 1, 1, 0, 1, "h264", "mp2", 1.0, true},
    {"wav", &DecoderFixtures::wav, "wav", 0, 1, -1, 0, "", "pcm_s16le", 1.0, true},
    {"mp3", &DecoderFixtures::mp3, "mp3", 0, 1, -1, 0, "", "mp3", 1.0, true},
    {"png", &DecoderFixtures::png, "png_pipe", 1, 0, 0, -1, "png", "", 0.0, false},
};

TEST(DecoderLoadFile, GivesCountsAndStreamRecordsForEveryContainer) {
  const DecoderFixtures& f = Fixtures();
  for (const LoadCase& c : kLoadCases) {
    SCOPED_TRACE(c.name);
    // .* applies the row's member pointer to the shared fixtures.
    const std::string& path = f.*c.file;
    TFFDecoder d;
    ASSERT_TRUE(d.LoadFile(path)) << d.LastErrMsg();
    EXPECT_NE(d.FileHandle(), nullptr);
    EXPECT_EQ(d.FileName(), path);
    EXPECT_EQ(d.FormatName(), c.format);
    EXPECT_EQ(d.FileSize(), static_cast<int64_t>(std::filesystem::file_size(path)));
    EXPECT_EQ(d.StreamCount(), c.video + c.audio);
    EXPECT_EQ(d.VideoStreamCount(), c.video);
    EXPECT_EQ(d.AudioStreamCount(), c.audio);
    EXPECT_EQ(d.SubtitleStreamCount(), 0);
    EXPECT_EQ(d.FirstVideoStreamIndex(), c.firstVideo);
    EXPECT_EQ(d.FirstAudioStreamIndex(), c.firstAudio);
    EXPECT_EQ(d.FirstSubtitleStreamIndex(), -1);

    TFileStreamInfo file = d.FileStreamInfo();
    if (c.seconds > 0) {
      // Duration is in microseconds, and it must be within 60 ms of the expected seconds.
      EXPECT_NEAR(file.Duration / 1e6, c.seconds, 0.06);
    } else {
      EXPECT_EQ(file.Duration, -1);
    }

    if (c.video > 0) {
      TVideoStreamInfo v = d.FirstVideoStreamInfo();
      EXPECT_EQ(v.CodecName.rfind(c.videoCodec, 0), 0u) << v.CodecName;
      EXPECT_EQ(v.Width, 320);
      EXPECT_EQ(v.Height, 240);
      // Checking num == 25 × den accepts any equivalent fraction, such as 50/2.
      EXPECT_EQ(v.FrameRate.num, 25 * v.FrameRate.den);
      EXPECT_GE(v.PixFmt, 0);
      if (c.streamDuration) {
        EXPECT_NEAR(v.DurationScaled / 1e6, c.seconds, 0.06);
      }
    }
    if (c.audio > 0) {
      TAudioStreamInfo a = d.FirstAudioStreamInfo();
      EXPECT_EQ(a.CodecName.rfind(c.audioCodec, 0), 0u) << a.CodecName;
      EXPECT_EQ(a.SampleRate, 44100);
      EXPECT_EQ(a.Channels, 2);
      EXPECT_GE(a.SampleFormat, 0);
    }
    // After CloseFile, the handle is null and both the counts and the size go back to -1.
    d.CloseFile();
    EXPECT_EQ(d.FileHandle(), nullptr);
    EXPECT_EQ(d.StreamCount(), -1);
    EXPECT_EQ(d.FileSize(), -1);
  }
}

TEST(DecoderLoadFile, LibrariesLoadThroughTheComponent) {
  RequireLibraries();
  TFFDecoder d;
  EXPECT_TRUE(d.AVLibLoaded());
  // Loading again with the loader's own library path still succeeds even though the libraries are
  // already loaded.
  EXPECT_TRUE(d.LoadAVLib(GlobalLoader().LibraryPath())) << d.LastErrMsg();
  EXPECT_TRUE(d.AVLibLoaded());
  EXPECT_TRUE(d.LoadFile(Fixtures().wav)) << d.LastErrMsg();
}

TEST(DecoderLoadFile, LongCodecNamesCarryTheLibraryDescription) {
  TFFDecoder d;
  ASSERT_TRUE(d.LoadFile(Fixtures().mp4));
  // The long form is the codec name followed by "(" and the library's description; with the option
  // off, only the bare name is left.
  EXPECT_NE(d.FirstVideoStreamInfo().CodecName.find("h264("), std::string::npos);
  d.SetGetLongCodecName(false);
  EXPECT_EQ(d.FirstVideoStreamInfo().CodecName, "h264");
}

TEST(DecoderLoadFile, FilesTheLibrariesCannotOpenFailWithClearMessages) {
  const DecoderFixtures& f = Fixtures();
  const std::string missing = f.folder + "/no-such-file.mp4";
  struct {
    std::string path;
    std::string message;
  } cases[] = {
      {missing, missing + ": No such file or directory"},
      {f.empty, f.empty + ": Invalid data found when processing input"},
      {f.random, f.random + ": Invalid data found when processing input"},
      {f.truncated, f.truncated + ": Invalid data found when processing input"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    TFFDecoder d;
    ASSERT_TRUE(d.LoadFile(f.wav));  // a failed load also closes what was open
    EXPECT_FALSE(d.LoadFile(c.path));
    EXPECT_EQ(d.LastErrMsg(), c.message);
    EXPECT_EQ(d.FileHandle(), nullptr);
    EXPECT_EQ(d.StreamCount(), -1);
    // Closing again after a failed open must not touch the freed container.
    d.CloseFile();
    // With nothing open, decoding returns false and reports the missing file.
    EXPECT_FALSE(d.Decode(-1));
    EXPECT_EQ(d.LastErrMsg(), "file not loaded.");
  }
}

TEST(DecoderLoadFile, UnknownFormatNameLeavesNoFileOpen) {
  TFFDecoder d;
  ASSERT_TRUE(d.LoadFile(Fixtures().wav));
  // An unknown forced format fails, leaves no handle and resets ForceFormat to empty, while a
  // valid forced name is kept.
  EXPECT_FALSE(d.LoadFile(Fixtures().mp4, "no_such_format"));
  EXPECT_EQ(d.LastErrMsg(), "Unknown input format: no_such_format");
  EXPECT_EQ(d.FileHandle(), nullptr);
  EXPECT_EQ(d.ForceFormat(), "");

  ASSERT_TRUE(d.LoadFile(Fixtures().wav, "wav"));
  EXPECT_EQ(d.ForceFormat(), "wav");
}

TEST(DecoderLoadFile, InformationWithoutFileReportsAndGivesDefaults) {
  RequireLibraries();
  TFFDecoder d;
  // Without a file, each record comes back with defaults: -1 for durations, sizes and counts,
  // no-value start, a SAR of 0/1 and empty texts. The error text is set as well.
  TFileStreamInfo file = d.FileStreamInfo();
  EXPECT_EQ(d.LastErrMsg(), "file not loaded.");
  EXPECT_EQ(file.StartTime, AV_NOPTS_VALUE);
  EXPECT_EQ(file.Duration, -1);
  EXPECT_EQ(file.BitRate, -1);
  EXPECT_EQ(file.Year, -1);
  TVideoStreamInfo v = d.FirstVideoStreamInfo();
  EXPECT_EQ(v.Width, -1);
  EXPECT_EQ(v.SAR.num, 0);
  EXPECT_EQ(v.SAR.den, 1);
  EXPECT_EQ(d.FileInfoText(), "");
  EXPECT_EQ(d.FormatName(), "");
  EXPECT_EQ(d.StreamCount(), -1);
}

TEST(DecoderLoadFile, BadIndexesAndWrongTypesAreReported) {
  TFFDecoder d;
  ASSERT_TRUE(d.LoadFile(Fixtures().mp4));
  EXPECT_FALSE(d.IsVideoStream(-1));
  EXPECT_EQ(d.LastErrMsg(), "stream index #-1 is invalid.");
  // StreamCount() is one past the last index, which is 2 for this mp4.
  EXPECT_FALSE(d.IsVideoStream(d.StreamCount()));
  EXPECT_EQ(d.LastErrMsg(), "stream index #2 is invalid.");
  EXPECT_TRUE(d.IsVideoStream(0));
  EXPECT_TRUE(d.IsAudioStream(1));
  EXPECT_FALSE(d.IsSubtitleStream(1));

  // Asking for a stream of the wrong type or a bad index gives a record with -1 fields and names
  // the reason in LastErrMsg.
  EXPECT_EQ(d.AudioStreamInfos(0).SampleRate, -1);
  EXPECT_EQ(d.LastErrMsg(), "stream #0 is not audio stream.");
  EXPECT_EQ(d.VideoStreamInfos(5).Width, -1);
  EXPECT_EQ(d.LastErrMsg(), "stream index #5 is invalid.");
  EXPECT_EQ(d.FirstSubtitleStreamInfo().SubFormat, -1);
  EXPECT_EQ(d.LastErrMsg(), "no subtitle stream.");

  ASSERT_TRUE(d.LoadFile(Fixtures().wav));
  EXPECT_EQ(d.FirstVideoStreamInfo().Width, -1);
  EXPECT_EQ(d.LastErrMsg(), "no video stream.");
}

TEST(DecoderLoadFile, SubtitleStreamsAreCountedAndTyped) {
  TempDir dir;
  FixtureSpec spec{.path = dir.file("subtitled.mkv"), .duration = 2.0};
  spec.video = {{.language = "eng"}};
  spec.audio = {{.language = "fre"}};
  // The two subtitle streams come at indexes 2 and 3, after the video and audio streams.
  spec.subtitles = {{.codec = "subrip", .language = "ger"}, {.codec = "dvdsub", .language = "ita"}};
  MakeFixture(spec);
  TFFDecoder d;
  ASSERT_TRUE(d.LoadFile(spec.path)) << d.LastErrMsg();
  EXPECT_EQ(d.StreamCount(), 4);
  EXPECT_EQ(d.SubtitleStreamCount(), 2);
  EXPECT_EQ(d.FirstSubtitleStreamIndex(), 2);
  EXPECT_TRUE(d.IsSubtitleStream(3));

  TSubtitleStreamInfo text = d.FirstSubtitleStreamInfo();
  // SubFormat is 1 for the text stream (subrip) and 0 for the bitmap stream (dvdsub).
  EXPECT_EQ(text.SubFormat, 1);
  EXPECT_EQ(text.Language, "ger");
  EXPECT_NE(text.CodecName.find("SubRip"), std::string::npos) << text.CodecName;
  TSubtitleStreamInfo bitmap = d.SubtitleStreamInfos(3);
  EXPECT_EQ(bitmap.SubFormat, 0);
  EXPECT_EQ(bitmap.Language, "ita");
  EXPECT_EQ(d.FirstVideoStreamInfo().Language, "eng");
  EXPECT_EQ(d.FirstAudioStreamInfo().Language, "fre");
  EXPECT_EQ(d.SubtitleStreamInfos(1).SubFormat, -1);
  EXPECT_EQ(d.LastErrMsg(), "stream #1 is not subtitle stream.");

  const std::string report = d.FileInfoText();
  // The language appears in brackets right after the stream number.
  EXPECT_NE(report.find("  Stream #0(eng), 1/1000: Video: h264"), std::string::npos) << report;
  EXPECT_NE(report.find("  Stream #2(ger), 1/1000: Subtitle: subrip"), std::string::npos) << report;
}

TEST(DecoderLoadFile, MetadataFillsTheFileRecord) {
  TempDir dir;
  FixtureSpec spec{.path = dir.file("tagged.mkv"), .duration = 0.5};
  spec.metadata = {{"title", "A Title"}, {"comment", "words"}, {"genre", "Test"}, {"year", "2024"}, {"track", "x7"}};
  MakeFixture(spec);
  TFFDecoder d;
  ASSERT_TRUE(d.LoadFile(spec.path)) << d.LastErrMsg();
  TFileStreamInfo info = d.FileStreamInfo();
  EXPECT_EQ(info.Title, "A Title");
  EXPECT_EQ(info.Comment, "words");
  EXPECT_EQ(info.Genre, "Test");
  EXPECT_EQ(info.Year, 2024);
  // A track that is not a number gives 0, and a missing author gives an empty string.
  EXPECT_EQ(info.Track, 0);  // not a number
  EXPECT_EQ(info.Author, "");
}

TEST(DecoderLoadFile, OptionsApplyToTheNextLoadOnly) {
  TFFDecoder d;
  RequireLibraries();
  LogCapture log;
  // Empty options succeed, and a stray word such as "junk" is logged and skipped. An unknown dash
  // option, however, makes DefaultOptions return false.
  EXPECT_TRUE(d.DefaultOptions(""));
  EXPECT_TRUE(d.DefaultOptions("-analyzeduration 1000000 junk -fflags +genpts"));
  EXPECT_EQ(log.Count("ParseOptions: -analyzeduration 1000000 junk -fflags +genpts"), 1);
  EXPECT_EQ(log.Count("Invalid option found while parsing options, ignore"), 1);
  EXPECT_FALSE(d.DefaultOptions("-no_such_option 1 -probesize 100000"));

  // A container option that the format does not take is logged and ignored.
  EXPECT_TRUE(d.opt_default("movflags", "faststart"));
  ASSERT_TRUE(d.LoadFile(Fixtures().wav)) << d.LastErrMsg();
  EXPECT_EQ(log.Count("Option movflags not found, ignored."), 1);
  // The count stays at 1 after this second load, so the option applied only to the first load.
  ASSERT_TRUE(d.LoadFile(Fixtures().wav));
  EXPECT_EQ(log.Count("Option movflags not found, ignored."), 1);
}

TEST(DecoderLoadFile, BeforeFindStreamInfoSeesTheOpenContainer) {
  // Runs once with the event raised in the main thread and once without. Both times the handler
  // must get the decoder as sender and the same container that FileHandle() returns.
  for (bool mainThread : {true, false}) {
    TFFDecoder d;
    d.SetTriggerEventInMainThread(mainThread);
    AVFormatContext* seen = nullptr;
    TObject* sender = nullptr;
    d.SetOnBeforeFindStreamInfo([&](TObject* Sender, AVFormatContext* AContext) {
      sender = Sender;
      seen = AContext;
    });
    ASSERT_TRUE(d.LoadFile(Fixtures().mp4));
    EXPECT_EQ(sender, &d);
    EXPECT_EQ(seen, d.FileHandle());
  }
}

TEST(DecoderLoadFile, TakenOverContainerIsDescribedButNeverClosedOrDecoded) {
  const std::string path = Fixtures().mp4;
  AVFormatContext* ctx = nullptr;
  // Opened through the library directly, this container belongs to the test rather than the
  // decoder.
  ASSERT_GE(lav::avformat_open_input(&ctx, path.c_str(), nullptr, nullptr), 0);
  ASSERT_GE(lav::avformat_find_stream_info(ctx, nullptr), 0);
  {
    TFFDecoder d;
    d.SetFileHandle(ctx);
    EXPECT_EQ(d.FileHandle(), ctx);
    EXPECT_EQ(d.StreamCount(), 2);
    EXPECT_EQ(d.FirstVideoStreamInfo().Width, 320);
    EXPECT_NE(d.FileInfoText().find("Stream #0"), std::string::npos);
    try {
      // Decoding must throw EMevoltError with the read-only message instead of reading from the
      // borrowed container.
      d.Decode(-1);
      ADD_FAILURE() << "decoding a taken-over container must raise";
    } catch (const EMevoltError& e) {
      EXPECT_STREQ(e.what(), "file cannot be seeked, handle is readonly.");
    }
    EXPECT_THROW(d.Seek(0, {}), EMevoltError);
    // CloseFile clears only the pointer; the read after the block shows the container is still
    // open.
    d.CloseFile();
    EXPECT_EQ(d.FileHandle(), nullptr);
    // Handing it over again just before the decoder is destroyed checks that destruction also
    // leaves the container open.
    d.SetFileHandle(ctx);
  }
  // Still ours to read and to close.
  AVPacket* pkt = lav::av_packet_alloc();
  // A successful read here shows that neither CloseFile nor the destructor closed the container.
  EXPECT_GE(lav::av_read_frame(ctx, pkt), 0);
  lav::av_packet_free(&pkt);
  lav::avformat_close_input(&ctx);
}

}  // namespace
}  // namespace mevolt::test
