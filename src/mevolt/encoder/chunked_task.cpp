#include "mevolt/encoder/chunked_task.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "mevolt/encoder/task_ending.h"
#include "mevolt/encoder/output_goal.h"
#include "mevolt/encoder/temporary_files.h"
#include "mevolt/options/ff_options.h"

namespace mevolt {

namespace fs = std::filesystem;

namespace {

constexpr AVRational kMicroseconds{1, AV_TIME_BASE};

// Far more than any sound encoder's delay, and a whole number of
// milliseconds (Matroska's time base), so that the join takes off exactly
// what was added.
constexpr int64_t kAudioShift = 10 * AV_TIME_BASE;
// A later piece's file starts at least this long after zero: far more than
// the decoding times of reordered pictures go before their first.
constexpr int64_t kPieceLead = AV_TIME_BASE;

// A frame's time, rounded down: a piece that starts there keeps that frame.
int64_t MicrosecondsDown(const TVideoFrameTimes& AFrames, int64_t APts) {
  return lav::av_rescale_q_rnd(APts, AFrames.TimeBase, kMicroseconds, AV_ROUND_DOWN) - AFrames.FileStart;
}

// Seconds as an option's text, exact to the microsecond in any locale.
std::string SecondsText(int64_t AMicroseconds) {
  if (AMicroseconds < 0) return "-" + SecondsText(-AMicroseconds);
  char text[40];
  std::snprintf(text, sizeof(text), "%lld.%06lld", static_cast<long long>(AMicroseconds / AV_TIME_BASE),
                static_cast<long long>(AMicroseconds % AV_TIME_BASE));
  return text;
}

// Where a container's timestamps may jump, a conversion takes the file's
// start again from the streams it reads when its timestamps begin exactly
// at the file's start; the whole conversion reads them all, a part only
// some. A part's timestamps are moved by this many microseconds, which
// keeps that from happening and moves no timestamp by a tick of its
// stream's time base; 0 where nothing needs it.
int64_t StartNudge(const TVideoFrameTimes& AFrames) {
  if (!AFrames.TimestampsMayJump) return 0;
  for (int64_t nudge : {1, -1, 2, -2, 3, -3}) {
    bool same_ticks = true;
    for (const AVRational& tb : AFrames.StreamTimeBases)
      same_ticks = same_ticks && lav::av_rescale_q(nudge - AFrames.FileStart, kMicroseconds, tb) ==
                                     lav::av_rescale_q(-AFrames.FileStart, kMicroseconds, tb);
    if (same_ticks) return nudge;
  }
  return 0;
}

std::vector<std::string> Words(const std::string& AOptions) { return SplitOptionString(AOptions); }

bool StartsWith(const std::string& AWord, const char* APrefix) { return AWord.rfind(APrefix, 0) == 0; }

// The option's name without its stream specifier: "-c:v" -> "-c".
std::string OptionName(const std::string& AWord) { return AWord.substr(0, AWord.find(':')); }

// The container named by "-f NAME" in an option text; empty when none is.
std::string FormatOf(const std::string& AOptions) {
  const std::vector<std::string> words = Words(AOptions);
  std::string format;
  for (size_t i = 0; i + 1 < words.size(); i++)
    if (words[i] == "-f") format = words[i + 1];
  return format;
}

// Whether "-n" asks that an existing output be kept: the join then never
// replaces one.
bool KeepsExistingOutput(const std::string& AOptions) {
  for (const std::string& word : Words(AOptions))
    if (word == "-n") return true;
  return false;
}

// Whether an option text holds AOption as a word of its own ("-an").
bool HasWord(const std::string& AOptions, const char* AOption) {
  for (const std::string& word : Words(AOptions))
    if (word == AOption) return true;
  return false;
}

// A part's own output options: the task's, without its "-n"/"-y" (the
// intermediates are ours to replace), with "-y".
std::string PartOutputOptions(const std::string& AOptions) {
  std::string options;
  for (const std::string& word : Words(AOptions))
    if (word != "-n" && word != "-y") options += (options.empty() ? "" : " ") + QuotedOptionToken(word);
  return options + (options.empty() ? "-y" : " -y");
}

// Filters whose result depends on where the stream starts or on its whole
// length.
constexpr const char* kWholeStreamFilters[] = {"trim", "select", "setpts", "fade", "reverse", "loop",
                                              "tpad", "framestep", "fps", "framerate", "minterpolate",
                                              "tmix", "deflicker", "palettegen", "thumbnail"};

std::string FilterRefusal(const std::string& AGraph) {
  std::string name;
  for (size_t i = 0; i <= AGraph.size(); i++) {
    const char c = i < AGraph.size() ? AGraph[i] : ',';
    if (std::isalnum(static_cast<unsigned char>(c)) || c == '_') {
      name += c;
      continue;
    }
    for (const char* filter : kWholeStreamFilters)
      if (name == filter)
        return "the filter " + name +
               " depends on the whole video stream, which a piece does not see: convert it whole";
    // A filter's name begins a chain or follows a separator; what follows '=' are its options.
    if (c == '=') {
      while (i < AGraph.size() && AGraph[i] != ',' && AGraph[i] != ';') i++;
    }
    name.clear();
  }
  return std::string();
}

// The file reaches the disk before its name says it is whole.
void SyncFile(const std::string& AFileName) {
  if (FILE* f = std::fopen(AFileName.c_str(), "rb")) {
    fsync(fileno(f));
    std::fclose(f);
  }
}

// Tells this process's temporary join from one of another process on this
// or another machine: "host-pid".
std::string RunTag() {
  char host[256] = {};
  gethostname(host, sizeof(host) - 1);
  std::string tag = host;
  tag = tag.substr(0, tag.find('.'));
  for (char& c : tag)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') c = '_';
  return tag + "-" + std::to_string(getpid());
}

// The frames' usual distance, in the stream's time base: the median of the
// distances between neighbours; 0 with fewer than two frames.
int64_t FrameStep(const TVideoFrameTimes& AFrames) {
  std::vector<int64_t> distances;
  for (size_t i = 1; i < AFrames.Pts.size(); i++) distances.push_back(AFrames.Pts[i] - AFrames.Pts[i - 1]);
  if (distances.empty()) return 0;
  std::nth_element(distances.begin(), distances.begin() + distances.size() / 2, distances.end());
  return distances[distances.size() / 2];
}

// How far a distance may be from a whole number of steps: the rounding of a
// time base coarser than the frames (milliseconds), never a frame's jitter.
int64_t StepTolerance(int64_t AStep) { return AStep >= 10 ? std::max<int64_t>(1, AStep / 50) : 0; }

// The distance from frame AIndex - 1 to AIndex is one step.
bool OneStepBefore(const TVideoFrameTimes& AFrames, size_t AIndex, int64_t AStep) {
  return AIndex >= 1 && std::llabs(AFrames.Pts[AIndex] - AFrames.Pts[AIndex - 1] - AStep) <= StepTolerance(AStep);
}

// A piece may begin at key frame AIndex when its three frames before come
// one step apart and it one step after them: a conversion then shows them
// once each, as the whole conversion does, whatever frame rate the output
// has, and the piece before ends without repeating its last picture.
bool CutsCleanly(const TVideoFrameTimes& AFrames, size_t AIndex, int64_t AStep) {
  if (!AFrames.Key[AIndex] || AIndex < 3) return false;
  for (size_t k = AIndex - 2; k <= AIndex; k++)
    if (!OneStepBefore(AFrames, k, AStep)) return false;
  return true;
}

// Why frames at irregular times cannot be cut into pieces; empty when their
// distances are whole numbers of one step (frames missing here and there
// included) that the frame rate a conversion gives the output divides.
std::string IrregularTimesRefusal(const TVideoFrameTimes& AFrames, const std::string& AInput) {
  const int64_t step = FrameStep(AFrames);
  bool regular = step > 0;
  for (size_t i = 1; regular && i < AFrames.Pts.size(); i++) {
    const int64_t distance = AFrames.Pts[i] - AFrames.Pts[i - 1];
    const int64_t steps = std::max<int64_t>(1, (distance + step / 2) / step);
    // A hole of seconds is a jump of the timestamps, which the whole
    // conversion may close and a piece would not.
    regular = std::llabs(distance - steps * step) <= StepTolerance(step) &&
              distance * av_q2d(AFrames.TimeBase) < 10.0;
  }
  if (regular && AFrames.FrameRate.num > 0 && AFrames.FrameRate.den > 0) {
    const double ticks = step * av_q2d(AFrames.TimeBase) * av_q2d(AFrames.FrameRate);
    regular = ticks > 0.98 && std::fabs(ticks - std::round(ticks)) < 0.02;
  }
  if (regular) return std::string();
  return AInput + ": its pictures come at irregular times (a variable frame rate, as phones record), and which of "
                  "them a conversion repeats or leaves out depends on the whole video, which a piece does not see: "
                  "convert it whole, or make its frame rate constant first in a task of its own (-r)";
}

}  // namespace

std::vector<TChunkPart> PlanPieces(const TVideoFrameTimes& AFrames, double ASeconds) {
  const int64_t step = std::llround(ASeconds * AV_TIME_BASE);
  const int64_t frame_step = FrameStep(AFrames);
  std::vector<size_t> cuts{0};
  for (size_t i = 1; i < AFrames.Pts.size(); i++)
    if (AFrames.Microseconds(i) - AFrames.Microseconds(cuts.back()) >= step && CutsCleanly(AFrames, i, frame_step))
      cuts.push_back(i);
  std::vector<TChunkPart> pieces;
  for (size_t k = 0; k < cuts.size(); k++) {
    TChunkPart piece;
    piece.piece = static_cast<int>(k);
    const size_t first = cuts[k];
    const size_t end = k + 1 < cuts.size() ? cuts[k + 1] : AFrames.Pts.size();
    // The first piece takes the video from the file's start, whatever its first frame.
    piece.start = k == 0 ? 0 : MicrosecondsDown(AFrames, AFrames.Pts[first]);
    if (k + 1 < cuts.size()) {
      // In microseconds: a time base as coarse as the frames (AVI's) has no
      // tick between them.
      auto us = [&](size_t AIndex) { return lav::av_rescale_q(AFrames.Pts[AIndex], AFrames.TimeBase, kMicroseconds); };
      piece.length = (us(end - 1) + us(end)) / 2 - us(first);
    }
    piece.frames = static_cast<int64_t>(end - first);
    char name[32];
    std::snprintf(name, sizeof(name), "piece-%04zu", k);
    piece.name = name;
    pieces.push_back(piece);
  }
  return pieces;
}

std::string ChunkRefusal(const TChunkedConversion& AConversion) {
  if (AConversion.inputs.size() != 1)
    return "a conversion in pieces cuts one input; the task has " + std::to_string(AConversion.inputs.size());
  const std::vector<std::string> input_words = Words(AConversion.inputs[0].first);
  for (size_t i = 0; i < input_words.size(); i++) {
    const std::string name = OptionName(input_words[i]);
    const std::string value = i + 1 < input_words.size() ? " " + input_words[i + 1] : std::string();
    if (name == "-ss" || name == "-sseof" || name == "-t" || name == "-to")
      return "each piece has its own start and length: " + input_words[i] + value +
             " in the input options cannot go with it (cut the input in a task of its own first)";
    if (name == "-vn") return "-vn leaves the video out: there is nothing to cut into pieces";
    if (name == "-r")
      return input_words[i] + value + " in the input options gives the pictures times counted from where reading "
             "starts, which is another place for each piece: convert it whole";
  }
  TOutputGoal goal;
  std::string rest = AConversion.output_options, refusal;
  if (!TakeGoalWords(rest, goal, refusal) || goal.Any())
    return "a size limit or a quality target holds for the whole output, which pieces encoded apart cannot keep: "
           "convert it whole";
  const std::vector<std::string> words = Words(AConversion.output_options);
  for (size_t i = 0; i < words.size(); i++) {
    const std::string name = OptionName(words[i]);
    const std::string value = i + 1 < words.size() ? words[i + 1] : std::string();
    if (name == "-pass" || name == "-passlogfile")
      return "two-pass encoding keeps one log for the whole video, which the pieces cannot share: convert it whole "
             "or in one pass";
    if (name == "-join") return "-join joins several inputs; a conversion in pieces cuts one input";
    if (name == "-filter_complex" || name == "-lavfi" || name == "-filter_complex_script")
      return "a filter graph (" + words[i] + ") sees the whole file, which a piece does not: convert it whole";
    if (name == "-ss" || name == "-t" || name == "-to" || name == "-frames" || name == "-vframes")
      return words[i] + " counts from the start of the whole output, which a piece does not know: convert it whole, "
             "or cut the input in a task of its own first";
    if (name == "-vn") return "-vn leaves the video out: there is nothing to cut into pieces";
    if (name == "-r" || name == "-fpsmax")
      return words[i] + " " + value + " changes the frame rate by repeating and leaving out pictures along the whole "
             "video, which the pieces cannot do in step: convert it whole, or change the rate in a task of its own "
             "first";
    if ((name == "-vsync" || name == "-fps_mode") && (value == "drop" || value == "255"))
      return words[i] + " " + value + " takes the pictures' times away, by which the pieces are joined: convert it "
             "whole";
    if ((name == "-c" || name == "-codec" || name == "-vcodec") && value == "copy" &&
        (words[i] == "-vcodec" || words[i] == "-c" || words[i] == "-codec" || StartsWith(words[i], "-c:v") ||
         StartsWith(words[i], "-codec:v")))
      return "the video is copied, not encoded: there is nothing to spread over pieces";
    if (name == "-vf" || name == "-filter" || name == "-filter:v") {
      const std::string refusal = FilterRefusal(value);
      if (!refusal.empty()) return refusal;
    }
  }
  const std::string& output = AConversion.output;
  if (output.empty() || output == "-" || output.find("://") != std::string::npos ||
      output.find('%') != std::string::npos || StartsWith(output, "pipe:") || StartsWith(output, "memory:"))
    return "the pieces are joined into a file: " + output + " is not one file";
  return std::string();
}

std::string ChunkStateFolder(const std::string& AOutput) {
  const fs::path output = fs::absolute(AOutput);
  return (output.parent_path() / ("." + output.filename().string() + ".chunks")).string();
}

bool TChunkPlan::Plan(const TChunkedConversion& AConversion, const std::string& AFolder, const std::string& APrefix,
                      std::string& AMessage) {
  FConversion = AConversion;
  FFolder = AFolder;
  FPrefix = APrefix;
  FParts.clear();
  FPieceCount = 0;
  AMessage = ChunkRefusal(FConversion);
  if (!AMessage.empty()) return false;
  FFormat = FormatOf(FConversion.output_options);
  if (FFormat.empty()) {
    const AVOutputFormat* format = lav::av_guess_format(nullptr, FConversion.output.c_str(), nullptr);
    if (!format) {
      AMessage = FConversion.output + ": the output's container is not known from its name; give it with -f";
      return false;
    }
    FFormat = format->name;
  }
  // An existing output is refused by the checks made before (those of the
  // encoder component); the join still never replaces one that appears.
  FKeepExisting = KeepsExistingOutput(FConversion.output_options);
  TVideoFrameTimes frames;
  if (!ReadVideoFrameTimes(FConversion.inputs[0].second, frames, AMessage)) return false;
  AMessage = IrregularTimesRefusal(frames, FConversion.inputs[0].second);
  if (!AMessage.empty()) return false;
  // The MP4 family keeps the sound encoder's delay as negative times, which
  // the join copies as they are. Matroska and WebM start every stream at
  // zero: they would move the audio part by the sound encoder's delay and the
  // pieces by none, so the audio part is written late enough that nothing
  // moves it and the join puts it back. Other containers add delays of their
  // own that a join cannot tell.
  // The sound and subtitles the conversion keeps go into the audio part;
  // with "-an" (and "-sn") there may be none to make.
  auto leaves_out = [this](const char* AOption) {
    return HasWord(FConversion.output_options, AOption) || HasWord(FConversion.inputs[0].first, AOption);
  };
  const int kept_streams = (leaves_out("-an") ? 0 : frames.AudioStreams) + (leaves_out("-sn") ? 0 : frames.SubtitleStreams);
  const bool sound = kept_streams > 0;
  const AVOutputFormat* muxer = lav::av_guess_format(FFormat.c_str(), nullptr, nullptr);
  const std::string muxer_name = muxer ? muxer->name : "";
  const bool keeps_negative_times = muxer && (muxer->flags & AVFMT_TS_NEGATIVE) &&
                                    (muxer_name == "mov" || muxer_name == "mp4" || muxer_name == "ipod" ||
                                     muxer_name == "psp" || muxer_name == "3gp" || muxer_name == "3g2" ||
                                     muxer_name == "ismv" || muxer_name == "f4v");
  const bool matroska = muxer_name == "matroska" || muxer_name == "webm";
  if (sound && !keeps_negative_times && !matroska) {
    AMessage = FConversion.output + ": the pieces cannot keep the sound in step with the pictures in " + FFormat +
               ", which starts every stream at zero: write MP4, MOV, MKV or WebM, or convert it whole";
    return false;
  }
  FParts = PlanPieces(frames, FConversion.seconds);
  FStartNudge = StartNudge(frames);
  // A later piece's file begins a second or two after zero, where no
  // container moves it; whole seconds, so that its times stay exact in any
  // time base. The MP4 family keeps the start of a track that begins after
  // zero in its movie's time scale (milliseconds): the pieces' files count
  // in ticks that fit their pictures.
  for (TChunkPart& piece : FParts)
    piece.moved = std::max<int64_t>(0, piece.start / kPieceLead - 1) * kPieceLead;
  FPieceTimescale = 0;
  FFrameRate = frames.FrameRate;
  if (keeps_negative_times && frames.FrameRate.num > 0) {
    const int64_t base = 2 * static_cast<int64_t>(frames.FrameRate.num);
    FPieceTimescale = base * ((90000 + base - 1) / base);
  }
  FPieceCount = static_cast<int>(FParts.size());
  const size_t count = frames.Pts.size();
  FVideoDuration = count < 2 ? 0
                             : lav::av_rescale_q(frames.Pts[count - 1] - frames.Pts[0], frames.TimeBase, kMicroseconds) *
                                   static_cast<int64_t>(count) / static_cast<int64_t>(count - 1);
  if (sound) {
    TChunkPart audio;
    audio.kind = TChunkPart::ckAudio;
    audio.name = "audio";
    if (matroska) audio.shift = kAudioShift;
    FParts.push_back(audio);
  }
  std::string extension = fs::path(FConversion.output).extension().string();
  if (extension.empty()) extension = "." + FFormat;
  for (TChunkPart& part : FParts) part.file = (fs::path(FFolder) / (FPrefix + part.name + extension)).string();
  return true;
}

std::string TChunkPlan::PartLabel(size_t APart) const {
  const TChunkPart& part = FParts[APart];
  if (part.kind == TChunkPart::ckAudio) return "audio";
  return "piece " + std::to_string(part.piece + 1) + " of " + std::to_string(FPieceCount);
}

std::string TChunkPlan::PartDescription(size_t APart) const {
  const TChunkPart& part = FParts[APart];
  const std::string nudged = FStartNudge ? ", input moved by " + SecondsText(FStartNudge) : std::string();
  if (part.kind == TChunkPart::ckAudio)
    return "audio" + (part.shift ? " moved by " + SecondsText(part.shift) : std::string()) + nudged;
  return part.name + " from " + SecondsText(part.start) + " for " +
         (part.length < 0 ? std::string("the rest") : SecondsText(part.length)) + ", written " +
         SecondsText(part.moved) + " early" + nudged;
}

TChunkedConversion TChunkPlan::PartConversion(size_t APart) const {
  const TChunkPart& part = FParts[APart];
  TChunkedConversion conversion = FConversion;
  conversion.seconds = 0;
  std::string& input_options = conversion.inputs[0].first;
  std::string& output_options = conversion.output_options;
  output_options = PartOutputOptions(output_options);
  if (part.kind == TChunkPart::ckPiece) {
    // A later piece's pictures keep the times they have in the whole
    // conversion (counted from the file's start), so that the frame rate's
    // ticks fall where they fall there and no correction of a jump read
    // after the seek moves them; the piece's file is moved back to start
    // near zero, where the join finds it. The first piece starts as the
    // whole conversion does.
    if (part.start > 0) input_options += " -copyts -start_at_zero";
    if (FStartNudge) input_options += " -itsoffset " + SecondsText(FStartNudge);
    if (part.start > 0) input_options += " -ss " + SecondsText(part.start);
    if (part.length >= 0) input_options += " -t " + SecondsText(part.length);
    output_options += " -an -sn -dn";
    if (part.moved > 0) output_options += " -output_ts_offset " + SecondsText(-part.moved);
    if (FPieceTimescale > 0) {
      const std::string timescale = std::to_string(FPieceTimescale);
      output_options += " -movie_timescale " + timescale + " -video_track_timescale " + timescale;
    }
  } else {
    if (FStartNudge) input_options += " -itsoffset " + SecondsText(FStartNudge);
    output_options += " -vn";
    if (part.shift) output_options += " -output_ts_offset " + SecondsText(part.shift);
  }
  if (FormatOf(FConversion.output_options).empty()) output_options += " -f " + FFormat;
  conversion.output = part.file;
  return conversion;
}

bool TChunkPlan::Join(std::string& AMessage) const {
  const fs::path output = fs::absolute(FConversion.output);
  // A join killed before its end leaves its temporary file behind, marked
  // as ours; nothing else of that name is touched.
  RemoveLeftTemporaries(output);
  TTemporaryFile claim;
  if (!claim.ClaimFor(output, RunTag(), AMessage)) {
    AMessage = FConversion.output + ": the joined output cannot be written beside it: " + std::strerror(errno);
    return false;
  }
  const std::string temporary = claim.Path().string();
  std::error_code ec;
  // Pieces counted in ticks of their own: the output's video in those of
  // the whole conversion's encoder.
  const AVRational video_time_base = FPieceTimescale > 0 ? av_inv_q(FFrameRate) : AVRational{0, 1};
  if (!JoinParts(FParts, FFormat, temporary, video_time_base, AMessage)) {
    fs::remove(temporary, ec);
    AMessage = FConversion.output + ": the pieces cannot be joined: " + AMessage;
    return false;
  }
  SyncFile(temporary);
  const bool renamed =
      FKeepExisting
          ? renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, FConversion.output.c_str(), RENAME_NOREPLACE) == 0
          : std::rename(temporary.c_str(), FConversion.output.c_str()) == 0;
  if (!renamed) {
    const int code = errno;
    fs::remove(temporary, ec);
    AMessage = code == EEXIST ? "File \"" + FConversion.output + "\" already exists and is left as it is."
                              : FConversion.output + ": the joined output cannot be given its name: " +
                                    std::strerror(code);
    return false;
  }
  return true;
}

