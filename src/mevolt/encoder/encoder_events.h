// The records and event types of the encoder component. Every handler gets
// the component as Sender (OnBeforeFindStreamInfo gets the task).
// A record handed by pointer is valid during the call only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "mevolt/encoder/output_goal.h"
#include "mevolt/runtime/base_component.h"
#include "mevolt/runtime/bitmap.h"
#include "mevolt/runtime/lav.h"

namespace mevolt {

// What a task with a size limit or a quality target is doing (output_goal.h).
enum TGoalStage : int32_t {
  gsNone,       // a task without a goal
  gsMeasuring,  // the sound and the pictures' size, before the encodes
  gsSampling,   // encoding and scoring samples for the quality target
  gsFirstPass,  // the first of two passes
  gsEncoding,   // an encode of the output (Pass: 1, then 2 and 3 for encodes again)
  gsVerifying,  // scoring the finished output against the source
};

// One progress report of a task; times in microseconds.
struct TProgressInfo {
  int32_t TaskIndex = 0;
  int32_t FileIndex = 0;    // input read in join mode (0 otherwise); -1 in the task's final report
  int32_t FrameNumber = -1; // frames output by the first video stream that has any; -1 without
  int32_t FPS = -1;
  float Quality = -1;       // -1 for a copied stream
  float BitRate = -1;       // kbit/s; -1 when not known
  int64_t CurrentSize = 0;  // bytes written to the output so far
  int64_t CurrentDuration = 0;
  int64_t TotalDuration = -1;  // -1 when not known
  // A task with a goal runs several passes: CurrentDuration and
  // TotalDuration then count the media time of all of them, each weighed by
  // its cost, so that their share is the share of the task done; CurrentSize
  // is the output's size so far in an encode of it, 0 in the other stages.
  TGoalStage Stage = gsNone;
  int32_t Pass = 0;         // gsEncoding: 1 for the first encode of the output, 2 and 3 for those again
  int64_t SizeLimit = 0;    // bytes the output may take; 0: none
};
using PProgressInfo = TProgressInfo*;

// What a report of a task with a goal is about, for a progress line:
// "first pass", "encode 2 of at most 3, 12.3 MB of 25.0 MB"; empty for a task
// without a goal.
std::string GoalProgressText(const TProgressInfo& AInfo);

// What a task with a size limit or a quality target reached.
struct TGoalOutcome {
  int64_t SizeLimit = 0;     // bytes; 0: none
  int64_t OutputSize = -1;   // of the finished output; -1 when none was finished
  int32_t Encodes = 0;       // encodes of the output, those again included (first passes apart)
  int64_t VideoBitRate = 0;  // bit/s the last encode was given (size limit); 0: none
  TQualityMetric Metric = qmNone;  // of the target, or of the check
  double QualityTarget = 0;
  std::string Scale;         // the encoder's quality scale ("crf") and
  double ScaleValue = -1;    // the value the search settled on; -1: no search
  double SampleScore = -1;   // what the samples scored at that value; -1: no search
  int32_t Tries = 0;         // encodes of the samples the search made
  double Score = -1;         // the whole output's, measured (VerifyQuality); -1: not measured
  // One line on what was reached against what, for a printer:
  // "24.1 MB of 25.0 MB (96 %), 2 passes at 1843 kbit/s".
  std::string Report;
};

// How a task ended; TaskIndex -1 is the notice that the whole batch has ended.
struct TTerminateInfo {
  int32_t TaskIndex = -1;
  bool Finished = false;   // completed normally, every trailer written, not stopped
  bool Exception = false;  // ended with an error
  std::string ExceptionMsg;
  // False for a task that ended without having run (stopped before its turn).
  bool Started = false;
  // Packets or pictures the decoders refused on the way: a damaged or cut-off
  // input. A task can finish with them; what it wrote lacks those parts.
  int64_t DecodeErrors = 0;
  // How long the output lasts and how long it should by what the inputs
  // declare (after -ss, -t and -to), in microseconds; -1 when not known.
  int64_t OutputDuration = -1;
  int64_t ExpectedDuration = -1;
  // Finished, but the output lacks parts of its inputs: the decoders refused
  // some, or it is much shorter than they declare (a damaged or cut file).
  // Every client tells such an ending apart from a whole one (task_ending.h).
  bool FinishedWithErrors = false;
  // A stopped task's partial output, kept under a name that says so
  // ("NAME.partial.EXT"); empty when nothing was kept.
  std::string PartialFileName;
  // A task with a size limit or a quality target: what it reached.
  TGoalOutcome Goal;
};

struct TPreviewInfo {
  int32_t TaskIndex = 0;
  TBitmap* Bitmap = nullptr;  // owned by the task
  int32_t FrameNumber = 0;
  int64_t PTS = 0;  // microseconds
};

// A picture handed to a video hook as a bitmap that may be changed in place.
struct THookInfo {
  int32_t TaskIndex = 0;
  TBitmap* Bitmap = nullptr;  // owned by the task's converter, valid during the call
  int32_t FrameNumber = 0;
  int64_t PTS = 0;
  bool Update = true;     // out: write the bitmap back into the picture
  bool StopHook = false;  // out: no more calls of this hook for the task
};
using PHookInfo = THookInfo*;

// A picture in its own pixel format; its planes may be changed in place.
struct TFrameHookInfo {
  int32_t TaskIndex = 0;
  int32_t FrameNumber = 0;
  AVFrame* Picture = nullptr;  // plane pointers and line sizes first
  int32_t PixFmt = -1;
  int32_t Width = 0;
  int32_t Height = 0;
  int64_t PTS = 0;
};
using PFrameHookInfo = TFrameHookInfo*;

using TEncProgressEvent = std::function<void(TObject* Sender, const TProgressInfo* AProgressInfo)>;
using TEncPreviewBitmapEvent = std::function<void(TObject* Sender, const TPreviewInfo& APreviewInfo)>;
using TTerminateEvent = std::function<void(TObject* Sender, const TTerminateInfo& ATerminateInfo)>;
using TBeforeFindStreamInfoEvent = std::function<void(TObject* Sender, AVFormatContext* AFormatContext)>;
using TEncAudioHookEvent = std::function<void(TObject* Sender, int32_t ATaskIndex, int64_t APTS, AVFrame* AFrame,
                                              int32_t ASize, int32_t ASampleRate, int32_t AChannels,
                                              int32_t ASampleFormat)>;
using TEncVideoHookEvent = std::function<void(TObject* Sender, THookInfo* AHookInfo)>;
using TEncFrameHookEvent = std::function<void(TObject* Sender, TFrameHookInfo* AHookInfo)>;

}  // namespace mevolt
