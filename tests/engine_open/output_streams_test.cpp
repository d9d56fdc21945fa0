// Output streams: encoder choice and per-stream settings.
#include <fstream>

#include "engine_open/engine_open_support.h"
#include "engine_open/open_fixtures.h"
#include "support/engine_test_access.h"

namespace mevolt::test {
namespace {

// Each test gets a fresh video-and-audio input made once in SetUp.
class OutputStreamsTest : public EngineOpenTest {
 protected:
  void SetUp() override {
    EngineOpenTest::SetUp();
    MakeVideoAudio(dir.file("in.mp4"), 0.5);
  }
  // Opens a fresh input and the output with AOptions; the first output stream.
  int Open(const std::string& AOptions, const std::string& AOutput = "out.mkv") {
    // Records from a previous Open are released first, so one test can open several outputs one
    // after another, each from input index 0.
    engine->release_engine_records();
    EXPECT_EQ(OpenInput(dir.file("in.mp4")), 0) << engine->LastErrMsg();
    return OpenOutput(dir.file(AOutput), AOptions);
  }
};

TEST_F(OutputStreamsTest, EncoderChoiceByNameCopyOrFormat) {
  // Audio is stream-copied, so it has no encoder and its input stream is not decoded.
  ASSERT_EQ(Open("-c:v mpeg4 -c:a copy"), 0) << engine->LastErrMsg();
  EXPECT_STREQ(Ost(0).enc->name, "mpeg4");
  EXPECT_EQ(Ost(0).st->codecpar->codec_id, AV_CODEC_ID_MPEG4);
  EXPECT_EQ(Ost(1).stream_copy, 1);
  EXPECT_EQ(Ost(1).enc, nullptr);
  EXPECT_EQ(Ost(1).encoding_needed, 0);
  EXPECT_EQ(Ist(1).decoding_needed, 0);

  ASSERT_EQ(Open("", "out.avi"), 0) << engine->LastErrMsg();
  // Without -c the video encoder is the default the AVI muxer names.
  EXPECT_EQ(Ost(0).st->codecpar->codec_id, OutCtx()->oformat->video_codec);

  EXPECT_EQ(RaisedBy([&] { Open("-c:v nosuchenc"); }), "Unknown encoder \"nosuchenc\"");
  // aac is an audio encoder, so choosing it for video is refused.
  EXPECT_EQ(RaisedBy([&] { Open("-c:v aac"); }), "Invalid encoder type \"aac\"");
}

TEST_F(OutputStreamsTest, VideoSettingsReachTheEncoderContext) {
  ASSERT_EQ(Open("-c:v mpeg4 -s 160x120 -pix_fmt +yuv420p -q:v 2.5 -r 10 -aspect 16:9 -tag:v DIVX "
                 "-frames:v 7 -force_key_frames 0,1 -vf hflip"),
            0)
      << engine->LastErrMsg();
  TOutputStream& v = Ost(0);
  EXPECT_EQ(v.enc_ctx->width, 160);
  EXPECT_EQ(v.enc_ctx->height, 120);
  EXPECT_EQ(v.enc_ctx->pix_fmt, AV_PIX_FMT_YUV420P);
  // A leading "+" asks to keep the pixel format as given.
  EXPECT_EQ(v.keep_pix_fmt, 1);
  // -q:v 2.5 becomes 2.5 × FF_QP2LAMBDA (118) = 295 with the fixed-quality flag set.
  EXPECT_EQ(v.enc_ctx->global_quality, 295);
  EXPECT_TRUE(v.enc_ctx->flags & AV_CODEC_FLAG_QSCALE);
  EXPECT_EQ(av_cmp_q(v.frame_rate, AVRational{10, 1}), 0);
  EXPECT_EQ(av_cmp_q(v.frame_aspect_ratio, AVRational{16, 9}), 0);
  // The four-letter -tag:v value is compared as its numeric codec tag on both the encoder context
  // and the stream parameters.
  EXPECT_EQ(v.enc_ctx->codec_tag, 0x58564944u);
  EXPECT_EQ(v.st->codecpar->codec_tag, 0x58564944u);
  EXPECT_EQ(v.max_frames, 7);
  EXPECT_EQ(v.forced_keyframes, "0,1");
  EXPECT_EQ(v.avfilter, "hflip");
  // No field order was asked for, so top_field_first stays at its unset -1.
  EXPECT_EQ(v.top_field_first, -1);

  ASSERT_EQ(Open("-pix_fmt +"), 0) << engine->LastErrMsg();
  EXPECT_EQ(Ost(0).keep_pix_fmt, 1);
  // "+" alone keeps the flag but names no format.
  EXPECT_EQ(Ost(0).enc_ctx->pix_fmt, AV_PIX_FMT_NONE);
}

TEST_F(OutputStreamsTest, RateControlOverridesAndMatrices) {
  std::string matrix;
  // Builds "1,2,…,64", the 64 coefficients a matrix needs.
  for (int i = 0; i < 64; i++) matrix += (i ? "," : "") + std::to_string(i + 1);
  // Overrides are separated by "/", each start,end,q: a positive q sets qscale with factor 1.0;
  // −50 sets qscale 0 and factor 50/100 = 0.5.
  ASSERT_EQ(Open("-c:v mpeg4 -rc_override 0,100,2/101,200,-50 -intra_matrix " + matrix), 0) << engine->LastErrMsg();
  const AVCodecContext* enc = Ost(0).enc_ctx;
  ASSERT_EQ(enc->rc_override_count, 2);
  EXPECT_EQ(enc->rc_override[0].start_frame, 0);
  EXPECT_EQ(enc->rc_override[0].end_frame, 100);
  EXPECT_EQ(enc->rc_override[0].qscale, 2);
  EXPECT_FLOAT_EQ(enc->rc_override[0].quality_factor, 1.0f);
  EXPECT_EQ(enc->rc_override[1].qscale, 0);
  EXPECT_FLOAT_EQ(enc->rc_override[1].quality_factor, 0.5f);
  ASSERT_NE(enc->intra_matrix, nullptr);
  EXPECT_EQ(enc->intra_matrix[0], 1);
  EXPECT_EQ(enc->intra_matrix[63], 64);

  // After reading 1, 2 and 3 the parser finds no comma following coefficient 2, so it stops there.
  EXPECT_EQ(RaisedBy([&] { Open("-c:v mpeg4 -inter_matrix 1,2,3"); }), "Syntax error in matrix \"1,2,3\" at coeff 2");
  // Each override needs three numbers; "1,2" has two.
  EXPECT_EQ(RaisedBy([&] { Open("-c:v mpeg4 -rc_override 1,2"); }), "error parsing rc_override");
}

TEST_F(OutputStreamsTest, PerStreamValueErrorsRaiseTheirMessages) {
  struct Case {
    std::string options;
    std::string message;
  } cases[] = {
      {"-s 12xyz", "Invalid frame size: 12xyz."},
      {"-pix_fmt nosuchfmt", "Unknown pixel format requested: nosuchfmt."},
      {"-r:v abc", "Invalid framerate value: abc"},
      {"-aspect 0:1", "Invalid aspect ratio: 0:1"},
      {"-sample_fmt nosuch", "Invalid sample format \"nosuch\""},
      {"-c:a copy -af volume=2",
       "Filtergraph \"volume=2\" was defined for audio output stream 0:1 but codec copy was selected.\r\n"
       "Filtering and streamcopy cannot be used together."},
      {"-vf null -filter_script:v x.txt", "Both -filter and -filter_script set for output stream #0:0."},
      {"-bsf:v null,nosuchbsf", "Unknown bitstream filter \"nosuchbsf\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    EXPECT_EQ(RaisedBy([&] { Open(c.options); }), c.message);
    engine->release_engine_records();
    // None of the failing opens creates the output file.
    EXPECT_FALSE(Exists(dir.file("out.mkv")));
  }
}

TEST_F(OutputStreamsTest, BitstreamFilterChainAndStreamIds) {
  // The bitstream filter chain is given for video only, and -streamid sets the id of output stream
  // 1 (audio) to 33.
  ASSERT_EQ(Open("-c copy -bsf:v dump_extra=freq=k,null -streamid 1:33", "out.ts"), 0)
      << engine->LastErrMsg();
  EXPECT_NE(Ost(0).bsf_ctx, nullptr);
  EXPECT_EQ(Ost(1).bsf_ctx, nullptr);
  EXPECT_EQ(Ost(1).st->id, 33);
}

TEST_F(OutputStreamsTest, AudioSettingsAndChannelMaps) {
  // -map_channel 0.1.1:0.1 takes channel 1 of input 0 stream 1 into output stream 0:1;
  // -map_channel -1 adds a muted channel, stored as −1.
  ASSERT_EQ(Open("-ac 1 -ar 22050 -sample_fmt fltp -apad whole_len=1000 -map_channel 0.1.1:0.1 -map_channel -1"), 0)
      << engine->LastErrMsg();
  TOutputStream& a = Ost(1);
  EXPECT_EQ(a.enc_ctx->ch_layout.nb_channels, 1);
  EXPECT_EQ(a.enc_ctx->sample_rate, 22050);
  EXPECT_EQ(a.enc_ctx->sample_fmt, AV_SAMPLE_FMT_FLTP);
  EXPECT_EQ(a.apad, "whole_len=1000");
  EXPECT_EQ(a.audio_channels_map, (std::vector<int32_t>{1, -1}));
}

TEST_F(OutputStreamsTest, FirstPassOfTheH264EncoderOnlyNamesItsStatistics) {
  const std::string prefix = dir.file("x264");
  ASSERT_EQ(Open("-c:v libx264 -pass 1 -passlogfile " + prefix), 0) << engine->LastErrMsg();
  // The statistics name is handed to libx264 as an option: prefix plus "-" plus the stream index
  // plus ".log".
  EXPECT_EQ(Tag(Ost(0).encoder_opts, "stats"), prefix + "-0.log");
  // This encoder writes its statistics itself, so the engine opens no log file and none exists
  // yet.
  EXPECT_EQ(Ost(0).logfile, nullptr);
  EXPECT_FALSE(Exists(prefix + "-0.log"));
}

TEST_F(OutputStreamsTest, UnspecificFrameLimitOnAudioWarns) {
  TOpenLogCapture log;
  ASSERT_EQ(Open("-frames 100"), 0) << engine->LastErrMsg();
  EXPECT_EQ(Ost(0).max_frames, 100);
  // -frames without a stream type applies to every stream, audio included, and a warning is
  // logged.
  EXPECT_EQ(Ost(1).max_frames, 100);
  EXPECT_TRUE(log.Contains("Applying unspecific -frames to non video streams, maybe you meant -vframes ?"));
}

TEST_F(OutputStreamsTest, TargetNormComesFromTheInputFrameRate) {
  // The fixture runs at 25 frames per second: PAL.
  TOpenLogCapture log;
  // The input frame rate decides between PAL and NTSC; 25 fps gives PAL.
  ASSERT_EQ(Open("-target dvd", "out.mpg"), 0) << engine->LastErrMsg();
  EXPECT_TRUE(log.Contains("Assuming PAL for target."));
  EXPECT_STREQ(OutCtx()->oformat->name, "dvd");
  EXPECT_STREQ(Ost(0).enc->name, "mpeg2video");
  // PAL DVD gives MPEG-2 video at 720x576 and 25 fps, AC-3 audio at 48 kHz and a 6 Mbit/s video
  // bit rate.
  EXPECT_EQ(Ost(0).enc_ctx->width, 720);
  EXPECT_EQ(Ost(0).enc_ctx->height, 576);
  EXPECT_EQ(av_cmp_q(Ost(0).frame_rate, AVRational{25, 1}), 0);
  EXPECT_STREQ(Ost(1).enc->name, "ac3");
  EXPECT_EQ(Ost(1).enc_ctx->sample_rate, 48000);
  EXPECT_EQ(Tag(Ost(0).encoder_opts, "b"), "6000000");
}

TEST_F(OutputStreamsTest, FirstPassLogIsNamedAfterTheStream) {
  FixtureSpec spec{.path = dir.file("twov.mkv"), .duration = 0.5};
  // Two video streams, both encoded with mpeg4, so two statistics files are expected.
  spec.video = {{}, {.width = 160, .height = 120}};
  MakeFixture(spec);
  ASSERT_EQ(OpenInput(dir.file("twov.mkv")), 0) << engine->LastErrMsg();
  const std::string prefix = dir.file("stats");
  ASSERT_EQ(OpenOutput(dir.file("out.mkv"), "-map 0:v -c:v mpeg4 -pass 1 -passlogfile " + prefix), 0)
      << engine->LastErrMsg();
  // The logs are opened when the run starts: an earlier task may write them.
  EXPECT_FALSE(Exists(prefix + "-0.log"));
  std::string error;
  // Opening the pass logs is done here through the test access, standing for the start of the run.
  ASSERT_EQ(TCustomFFmpegTestAccess::OpenPassLogs(*engine, error), 0) << error;
  EXPECT_NE(Ost(0).logfile, nullptr);
  EXPECT_NE(Ost(1).logfile, nullptr);
  EXPECT_TRUE(Ost(0).enc_ctx->flags & AV_CODEC_FLAG_PASS1);
  EXPECT_EQ(Tag(Ost(0).encoder_opts, "flags"), "+pass1");
  // Two encoded streams, two statistics files, written under temporary
  // names until the run has finished; without a finished run they go.
  EXPECT_TRUE(Exists(PassLogPartName(prefix + "-0.log")));
  // Each log name ends in the output stream index: -0.log and -1.log.
  EXPECT_TRUE(Exists(PassLogPartName(prefix + "-1.log")));
  EXPECT_FALSE(Exists(prefix + "-0.log"));
  engine->release_engine_records();
  // Releasing the records without a finished run removes the temporary logs.
  EXPECT_FALSE(Exists(PassLogPartName(prefix + "-0.log")));
  EXPECT_FALSE(Exists(PassLogPartName(prefix + "-1.log")));

  // The second pass reads them into the encoder.
  { std::ofstream(prefix + "-0.log") << "stats of pass one"; }
  { std::ofstream(prefix + "-1.log") << "more"; }
  ASSERT_EQ(OpenInput(dir.file("twov.mkv")), 0);
  ASSERT_EQ(OpenOutput(dir.file("out.mkv"), "-map 0:v -c:v mpeg4 -pass 2 -passlogfile " + prefix), 0)
      << engine->LastErrMsg();
  ASSERT_EQ(TCustomFFmpegTestAccess::OpenPassLogs(*engine, error), 0) << error;
  ASSERT_NE(Ost(0).enc_ctx->stats_in, nullptr);
  // In the second pass each encoder context gets the whole content of its own stream's log.
  EXPECT_STREQ(Ost(0).enc_ctx->stats_in, "stats of pass one");
  EXPECT_STREQ(Ost(1).enc_ctx->stats_in, "more");
}

}  // namespace
}  // namespace mevolt::test