void TChunkPlan::RemoveParts() const {
  std::error_code ec;
  // The parts' files, and the temporary files of runs killed before their
  // parts' ends (hidden names that begin with the prefix).
  std::vector<fs::path> left;
  for (const auto& item : fs::directory_iterator(FFolder, ec)) {
    std::string name = item.path().filename().string();
    if (!name.empty() && name[0] == '.') name.erase(0, 1);
    for (const TChunkPart& part : FParts)
      if (name.rfind(FPrefix + part.name + ".", 0) == 0) {
        left.push_back(item.path());
        break;
      }
  }
  for (const fs::path& file : left) fs::remove(file, ec);
}

TChunkedConversion TChunkedRun::ConversionOf(const TInputOptions& AInput, const TOutputOptions& AOutput,
                                             double ASeconds) {
  TChunkedConversion conversion;
  conversion.inputs = {{AInput.Options, AInput.FileName}};
  std::string options = AOutput.Options;
  if (AOutput.Overwrite == owNever) options = "-n " + options;
  if (AOutput.Overwrite == owReplace) options = "-y " + options;
  if (AOutput.Join) options += " -join";
  conversion.output_options = options;
  conversion.output = AOutput.FileName;
  conversion.seconds = ASeconds;
  return conversion;
}

bool TChunkedRun::Plan(const TChunkedConversion& AConversion, std::string& AMessage) {
  FFolder = ChunkStateFolder(AConversion.output);
  if (!FPlan.Plan(AConversion, FFolder, "part-", AMessage)) return false;
  ForgetEndings();
  return true;
}

