// A chunked task of mevolt-convert: the component's chunk plan
// (mevolt/encoder/chunked_task.h) with each step recorded in the batch
// journal.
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
#include "mevolt/decoder.h"
#include "mevolt/encoder.h"

namespace mevolt::tools {

using mevolt::ChunkStateFolder;
using mevolt::TChunkPart;

class TChunkedTask {
 public:
  // ATask: the task as given (its output the final name); ANumber: its
  // number in the journal (from 0).
  TChunkedTask(TTaskSpec ATask, int ANumber, TJournal AJournal);

  // Checks the options, reads the key frames and plans the parts. False
  // with a message naming the task's input or output.
  bool Plan(std::string& AMessage);
  const std::vector<TChunkPart>& Parts() const { return FPlan.Parts(); }
  int PieceCount() const { return FPlan.PieceCount(); }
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
  // On the command line the state folder goes once the output is whole; the
  // output itself then keeps the record (an extended attribute: the task and
  // its size) by which a --resume knows it is done. Where the file system
  // keeps no such attributes, a --resume makes the output again.
  void MarkJoined() const;
  bool WasJoinedBefore() const;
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
  std::string PartLabel(size_t APart) const { return FPlan.PartLabel(APart); }

 private:
  TTaskSpec FTask;
  int FNumber;
  TJournal FJournal;
  TChunkPlan FPlan;
  std::string PartDescription(size_t APart) const;
};

}  // namespace mevolt::tools
