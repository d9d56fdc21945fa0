// The size limit's arithmetic: what the container takes, what the video may
// have, the corrections after an encode, and the rate words of the encodes.
#include "mevolt/encoder/size_target.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "mevolt/encoder/output_goal.h"
#include "mevolt/options/ff_options.h"
#include "mevolt/runtime/format.h"

namespace mevolt {

namespace {

bool OneOf(const std::string& AName, std::initializer_list<const char*> ANames) {
  return std::any_of(ANames.begin(), ANames.end(), [&AName](const char* AOne) { return AName == AOne; });
}

// A size limit rounded up to a figure people write: 2 significant digits.
int64_t RoundedUpLimit(double ABytes) {
  if (ABytes <= 0) return 0;
  const double step = std::pow(10.0, std::floor(std::log10(ABytes)) - 1);
  return static_cast<int64_t>(std::ceil(ABytes / step) * step);
}

// The name of an option word without its stream specifier, and the specifier.
void SplitSpecifier(const std::string& AWord, std::string& AName, std::string& ASpecifier) {
  const size_t colon = AWord.find(':');
  AName = colon == std::string::npos ? AWord : AWord.substr(0, colon);
  ASpecifier = colon == std::string::npos ? std::string() : AWord.substr(colon + 1);
}

// The video pictures' rate floor: what a picture of that size and rate
// needs at the least.
int64_t WatchableRate(const TSizeBudget& ABudget) {
  const double pixels = static_cast<double>(ABudget.Width) * ABudget.Height * std::max(1.0, ABudget.FrameRate);
  const bool older = OneOf(ABudget.Encoder, {"mpeg4", "mpeg1video", "mpeg2video", "msmpeg4", "msmpeg4v2", "wmv1",
                                             "wmv2", "h263", "h263p", "flv", "libxvid"});
  const double bits = kWatchableBitsPerPixel * (older ? 2.0 : 1.0);
  return std::max<int64_t>(kLowestVideoRate, static_cast<int64_t>(pixels * bits));
}

}  // namespace

int64_t LowestSoundRate(const std::string& AEncoder) {
  if (AEncoder == "libopus" || AEncoder == "opus") return 6000;
  if (AEncoder == "libmp3lame") return 8000;
  return 16000;
}

bool EncoderHasTwoPasses(const std::string& AEncoder) {
  // The libraries' own MPEG-family encoders (mpeg4, mpeg2video, ...) have a
  // second pass too, but when its rate is beyond their reach their rate
  // control fails to open and frees its equation twice, which brings the
  // whole process down: they get one pass with a cap.
  return OneOf(AEncoder, {"libx264", "libx265", "libvpx", "libvpx-vp9"});
}

TContainerCost ContainerCost(const std::string& AMuxer) {
  // Measured on the libraries' muxers with short packets (bench/README.md):
  // an index entry and a block header per packet, or fixed-size packets
  // whose headers and stuffing take a share.
  if (OneOf(AMuxer, {"mp4", "mov", "ipod", "psp", "3gp", "3g2", "ismv", "f4v"})) return {12, 0};
  if (OneOf(AMuxer, {"matroska", "webm"})) return {16, 0};
  if (AMuxer == "avi") return {26, 0};
  if (AMuxer == "flv") return {20, 0};
  if (AMuxer == "mpegts") return {190, 0.045};
  if (OneOf(AMuxer, {"mpeg", "vob", "dvd", "svcd", "vcd"})) return {40, 0.03};
  if (AMuxer == "ogg") return {30, 0.01};
  return {30, 0.02};
}

TSizePlan PlanSizeLimit(const TSizeBudget& ABudget, const std::string& AOutputName) {
  TSizePlan plan;
  const bool video = !ABudget.Encoder.empty();
  const std::string& encoder = video ? ABudget.Encoder : ABudget.SoundEncoder;
  plan.TwoPasses = video && EncoderHasTwoPasses(encoder);
  const double fill = plan.TwoPasses ? kTwoPassFill : kOnePassFill;
  const TContainerCost cost = ContainerCost(ABudget.Muxer);
  const double seconds = std::max(ABudget.Seconds, 0.001);
  // Without video the sound is what the rate is for: its packets (about
  // 40 a second for the usual encoders) carry the container's costs.
  const double packets = video ? std::max(1.0, ABudget.FrameRate) * seconds : 40.0 * seconds;
  const double fixed = static_cast<double>(ABudget.OtherBytes) + packets * cost.PerPacket;
  // What a rate in bit/s costs in bytes of the file.
  auto bytes_for = [&](double ARate) { return ARate / 8.0 * seconds * (1.0 + cost.Share); };
  const double room = static_cast<double>(ABudget.Limit) * fill - fixed;
  plan.Rate = room > 0 ? static_cast<int64_t>(room / (1.0 + cost.Share) * 8.0 / seconds) : 0;
  const int64_t floor = video ? WatchableRate(ABudget) : LowestSoundRate(encoder);
  // The limit that would work leaves room above the floor: an encoder
  // given the floor's rate may come out a little over it.
  plan.WorkingLimit = RoundedUpLimit((fixed + bytes_for(static_cast<double>(floor) * kFloorRoom)) / fill);
  plan.Possible = plan.Rate >= floor;
  if (plan.Possible) return plan;
  const std::string limit = ByteSizeText(ABudget.Limit);
  const std::string would = ByteSizeText(plan.WorkingLimit);
  if (video && static_cast<double>(ABudget.OtherBytes) >= static_cast<double>(ABudget.Limit) * fill)
    plan.Refusal = Format("%s cannot fit in %s: its sound and the container alone take %s; a limit of at least %s "
                          "would work",
                          AOutputName, limit, ByteSizeText(ABudget.OtherBytes), would);
  else if (video)
    plan.Refusal = Format("%s cannot fit in %s: that leaves its video %d kbit/s, below the %d kbit/s that %dx%d at "
                          "%.3g frames a second needs to be watchable; a limit of at least %s would work (or a "
                          "smaller picture)",
                          AOutputName, limit, std::max<int64_t>(0, plan.Rate) / 1000, floor / 1000, ABudget.Width,
                          ABudget.Height, ABudget.FrameRate, would);
  else
    plan.Refusal = Format("%s cannot fit in %s: that leaves its sound %d kbit/s, below the %d kbit/s that %s needs; "
                          "a limit of at least %s would work",
                          AOutputName, limit, std::max<int64_t>(0, plan.Rate) / 1000, floor / 1000, encoder, would);
  return plan;
}

int64_t CorrectedRate(int64_t ARate, int64_t AOutputBytes, int64_t AOtherBytes, int64_t ALimit, bool ATwoPasses) {
  const double fill = ATwoPasses ? kTwoPassFill : kOnePassFill;
  const double made = static_cast<double>(std::max<int64_t>(1, AOutputBytes - AOtherBytes));
  const double wanted = static_cast<double>(ALimit) * fill - static_cast<double>(AOtherBytes);
  if (wanted <= 0) return 0;
  // An encoder lands about as far off again: the correction aims a bit
  // further than the measured miss when it has to come down.
  double scale = wanted / made;
  if (scale < 1.0) scale *= 0.99;
  return std::max<int64_t>(1, static_cast<int64_t>(static_cast<double>(ARate) * scale));
}

std::vector<std::string> WithoutRateWords(const std::vector<std::string>& AWords, char AKind, bool AKeepCap) {
  std::vector<std::string> kept;
  for (size_t i = 0; i < AWords.size(); i++) {
    std::string name, specifier;
    SplitSpecifier(AWords[i], name, specifier);
    const bool kind_matches = specifier.empty() || specifier[0] == AKind;
    bool rate = false;
    if (AKind == 'v')
      rate = (OneOf(name, {"-b", "-crf", "-q", "-qscale", "-qp", "-minrate", "-pass", "-passlogfile", "-cq"}) ||
              (!AKeepCap && OneOf(name, {"-maxrate", "-bufsize"}))) &&
                 kind_matches ||
             OneOf(AWords[i], {"-vb", "-vq"});
    else
      rate = (OneOf(name, {"-b", "-q", "-qscale", "-vbr"}) && !specifier.empty() && specifier[0] == 'a') ||
             OneOf(AWords[i], {"-ab", "-aq"});
    if (rate) {
      i++;  // its value goes too
      continue;
    }
    kept.push_back(AWords[i]);
  }
  return kept;
}

std::string RateOptions(const std::string& AOptions, const std::string& AEncoder, int64_t ARate, int APass,
                        const std::string& ALogPrefix, bool ASound) {
  std::vector<std::string> words = WithoutRateWords(SplitOptionString(AOptions), ASound ? 'a' : 'v');
  const std::string rate = std::to_string(ARate);
  if (ASound) {
    words.insert(words.end(), {"-b:a", rate});
    return JoinOptionWords(words);
  }
  words.insert(words.end(), {"-b:v", rate});
  if (APass == 0) {
    // One pass: no stretch of the video runs far above the rate (some
    // encoders want the cap above the rate itself), over a buffer of two
    // seconds.
    words.insert(words.end(),
                 {"-maxrate:v", std::to_string(ARate * 3 / 2), "-bufsize:v", std::to_string(ARate * 2)});
    return JoinOptionWords(words);
  }
  if (AEncoder == "libx265") {
    // x265 keeps its statistics itself.
    const std::string params = Format("pass=%d:stats=%s", APass, ALogPrefix + ".log");
    const auto it = std::find(words.begin(), words.end(), "-x265-params");
    if (it != words.end() && it + 1 != words.end())
      *(it + 1) += ":" + params;
    else
      words.insert(words.end(), {"-x265-params", params});
    return JoinOptionWords(words);
  }
  words.insert(words.end(), {"-pass:v", std::to_string(APass), "-passlogfile:v", ALogPrefix});
  return JoinOptionWords(words);
}

}  // namespace mevolt