void TChunkedRun::ForgetEndings() {
  const size_t count = FPlan.Parts().size();
  FDone.assign(count, 0);
  FSize.assign(count, 0);
  FEndings.assign(count, TTerminateInfo());
  FHasEnded.assign(count, false);
  FEnded = 0;
}

bool TChunkedRun::Prepare(std::string& AMessage) {
  // A plan may run more than once (a list started again).
  ForgetEndings();
  std::error_code ec;
  fs::create_directories(FFolder, ec);
  if (ec) {
    AMessage = FPlan.Conversion().output + ": the folder for its pieces cannot be made: " + FFolder + ": " +
               ec.message();
    return false;
  }
  // What a run that ended without its clean-up left.
  FPlan.RemoveParts();
  return true;
}

bool TChunkedRun::AddTasks(TCustomEncoder& AEncoder, const TInputOptions& AInput, const TOutputOptions& AOutput,
                           std::string& AMessage) {
  FTasks.clear();
  // The final names are checked as the whole conversion's before any part
  // is added, as for any other task of the list.
  const TChunkedConversion& conversion = FPlan.Conversion();
  TInputOptions whole_input = AInput;
  whole_input.FileName = conversion.inputs[0].second;
  whole_input.Options = conversion.inputs[0].first;
  TOutputOptions whole_output = AOutput;
  whole_output.FileName = conversion.output;
  whole_output.Options = conversion.output_options;  // which say "-n" or "-y" when the records did
  whole_output.Overwrite = owAsOptions;
  whole_output.Join = false;
  AMessage = AEncoder.CheckAsOneTask(whole_input, whole_output);
  if (!AMessage.empty()) return false;
  for (size_t i = 0; i < FPlan.Parts().size(); i++) {
    const TChunkedConversion part = FPlan.PartConversion(i);
    TInputOptions input = AInput;
    input.FileName = part.inputs[0].second;
    input.Options = part.inputs[0].first;
    TOutputOptions output = AOutput;
    output.FileName = part.output;
    output.Options = part.output_options;  // which say "-y" for the part's own file
    output.Overwrite = owAsOptions;
    output.Join = false;
    int32_t index = AEncoder.AddTask(input.FileName, &input);
    if (index >= 0 && AEncoder.SetOutput(index, output.FileName, &output) < 0) {
      AMessage = AEncoder.LastErrMsg();
      AEncoder.RemoveTask(index);
      index = -1;
    } else if (index < 0) {
      AMessage = AEncoder.LastErrMsg();
    }
    if (index < 0) {
      // Later tasks first, so that the earlier ones keep their places.
      for (auto it = FTasks.rbegin(); it != FTasks.rend(); ++it) AEncoder.RemoveTask(*it);
      FTasks.clear();
      // The part's file is ours: the user knows the output's name.
      for (size_t at = AMessage.find(part.output); at != std::string::npos; at = AMessage.find(part.output, at + 1))
        AMessage.replace(at, part.output.size(), FPlan.Conversion().output);
      return false;
    }
    FTasks.push_back(index);
  }
  // The tasks added later are checked against the output the parts make,
  // held as the first part's.
  if (!FTasks.empty()) {
    if (!AEncoder.ClaimFinalNames(FTasks.front(), {}, conversion.output)) {
      AMessage = AEncoder.LastErrMsg();
      for (auto it = FTasks.rbegin(); it != FTasks.rend(); ++it) AEncoder.RemoveTask(*it);
      FTasks.clear();
      return false;
    }
  }
  return true;
}

