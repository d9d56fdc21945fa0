// One long conversion spread over several encoders: its video cut at key
// frames into pieces of about the chosen length, each piece encoded as a task
// of its own into an intermediate file, the audio and subtitles encoded once
// for the whole file, then the pieces joined by copying their packets and
// written with the audio into the output.
//
// TChunkPlan gives the steps; its caller runs them: plan, then each part's
// conversion as an ordinary task of the encoder component (in any order, on
// any machine, at once or one after another), then the join once every part
// is whole, then the removal of the parts. Recording which parts are done
// (for a resumed run) is the caller's.
//
// Threads: a plan is built on one thread and read only afterwards; Join and
// RemoveParts may run on any one thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "mevolt/decoder/key_frames.h"
#include "mevolt/encoder/custom_encoder.h"
#include "mevolt/encoder/encoder_events.h"
#include "mevolt/encoder/task_options.h"

namespace mevolt {

// A conversion as it is given: its input(s) with their option texts, its
// output option text and the output's final name.
struct TChunkedConversion {
  std::vector<std::pair<std::string, std::string>> inputs;  // (options, file name)
  std::string output_options;
  std::string output;
  double seconds = 0;  // of video per piece
};

struct TChunkPart {
  enum TKind { ckPiece, ckAudio };
  TKind kind = ckPiece;
  int piece = -1;          // from 0, for a piece
  int64_t start = 0;       // microseconds from the file's start: the piece's first frame
  int64_t length = -1;     // microseconds to take; -1: to the end of the file
  int64_t frames = 0;      // frames of the piece
  std::string name;        // the part's own name: "piece-0003", "audio"
  std::string file;        // the intermediate file
  // Microseconds added to the part's times when it is written, which the
  // join takes off again: a container that moves its streams so that none
  // starts before zero would otherwise move the audio part by the sound
  // encoder's delay, which the whole conversion does against the pictures.
  int64_t shift = 0;
  // A piece: microseconds its times were moved back by when it was written
  // (from where they are in the whole conversion), which the join adds
  // again; some way short of its start, so that no time of its file comes
  // before zero, which a container would move.
  int64_t moved = 0;
};

// Cuts frames into pieces of at least ASeconds each that begin at key frames
// (the first piece where the video begins); the last piece takes what is
// left. Each piece's length ends halfway between its last frame and the next
// piece's first, so that rounding never moves a frame to another piece.
std::vector<TChunkPart> PlanPieces(const TVideoFrameTimes& AFrames, double ASeconds);

// Why a conversion's options cannot be spread over pieces; empty when they can.
std::string ChunkRefusal(const TChunkedConversion& AConversion);

// The hidden folder beside an output that holds its pieces while they are
// made: ".NAME.chunks".
std::string ChunkStateFolder(const std::string& AOutput);

class TChunkPlan {
 public:
  // Checks that the options can be spread over pieces, reads the key frames
  // and plans the parts; their files go to AFolder, named APrefix + the
  // part's name + the output's extension. False with a message naming the
  // input or the output. Writes nothing. The final names are not checked
  // here: the caller has the encoder component check the conversion as one
  // task first (TCustomEncoder::CheckAsOneTask).
  bool Plan(const TChunkedConversion& AConversion, const std::string& AFolder, const std::string& APrefix,
            std::string& AMessage);
  const TChunkedConversion& Conversion() const { return FConversion; }
  const std::vector<TChunkPart>& Parts() const { return FParts; }
  int PieceCount() const { return FPieceCount; }
  // The output's container, which the intermediates share.
  const std::string& Format() const { return FFormat; }
  // "piece 3 of 6", "audio".
  std::string PartLabel(size_t APart) const;
  // What makes the part what it is (its place in the video, its shift): two
  // plans whose parts' descriptions match make the same file.
  std::string PartDescription(size_t APart) const;
  // The conversion that makes part APart into its file.
  TChunkedConversion PartConversion(size_t APart) const;
  // The duration of the source's video, microseconds from its first frame;
  // the parts' progress adds up to it (and to it again for the audio).
  int64_t VideoDuration() const { return FVideoDuration; }

  // Joins the parts, whose files must all be whole, into the output: written
  // under a hidden temporary name beside it, synced, then renamed (never
  // over an existing file when the output options say "-n"). False
  // with a message naming the output; nothing is left under its name then.
  bool Join(std::string& AMessage) const;
  // Removes the parts' files and what killed runs left of them in the folder
  // (their temporary files); the folder itself stays.
  void RemoveParts() const;

