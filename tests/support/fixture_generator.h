// Small media files for the tests, written by the codec libraries themselves.
//
// A fixture is described by a FixtureSpec: the file name (its extension picks
// the container), a duration, and the streams to write. Each video stream shows
// moving colour bars, the frame index in big digits, and a strip of eight
// black/white blocks in the top-left corner that carries the frame index mod
// 256 (ReadFrameMarker reads it back from a decoded picture, at any size). Each
// audio stream carries a sine tone.
//
//   mevolt::test::TempDir dir;
//   MakeVideoAudio(dir.file("in.mp4"), 2.0);              // H.264 + AAC, 2 s
//   FixtureSpec spec{.path = dir.file("multi.mkv"), .duration = 1.0};
//   spec.video = {{.width = 640, .height = 480}, {.width = 1280, .height = 720}};
//   spec.audio = {{.channels = 1}, {.channels = 6}};
//   MakeFixture(spec);
//   FileSummary info = ProbeFile(spec.path);
//
// MakeFixture and ProbeFile load the codec libraries when needed. Failures
// throw std::runtime_error with the library's message. Output is
// deterministic: the same spec gives the same bytes.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "mevolt/runtime/lav.h"

// The specs below are meant to be written with designated initializers,
// naming only what differs from the defaults; this compiler warns about every
// member left out even though each has a default.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace mevolt::test {

// What a video stream's pictures show. Every kind but vcStill carries the
// frame marker; only vcBars draws the big frame counter.
enum VideoContent {
  vcBars,         // colour bars sliding left, the frame counter in the middle
  vcTalkingHead,  // a still, lightly textured room and a head that sways, blinks and talks; a little sensor noise
  vcFastMotion,   // a detailed texture racing across the picture, a spinning shape, heavy noise
  vcStill,        // one detailed picture, the same in every frame
};

struct VideoStreamSpec {
  int width = 320;
  int height = 240;
  AVRational frame_rate{25, 1};
  int gop = 25;                             // key frame interval, in frames
  int max_b_frames = 0;                     // > 0: the encoder really emits B-frames
  // Encoder name ("libx264", "mpeg4") or codec name ("h264"); empty: the
  // container's usual one.
  std::string codec;
  AVPixelFormat pix_fmt = AV_PIX_FMT_NONE;  // NONE: the encoder's first
  int64_t bit_rate = 0;                     // 0: the encoder's default
  std::string language;                     // stream tag "language", e.g. "eng"; empty: none
  AVRational sample_aspect_ratio{0, 1};     // of the pixels; 0/1: unknown (square)
  VideoContent content = vcBars;
  // A variable frame rate, as a phone records: the time of frame i, in
  // seconds from the stream's start, increasing; frames follow while it is
  // below the duration. Empty: i / frame_rate. With it the stream's time
  // base is 1/90000 and frame_rate is only the nominal rate.
  std::function<double(int)> frame_time;
};

struct AudioStreamSpec {
  int sample_rate = 44100;
  int channels = 2;                             // layout: the default one for the count
  std::string codec;                            // empty: the container's usual one
  AVSampleFormat sample_fmt = AV_SAMPLE_FMT_NONE;  // NONE: the encoder's first
  double tone_hz = 440.0;
  // Of full scale, on every channel. Lossy codecs keep it within a few per
  // cent in stereo; the built-in AAC encoder is far off in 5.1, and LFE
  // channels lose the tone: check levels on stereo, PCM or FLAC.
  double amplitude = 0.5;
  int64_t bit_rate = 0;                         // 0: the encoder's default
  std::string language;
  // In place of the tone: the sample at t seconds, the same on every channel
  // (bursts, envelopes, a clap). Past full scale it clips in integer
  // formats; float formats keep it, as a source raised too far does.
  std::function<double(double)> signal;
};

// One cue a second from the start, each shown for half a second. Text codecs
// ("subrip", "ass", "mov_text") say "Subtitle <n>"; bitmap codecs ("dvdsub",
// "dvbsub") show <n> in white digits, bottom centre of the first video
// stream's frame (320x240 without video).
struct SubtitleCue {
  double start = 0.0;     // seconds
  double duration = 0.5;  // seconds
  std::string text;       // text codecs; bitmap codecs draw the cue's number (1, 2, ...)
};

struct SubtitleStreamSpec {
  std::string codec;  // empty: the container's usual one (.mkv subrip, .mp4/.mov mov_text, .ts dvbsub)
  std::string language;
  // Given cues in place of the one-a-second ones, in increasing start order.
  std::vector<SubtitleCue> cues;
};

// Usual codecs by extension (an empty codec name picks these):
//   .mp4 .mov .m4v .mkv .flv  libx264 + aac
//   .ts  libx264 + mp2        .avi  mpeg4 + libmp3lame
//   .wav pcm_s16le   .mp3 libmp3lame   .m4a aac   .ogg libvorbis   .flac flac
//   .png png   .jpg .jpeg mjpeg   .bmp bmp   (pictures: a single frame)
// Other extensions use the muxer's own defaults. libvorbis leaks a block per
// encoder with more than two channels (LeakSanitizer reports it): prefer aac
// or ac3 for 5.1.
struct FixtureSpec {
  std::string path;
  // The muxer's name for a container without an extension of its own
  // ("smjpeg"); empty: chosen by the path's extension.
  std::string format;
  double duration = 2.0;    // seconds of every stream
  // Timestamp of the first frame and first sample, seconds, rounded to the
  // frame grid. AVI cannot hold it (its streams always start at 0).
  double start_time = 0.0;
  // All empty: the container's usual streams (one 320x240 25 fps video stream
  // unless the container holds audio only, one 44.1 kHz stereo audio stream
  // unless it holds pictures only, no subtitles). Otherwise exactly the
  // streams listed, in this order: video, audio, subtitles.
  std::vector<VideoStreamSpec> video;
  std::vector<AudioStreamSpec> audio;
  std::vector<SubtitleStreamSpec> subtitles;
  std::vector<std::pair<std::string, std::string>> metadata;  // container tags
  // Options of the muxer ({"movflags", "+faststart"}: the MP4 index first).
  std::vector<std::pair<std::string, std::string>> muxer_options;
};

