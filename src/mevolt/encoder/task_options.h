// The records an application hands to the encoder for one task: one
// TInputOptions per input and one TOutputOptions for the output, or both at
// once in a TTaskDescription.
//
// Texts are UTF-8. Option strings use the engine's option syntax: option
// names with a leading minus sign, each followed by its value where it takes
// one, separated by blanks; a value holding blanks is enclosed in double
// quotes. The encoder keeps its own copy of each record it is given.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mevolt {

// One input of a task.
struct TInputOptions {
  std::string FileName;  // input file or URL; when empty the call's file name argument is stored into it
  std::string Options;   // input option string
  std::string Presets;   // preset text applied to this input (key=value lines)
  int32_t Tag = 0;       // free for the application
  void* Data = nullptr;  // free for the application, never touched by the encoder
};
using PInputOptions = TInputOptions*;

// What becomes of an existing file of the output's name. The output is
// written under a temporary name and takes its final name only once the task
// has finished, so an existing file is never changed before that.
enum TOverwrite : int32_t {
  owAsOptions,  // as "-y" or "-n" in the option text say; replaced when neither is given
  owNever,      // kept: the task is refused when it exists, and fails if it appears meanwhile
  owReplace,    // replaced when the task has finished
};

// The output of a task.
struct TOutputOptions {
  std::string FileName;             // output file or URL; when empty the call's file name argument is stored into it
  std::string Options;              // output option string
  std::string Presets;              // preset text
  bool AudioInputHook = false;      // relay decoded input audio to OnAudioInputHook
  bool AudioOutputHook = false;     // relay audio before encoding to OnAudioOutputHook
  bool VideoInputHook = false;      // relay decoded input pictures, as bitmaps, to OnVideoInputHook
  bool VideoOutputHook = false;     // relay pictures before encoding, as bitmaps, to OnVideoOutputHook
  int32_t VideoHookBitsPixel = 32;  // bits per pixel of the hook bitmaps
  bool FrameInputHook = false;      // relay decoded input pictures, raw, to OnFrameInputHook
  bool FrameOutputHook = false;     // relay pictures before encoding, raw, to OnFrameOutputHook
  bool Join = false;                // join all inputs of the task one after the other into this output
  TOverwrite Overwrite = owAsOptions;
  // What the finished output is held to (output_goal.h); the option text's
  // words -MaxSize, -TargetQuality and -VerifyQuality say the same and win.
  int64_t MaxSize = 0;              // bytes the output may take at most; 0: no limit
  std::string TargetQuality;        // "ssim:0.98", "psnr:42", "good", "high", "visually-lossless"; empty: none
  bool VerifyQuality = false;       // measure the finished output's pictures against the source's
  int32_t Tag = 0;                  // free for the application
  void* Data = nullptr;             // free for the application, never touched by the encoder
};
using POutputOptions = TOutputOptions*;

// A whole task as AddTaskDescription takes it: the records AddTask, AddInput
// and SetOutput take, given at once. The encoder checks the names at once and
// keeps the description; the task's engine is built, and its files opened,
// only when the task is about to run, on the thread that runs it.
struct TTaskDescription {
  std::vector<TInputOptions> Inputs;  // each with its FileName; none for an output fed by its own graph
  TOutputOptions Output;              // its FileName is the output
  std::string Caption;                // names the task in other tasks' messages; "task N" when empty
  // Of the tasks waiting to start, the one of the greatest weight starts
  // first (then the list's order): the media's length, say, for longest first.
  int64_t Weight = 0;
};

}  // namespace mevolt