 private:
  TChunkedConversion FConversion;
  std::string FFolder, FPrefix;
  std::string FFormat;
  std::vector<TChunkPart> FParts;
  int FPieceCount = 0;
  int64_t FVideoDuration = 0;
  bool FKeepExisting = false;  // "-n": the join never replaces an existing output
  int64_t FStartNudge = 0;     // microseconds added to the parts' input times (-itsoffset)
  int64_t FPieceTimescale = 0; // MP4 family: the ticks a second of the pieces' files; 0: the muxer's own
  AVRational FFrameRate{0, 1}; // the source's, as the libraries guess it
};

// One chunked conversion whose parts run as tasks of an encoder component
// (the window's list runs them beside its other tasks): the plan with its
// parts in the hidden folder beside the output, the parts' progress added up
// into the conversion's, and, once the last part has ended, the join (when
// every part finished) and the removal of the folder.
//
// Threads: the thread that receives the encoder's events (the main thread).
class TChunkedRun {
 public:
  // The conversion that the records of a task describe ("-n"/"-y" for their
  // Overwrite, "-join" for Join), cut into pieces of ASeconds.
  static TChunkedConversion ConversionOf(const TInputOptions& AInput, const TOutputOptions& AOutput, double ASeconds);

  // Plans AConversion; nothing is written. False with a message.
  bool Plan(const TChunkedConversion& AConversion, std::string& AMessage);
  const TChunkPlan& Steps() const { return FPlan; }
  // Creates the hidden folder for the parts, and starts the run's count
  // afresh (a plan may run again). False with a message.
  bool Prepare(std::string& AMessage);

  // Checks the conversion as one task against the final names
  // (TCustomEncoder::CheckAsOneTask), then adds the parts as tasks of
  // AEncoder, each with the hooks and presets of AInput and AOutput and its
  // own options and file; the first part's task holds the output's name for
  // the checks of the tasks added later. False with the encoder's message;
  // the tasks added are removed again then.
  bool AddTasks(TCustomEncoder& AEncoder, const TInputOptions& AInput, const TOutputOptions& AOutput,
                std::string& AMessage);
  const std::vector<int32_t>& Tasks() const { return FTasks; }
  bool HasTask(int32_t ATaskIndex) const { return PartOfTask(ATaskIndex) >= 0; }
  // The task that stands for the conversion (its first part's); -1 without tasks.
  int32_t MainTask() const { return FTasks.empty() ? -1 : FTasks.front(); }
  // The encoder's list was cleared: the tasks are gone.
  void ForgetTasks() { FTasks.clear(); }
  // A part's report as the conversion's: MainTask's, with the converted and
  // total microseconds and the bytes of all parts.
  TProgressInfo Report(const TProgressInfo& AInfo);
  // A part's ending: nothing until the last part has ended, then the
  // conversion's ending as MainTask's (Finish).
  std::optional<TTerminateInfo> TaskEnded(const TTerminateInfo& AInfo);

  // The conversion's converted microseconds, out of TotalDuration(), after a
  // report of part APart.
  int64_t PartProgress(size_t APart, int64_t ACurrentDuration, int64_t ACurrentSize);
  // Microseconds converted so far: each finished part counts whole.
  int64_t Progress() const;
  int64_t TotalDuration() const;
  // Bytes the parts have written so far.
  int64_t CurrentSize() const;
  // Records how part APart ended; true when it was the last part to end.
  bool PartEnded(size_t APart, const TTerminateInfo& AInfo);
  // Once every part has ended: the conversion's ending, as task ATaskIndex.
  // Finished when every part finished and the join made the output; a
  // failed part's message (naming the output) or a stop otherwise. The
  // parts and their folder are gone afterwards, whatever the ending.
  TTerminateInfo Finish(int32_t ATaskIndex);
  // Removes the parts and their folder (a run given up before its end).
  void Abandon() const;

 private:
  // Every part as not yet run.
  void ForgetEndings();

  TChunkPlan FPlan;
  std::string FFolder;
  std::vector<int32_t> FTasks;     // by part: its task in the encoder's list
  int PartOfTask(int32_t ATaskIndex) const;
  std::vector<int64_t> FDone;      // by part: microseconds converted
  std::vector<int64_t> FSize;      // by part: bytes written
  std::vector<TTerminateInfo> FEndings;  // by part, once it has ended
  std::vector<bool> FHasEnded;
  size_t FEnded = 0;
  // Part APart's microseconds of the conversion's TotalDuration.
  int64_t Share(size_t APart) const;
};

// Joins AParts' video pieces (their packets moved to each piece's start) and
// the streams of the audio part, if any, into AOutput of the container
// AFormat. AVideoTimeBase: the video's time base as the whole conversion's
// encoder has it, for a muxer that counts in ticks of its own choosing from
// it; 0/1: the first piece's. False with the cause.
bool JoinParts(const std::vector<TChunkPart>& AParts, const std::string& AFormat, const std::string& AOutput,
               AVRational AVideoTimeBase, std::string& AError);

}  // namespace mevolt