// A voice for AudioStreamSpec::signal: a pitch that wanders, its
// harmonics, syllables and a breath of noise, which lossy encoders cannot
// shrink much below their rate (a steady tone they can).
double SpeechSignal(double ATime);

// Writes the file; throws std::runtime_error naming the step and the
// library's message, and leaves no file at the path then.
void MakeFixture(const FixtureSpec& ASpec);

// Presets with the container's usual codecs and default parameters.
void MakeVideoAudio(const std::string& APath, double ASeconds = 2.0);
void MakeVideoOnly(const std::string& APath, double ASeconds = 2.0);
void MakeAudioOnly(const std::string& APath, double ASeconds = 2.0, int ASampleRate = 44100,
                   int AChannels = 2);
// A single picture (.png, .jpg, .bmp).
void MakePicture(const std::string& APath, int AWidth = 320, int AHeight = 240);

// The frame index mod 256 drawn into a generated picture, read back from a
// decoded frame of any 8-bit (or deeper) YUV, grey or RGB format and any size,
// as long as the picture was not cropped or flipped. -1 for an unsupported format.
int ReadFrameMarker(const AVFrame* AFrame);

struct StreamSummary {
  AVMediaType type = AVMEDIA_TYPE_UNKNOWN;
  std::string codec;            // codec name, e.g. "h264", "aac"
  std::string language;         // stream tag, empty if none
  int width = 0, height = 0;
  AVRational sample_aspect_ratio{0, 1};  // as the demuxer and the stream's codec tell it
  AVPixelFormat pix_fmt = AV_PIX_FMT_NONE;
  AVRational frame_rate{0, 1};  // average frame rate as the demuxer tells it
  int sample_rate = 0, channels = 0;
  AVSampleFormat sample_fmt = AV_SAMPLE_FMT_NONE;
  double start_time = 0.0;      // seconds, first timestamp
  double duration = 0.0;        // seconds, from the packets (first pts to last pts + duration)
  int64_t packets = 0;
  int64_t key_packets = 0;
  int64_t reordered_packets = 0;  // packets whose pts != dts (B-frames)
  // Filled only by ProbeFile(path, true):
  int64_t decoded_frames = -1;     // subtitles: decoded cues
  int64_t decoded_samples = -1;    // audio
  double peak = -1.0;              // audio: largest absolute sample, as a fraction of full scale
  std::vector<int> markers;        // video: ReadFrameMarker of each decoded frame, in output order
};

struct FileSummary {
  std::string format;       // demuxer name, e.g. "mov,mp4,m4a,3gp,3g2,mj2"
  double start_time = 0.0;  // seconds
  double duration = 0.0;    // seconds, as the demuxer tells it
  std::vector<StreamSummary> streams;
  std::vector<std::pair<std::string, std::string>> metadata;

  int Count(AVMediaType AType) const;
  // The n-th stream of a type; throws std::out_of_range if there is none.
  const StreamSummary& Stream(AVMediaType AType, int AIndex = 0) const;
};

// Opens the file with the libraries (open + find stream info), reads every
// packet, and decodes them all (video, audio, subtitles) when ADecode is set.
// Throws on failure.
FileSummary ProbeFile(const std::string& APath, bool ADecode = false);

// Decodes the AIndex-th stream of AType (video or audio) and hands every
// frame, in output order, to AOnFrame (the frame is only valid during the
// call). Returns the number of frames. Throws on failure or when there is no
// such stream.
int64_t ForEachFrame(const std::string& APath, AVMediaType AType,
                     const std::function<void(const AVFrame&)>& AOnFrame, int AIndex = 0);

// The amplitude (of full scale) that gives a steady tone below 1 kHz on
// AChannels channels an integrated loudness of ALufs (within a few tenths of
// a LU: the loudness weighting is close to flat there). For
// AudioStreamSpec::amplitude, on stereo, PCM or FLAC.
double ToneAmplitude(double ALufs, int AChannels = 2);

// Which pictures of two videos are compared: those at equal times counted
// from each video's first picture, or at equal times in their files (a
// conversion whose first picture is repeated to fill a constant frame rate,
// or starts earlier than its source's, keeps its pictures paired with the
// source's then).
enum TCompareTimes { ctFromFirstPicture, ctFileTimes };

// The mean structural similarity (0 to 1) of ADistorted's pictures to
// AReference's, as the libraries' ssim filter measures it. Throws on failure.
double MeanSsim(const std::string& AReference, const std::string& ADistorted,
                TCompareTimes ATimes = ctFromFirstPicture);
// The same with the psnr filter: the PSNR, in dB, of the mean squared error
// of all pictures (a perfect picture counts as 100 dB).
double MeanPsnr(const std::string& AReference, const std::string& ADistorted,
                TCompareTimes ATimes = ctFromFirstPicture);

struct LoudnessSummary {
  double integrated = -70.0;  // LUFS
  double true_peak = -99.0;   // dBTP, the highest of every channel
};

// Measures the first audio stream of a file with the libraries' ebur128
// filter (true peaks on); a clip shorter than 400 ms is measured over one
// 400 ms window, silent after it. Throws on failure or without audio.
LoudnessSummary ProbeLoudness(const std::string& APath);

}  // namespace mevolt::test
