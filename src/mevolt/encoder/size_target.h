// The size limit of an output: the video's bit rate worked out from what the
// limit leaves it, and the option texts of the encodes that keep to it.
//
// What the limit holds is everything the output file takes: the sound and
// subtitles (measured by encoding them first, goal_run.cpp), the container's
// own bytes (its header and index, and what it adds to every packet), and
// the video. The video gets the rest at a rate an encoder can hit: two
// passes where the encoder has them (x264, x265, VP9 and VP8), one pass
// with a rate cap elsewhere (the libraries' own MPEG-family encoders among
// them: see EncoderHasTwoPasses). What is planned is a little under the limit (kTwoPassFill,
// kOnePassFill); the finished output is checked, and one over the limit is
// encoded again at a rate lowered by the measured excess.
//
// A limit that cannot be met is refused before anything is encoded, with
// the reason and a limit that would work: the sound alone is larger, or the
// video would get less than kWatchableBitsPerPixel bits per pixel and frame
// (or kLowestVideoRate), which leaves nothing worth watching.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mevolt {

// The share of the limit that the first encode aims at.
constexpr double kTwoPassFill = 0.965;
constexpr double kOnePassFill = 0.93;
// Encodes of the output at most: the first and two more.
constexpr int kMostEncodes = 3;
// An output under this share of the limit is encoded again at a raised rate
// (when a re-encode is left and the encoder used the rate it was given).
constexpr double kLeastFill = 0.90;

// The lowest video rates worth encoding: below them the pictures fall apart
// into blocks. The older MPEG-family encoders need twice as much.
constexpr double kWatchableBitsPerPixel = 0.004;  // bits per pixel and frame
constexpr int64_t kLowestVideoRate = 24000;       // bit/s, whatever the picture
// A limit that a refusal says would work leaves the video this much above
// the floor; an encode again after one over the limit may go this much below.
constexpr double kFloorRoom = 1.25;
// The lowest sound rates an encoder of sound is given, bit/s.
int64_t LowestSoundRate(const std::string& AEncoder);

// Whether an encoder of the libraries makes a two-pass encode (the first
// pass's statistics leading the second's rate control).
bool EncoderHasTwoPasses(const std::string& AEncoder);

// What a container adds to the media it holds: bytes per packet (headers,
// index entries) and a share of the payload (packetised containers).
struct TContainerCost {
  double PerPacket = 0;
  double Share = 0;
};
TContainerCost ContainerCost(const std::string& AMuxer);

// What the video's rate is worked out from.
struct TSizeBudget {
  int64_t Limit = 0;          // bytes
  double Seconds = 0;         // of the output
  int64_t OtherBytes = 0;     // the file without its video: sound, subtitles, the container's header and index
  std::string Muxer;          // the output's container
  // The video, when the output has any (Encoder empty: none).
  std::string Encoder;
  int Width = 0, Height = 0;  // of the encoded pictures
  double FrameRate = 0;       // frames a second of the output
  // Without video: the sound's encoder, which gets the rate instead.
  std::string SoundEncoder;
};

struct TSizePlan {
  bool Possible = false;
  bool TwoPasses = false;
  int64_t Rate = 0;           // bit/s for the video (or the sound, without video)
  std::string Refusal;        // why not, with a limit that would work (without the output's name)
  int64_t WorkingLimit = 0;   // the smallest limit that would work, bytes
};

// The rate of the first encode. AOutputName: how the refusal names the output.
TSizePlan PlanSizeLimit(const TSizeBudget& ABudget, const std::string& AOutputName);

// The rate of the next encode after one at ARate came out at AOutputBytes,
// of which AOtherBytes are not the video (the sound's): the video's part
// scaled to what the limit leaves it, a little under.
int64_t CorrectedRate(int64_t ARate, int64_t AOutputBytes, int64_t AOtherBytes, int64_t ALimit, bool ATwoPasses);

// The output option text of one encode at ARate bit/s: the task's own rate
// words for the video (or, without video, the sound) replaced. APass 0: one
// pass, with a rate cap; 1 or 2: that pass of two, with ALogPrefix for the
// statistics (x265 takes them through -x265-params).
std::string RateOptions(const std::string& AOptions, const std::string& AEncoder, int64_t ARate, int APass,
                        const std::string& ALogPrefix, bool ASound = false);

// The words of an option text that set a stream kind's rate or quality
// ("-b:v", "-crf", "-q:v", ...) left out, with their values; AKeepCap keeps
// the video's -maxrate and -bufsize (a device's level).
std::vector<std::string> WithoutRateWords(const std::vector<std::string>& AWords, char AKind, bool AKeepCap = false);

}  // namespace mevolt