int TChunkedRun::PartOfTask(int32_t ATaskIndex) const {
  for (size_t i = 0; i < FTasks.size(); i++)
    if (FTasks[i] == ATaskIndex) return static_cast<int>(i);
  return -1;
}

TProgressInfo TChunkedRun::Report(const TProgressInfo& AInfo) {
  TProgressInfo info = AInfo;
  const int part = PartOfTask(AInfo.TaskIndex);
  info.TaskIndex = MainTask();
  info.CurrentDuration =
      part >= 0 ? PartProgress(static_cast<size_t>(part), AInfo.CurrentDuration, AInfo.CurrentSize) : Progress();
  info.TotalDuration = TotalDuration() > 0 ? TotalDuration() : -1;
  info.CurrentSize = CurrentSize();
  return info;
}

std::optional<TTerminateInfo> TChunkedRun::TaskEnded(const TTerminateInfo& AInfo) {
  const int part = PartOfTask(AInfo.TaskIndex);
  if (part < 0 || !PartEnded(static_cast<size_t>(part), AInfo)) return std::nullopt;
  return Finish(MainTask());
}

int64_t TChunkedRun::Share(size_t APart) const {
  const std::vector<TChunkPart>& parts = FPlan.Parts();
  if (parts[APart].kind == TChunkPart::ckAudio) return FPlan.VideoDuration();
  // The pieces share the video's duration by their frames; the last takes the rest.
  int64_t frames = 0, before = 0;
  for (size_t i = 0; i < parts.size(); i++) {
    if (parts[i].kind != TChunkPart::ckPiece) continue;
    if (i < APart) before += parts[i].frames;
    frames += parts[i].frames;
  }
  if (frames == 0) return 0;
  const int64_t start = FPlan.VideoDuration() * before / frames;
  const int64_t end = FPlan.VideoDuration() * (before + parts[APart].frames) / frames;
  return end - start;
}

