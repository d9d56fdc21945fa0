// One long task spread over several encoders: its video cut at key frames
// into pieces of about the chosen length, each piece encoded as a task of
// its own into an intermediate file, the audio and subtitles encoded once
// for the whole file, then the pieces joined by copying their packets and
// written with the audio into the output.
//
// Every part (each piece, the audio) records its ending in the journal under
// the task's number, and the join records the task's own entry, so a run
// that was killed and resumed redoes only what had not finished. An
// intermediate file takes its name only once it is whole (the encoder
// component writes it under a temporary name until then), and an entry says
// finished only for a file that is there with the size it records; a part
// run twice at once (a cluster's element run again while the first still
// writes) writes two temporary files, and either whole one is the part.
//
// Threads: one thread at a time per task (the driver's main thread, or a
// cluster's element).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "batch/batch_file.h"
#include "batch/journal.h"
#include "mevolt/decoder/key_frames.h"
#include "mevolt/encoder/encoder_events.h"

namespace mevolt::tools {

struct TChunkPart {
  enum TKind { ckPiece, ckAudio };
  TKind kind = ckPiece;
  int piece = -1;          // from 0, for a piece
  int64_t start = 0;       // microseconds from the file's start: the piece's first frame
  int64_t length = -1;     // microseconds to take; -1: to the end of the file
  int64_t frames = 0;      // frames of the piece
  std::string name;        // the part's journal name: "piece-0003", "audio"
  std::string file;        // the intermediate file, in the state folder
  // Microseconds added to the part's times when it is written, which the
  // join takes off again: a container that moves its streams so that none
  // starts before zero would otherwise move the audio part by the sound
  // encoder's delay, which the whole conversion does against the pictures.
  int64_t shift = 0;
};

// Cuts frames into pieces of at least ASeconds each that begin at key frames
// (the first piece where the video begins); the last piece takes what is
// left. Each piece's length ends halfway between its last frame and the next
// piece's first, so that rounding never moves a frame to another piece.
std::vector<TChunkPart> PlanPieces(const TVideoFrameTimes& AFrames, double ASeconds);

// Why a task's options cannot be spread over pieces; empty when they can.
std::string ChunkRefusal(const TTaskSpec& ATask);

class TChunkedTask {
 public:
  // ATask: the task as given (its output the final name); ANumber: its
  // number in the journal (from 0).
  TChunkedTask(TTaskSpec ATask, int ANumber, TJournal AJournal);

  // Checks the options, reads the key frames and plans the parts. False
  // with a message naming the task's input or output.
  bool Plan(std::string& AMessage);
  const std::vector<TChunkPart>& Parts() const { return FParts; }
  int PieceCount() const { return FPieceCount; }
  const TTaskSpec& Task() const { return FTask; }
  const TJournal& Journal() const { return FJournal; }
  int Number() const { return FNumber; }

  // Forgets what an earlier run recorded and left: a run without --resume
  // starts over.
  void Forget() const;
  // Whether the journal records the part as finished, its file whole.
  bool PartIsDone(size_t APart) const;
  // Whether the joined output is there as the journal records it.
  bool IsJoined() const;
  // The conversion that makes part APart.
  TTaskSpec PartSpec(size_t APart) const;
  // A part's ending, recorded in the journal; the ending to report (an error
  // when the entry could not be written). A part that finishes after the
  // task was joined (a late run of it) leaves nothing.
  TTerminateInfo PartEnded(size_t APart, const TTerminateInfo& AInfo) const;
  // Joins the finished parts into the output (under a temporary name, then
  // its own) and records the task's entry. False with a message naming the
  // output.
  bool Join(std::string& AMessage) const;
  // Removes the parts' files and entries, and the state folder when it is
  // left empty.
  void RemoveState() const;
  // "piece 3 of 6", "audio".
  std::string PartLabel(size_t APart) const;

 private:
  TTaskSpec FTask;
  int FNumber;
  TJournal FJournal;
  std::string FFormat;  // the output's container, which the intermediates share
  std::vector<TChunkPart> FParts;
  int FPieceCount = 0;
  std::string PartDescription(size_t APart) const;
};

// The hidden folder beside a command-line task's output that holds its
// journal and pieces: ".NAME.chunks".
std::string ChunkStateFolder(const std::string& AOutput);

// Joins AParts' video pieces (their packets moved to each piece's start) and
// the streams of the audio part, if any, into AOutput of the container
// AFormat. False with the cause.
bool JoinParts(const std::vector<TChunkPart>& AParts, const std::string& AFormat, const std::string& AOutput,
               std::string& AError);

}  // namespace mevolt::tools