int64_t TChunkedRun::PartProgress(size_t APart, int64_t ACurrentDuration, int64_t ACurrentSize) {
  if (APart < FDone.size() && !FHasEnded[APart]) {
    FDone[APart] = std::clamp<int64_t>(ACurrentDuration, 0, Share(APart));
    FSize[APart] = std::max<int64_t>(ACurrentSize, 0);
  }
  return Progress();
}

int64_t TChunkedRun::Progress() const {
  int64_t done = 0;
  for (int64_t d : FDone) done += d;
  return done;
}

int64_t TChunkedRun::TotalDuration() const {
  const bool audio = !FPlan.Parts().empty() && FPlan.Parts().back().kind == TChunkPart::ckAudio;
  return FPlan.VideoDuration() * (audio ? 2 : 1);
}

int64_t TChunkedRun::CurrentSize() const {
  int64_t size = 0;
  for (int64_t s : FSize) size += s;
  return size;
}

bool TChunkedRun::PartEnded(size_t APart, const TTerminateInfo& AInfo) {
  if (APart >= FEndings.size() || FHasEnded[APart]) return false;
  FHasEnded[APart] = true;
  FEndings[APart] = AInfo;
  if (AInfo.Finished) FDone[APart] = Share(APart);
  return ++FEnded == FEndings.size();
}

namespace {

// The declared and reached lengths of some parts together; unknown as soon
// as one part's is.
struct TLengths {
  int64_t expected = 0, reached = 0;
  bool unknown = false;
  void Add(const TTerminateInfo& AEnding) {
    unknown = unknown || AEnding.ExpectedDuration < 0 || AEnding.OutputDuration < 0;
    expected += std::max<int64_t>(AEnding.ExpectedDuration, 0);
    reached += std::max<int64_t>(AEnding.OutputDuration, 0);
  }
  bool Known() const { return !unknown; }
};

}  // namespace

TTerminateInfo TChunkedRun::Finish(int32_t ATaskIndex) {
  TTerminateInfo info;
  info.TaskIndex = ATaskIndex;
  bool all_finished = true;
  // The output lasts as long as its pieces of video together, or its sound.
  TLengths video, sound;
  for (size_t i = 0; i < FEndings.size(); i++) {
    const TTerminateInfo& ending = FEndings[i];
    info.DecodeErrors += ending.DecodeErrors;
    (FPlan.Parts()[i].kind == TChunkPart::ckAudio ? sound : video).Add(ending);
    info.Started = info.Started || ending.Started;
    if (ending.Finished) continue;
    all_finished = false;
    if (ending.Exception && !info.Exception) {
      // The part's file is ours: the user knows the output's name.
      std::string cause = ending.ExceptionMsg;
      const std::string& file = FPlan.Parts()[i].file;
      for (size_t at = cause.find(file); at != std::string::npos; at = cause.find(file, at + 1))
        cause.replace(at, file.size(), FPlan.Conversion().output);
      info.Exception = true;
      info.ExceptionMsg = FPlan.Conversion().output + ": the " + FPlan.PartLabel(i) + " failed: " + cause;
    }
  }
  if (all_finished) {
    std::string message;
    if (FPlan.Join(message)) {
      info.Finished = true;
      if (video.Known() && sound.Known()) {
        info.ExpectedDuration = std::max(video.expected, sound.expected);
        info.OutputDuration = std::max(video.reached, sound.reached);
      }
      JudgeEnding(info);
    } else {
      info.Exception = true;
      info.ExceptionMsg = message;
    }
  }
  Abandon();
  return info;
}

void TChunkedRun::Abandon() const {
  FPlan.RemoveParts();
  std::error_code ec;
  fs::remove(FFolder, ec);  // only when empty
}

}  // namespace mevolt
