// Building tasks: a task with its first input, further inputs, the output,
// and the changes of the task list while no batch works. All of it runs on
// the owner's thread (the option layer's parsing is not made for two threads
// at once).
#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>

#include "mevolt/encoder/custom_encoder.h"
#include "mevolt/encoder/output_goal.h"
#include "mevolt/encoder/output_paths.h"
#include "mevolt/runtime/errors.h"
#include "mevolt/runtime/format.h"
#include "mevolt/runtime/text_routines.h"
#include "mevolt/runtime/trim.h"

namespace mevolt {

namespace {

// The hook words of an output text, lower case as they are searched for, and
// as the option table writes them.
struct THookWord {
  // The word searched for, with a blank on each side so that only a whole option matches: " -join
  // " is found in " -join 1 " but not in " -joined ".
  const char* lower;
  // The spelling NormalizeHookOptions writes in place of the found word; it has the same length as
  // the lower form, so positions in the text stay valid.
  const char* table;
  // The flag of TOutputOptions that OutputOptionsFromText sets when the word appears in the option
  // text.
  bool TOutputOptions::*flag;
};

// Both callers pad the option text with a blank on each side, so a word at the very start or end
// of the text is found too.
constexpr THookWord kHookWords[] = {
    {" -audioinputhook ", " -AudioInputHook ", &TOutputOptions::AudioInputHook},
    {" -audiooutputhook ", " -AudioOutputHook ", &TOutputOptions::AudioOutputHook},
    {" -videoinputhook ", " -VideoInputHook ", &TOutputOptions::VideoInputHook},
    {" -videooutputhook ", " -VideoOutputHook ", &TOutputOptions::VideoOutputHook},
    {" -frameinputhook ", " -FrameInputHook ", &TOutputOptions::FrameInputHook},
    {" -frameoutputhook ", " -FrameOutputHook ", &TOutputOptions::FrameOutputHook},
    {" -join ", " -Join ", &TOutputOptions::Join},
};

// The cast to unsigned char keeps bytes above 127 a valid argument of std::tolower; the length of
// the text never changes.
std::string Lower(std::string AText) {
  std::transform(AText.begin(), AText.end(), AText.begin(), [](unsigned char c) { return std::tolower(c); });
  return AText;
}

// The task's message for a failed opening; the code's text when it left none.
std::string FailureText(const TFFmpeg& ATask, const std::string& AFileName, int ACode) {
  // The task's own message is preferred; ErrorToText builds one from the file name and the
  // negative code only when the task left none.
  return ATask.LastErrMsg().empty() ? ErrorToText(AFileName, ACode) : ATask.LastErrMsg();
}

}  // namespace

// A task without a caption, or one the list no longer holds, is named by its place counted from 1:
// index 2 gives "task 3".
std::string TCustomEncoder::TaskCaption(int32_t ATaskIndex) const {
  const TFFmpeg* task = FFFmpegList.Get(ATaskIndex);
  return task && !task->Caption().empty() ? task->Caption() : Format("task %d", ATaskIndex + 1);
}

// Refuses AOutput when another task (ATask excluded) already writes or reads the same local file;
// the earliest such task in the list is named. The message is stored in FLastErrMsg and returned;
// empty means no conflict.
std::string TCustomEncoder::OutputOfAnotherTask(const TFFmpeg* ATask, const std::string& AFileName,
                                                const TLocalFile& AFile) {
  // A name that resolves to no local file is never compared with others.
  if (AFile.Empty()) return {};
  // The first task of the list that writes or reads the file, its output
  // before its input.
  int32_t first = -1;
  const char* role = nullptr;
  // Outputs are scanned before inputs, so the role found first at a given index is kept.
  for (const TFinalNames::TRole r : {TFinalNames::frOutput, TFinalNames::frInput})
    for (const TFFmpeg* holder : FFinalNames.Holders(AFile, r, ATask)) {
      const int32_t index = GetTaskIndex(holder);
      // Skips holders no longer in the list and any not earlier than the one already found; with
      // ">=" a task that both writes and reads the file is reported as writing it.
      if (index < 0 || (first >= 0 && index >= first)) continue;
      first = index;
      role = r == TFinalNames::frOutput ? "output" : "input";
    }
  // When no holder was found, or the found task has been released, there is nothing to refuse.
  const TFFmpegRef other = FFFmpegList.Items(first);
  if (!other) return {};
  FLastErrMsg = Format("Output file \"%s\" is already the %s of %s (%s); two tasks must not share a "
                       "file.",
                       AFileName, role, TaskCaption(first), other->TaskText());
  return FLastErrMsg;
}

// Refuses an input that some task writes, including ATask itself, which gets a message of its own;
// the earliest writer in the list is named, and the message is also left in FLastErrMsg.
std::string TCustomEncoder::InputOfAnotherTask(const TFFmpeg* ATask, const std::string& AFileName,
                                               const TLocalFile& AFile) {
  if (AFile.Empty()) return {};
  int32_t first = -1;
  for (const TFFmpeg* holder : FFinalNames.Holders(AFile, TFinalNames::frOutput)) {
    const int32_t index = GetTaskIndex(holder);
    if (index >= 0 && (first < 0 || index < first)) first = index;
  }
  const TFFmpegRef other = FFFmpegList.Items(first);
  if (!other) return {};
  // A task reading its own output is told to rename the output rather than pointed at another
  // task.
  FLastErrMsg = other.get() == ATask
                    ? Format("Input file \"%s\" is the output of its own task; choose another output name.",
                             AFileName)
                    : Format("Input file \"%s\" is the output of %s (%s); a task must not read what another "
                             "task of the batch writes.",
                             AFileName, TaskCaption(first), other->TaskText());
  return FLastErrMsg;
}

// Resolves every input and then the output into AFiles in that order, so the last entry is always
// the output; callers register the entries by that place. It stops at the first refusal and leaves
// AFiles partly filled then.
std::string TCustomEncoder::FinalNamesRefusal(const TFFmpeg* ATask, const std::vector<std::string>& AInputs,
                                              const std::string& AOutput, std::vector<TLocalFile>& AFiles) {
  AFiles.clear();
  for (const std::string& name : AInputs) {
    // A name served from an application stream of ATask resolves as such; with ATask null no name
    // counts as served.
    AFiles.push_back(FFinalNames.Resolve(name, ATask && ATask->ServesStream(name)));
    if (std::string refusal = InputOfAnotherTask(ATask, name, AFiles.back()); !refusal.empty()) return refusal;
  }
  AFiles.push_back(FFinalNames.Resolve(AOutput, ATask && ATask->ServesStream(AOutput)));
  return OutputOfAnotherTask(ATask, AOutput, AFiles.back());
}

// Rewrites each hook word, in any letter case, to the spelling of the option table: "-vcodec x
// -JOIN" becomes "-vcodec x -Join". Other words are left as they are.
std::string TCustomEncoder::NormalizeHookOptions(const std::string& AOptions) {
  // The padding lets words at both ends match; Trim removes it again at the end.
  std::string text = " " + AOptions + " ";
  for (const THookWord& w : kHookWords) {
    const std::string word = w.lower;
    size_t pos = 0;
    // The text is lowered again on each pass; since replacements keep the length, a position in
    // the lowered copy is the same position in the text.
    while ((pos = Lower(text).find(word, pos)) != std::string::npos) {
      text.replace(pos, word.size(), w.table);
      // The closing blank may open the next occurrence.
      pos += word.size() - 1;
    }
  }
  return Trim(text);
}

// Sets a flag for each hook word found in the text and keeps the text itself unchanged; the
// spelling is normalized only when the output is opened.
TOutputOptions TCustomEncoder::OutputOptionsFromText(const std::string& AOptions, const std::string& APresets) {
  TOutputOptions options;
  const std::string text = Lower(" " + AOptions + " ");
  for (const THookWord& w : kHookWords)
    if (text.find(w.lower) != std::string::npos) options.*w.flag = true;
  options.Options = AOptions;
  options.Presets = APresets;
  return options;
}

// Raises while a batch works, naming the refused operation in the message.
void TCustomEncoder::CheckWorking(const char* AOperation) const {
  if (FWorking) throw EMevoltError(Format("Cannot %s while working.", AOperation));
}

// Null both for an index outside the list and for a slot whose task was released; FLastErrMsg
// tells which of the two.
TFFmpegRef TCustomEncoder::TaskOrReleased(int32_t ATaskIndex) {
  if (ATaskIndex < 0 || ATaskIndex >= TasksCount()) {
    FLastErrMsg = Format("The task #%d does not exist.", ATaskIndex);
    return nullptr;
  }
  TFFmpegRef task = FFFmpegList.Items(ATaskIndex);
  if (!task) FLastErrMsg = Format("The task #%d had been released.", ATaskIndex);
  return task;
}

// A task added as a description is complete; AddInput and SetOutput refuse it with a message and
// false.
bool TCustomEncoder::Whole(const TFFmpeg& ATask, int32_t ATaskIndex) {
  if (!ATask.Description()) return true;
  FLastErrMsg = Format("The task #%d was given whole; it takes no other input or output.", ATaskIndex);
  return false;
}

// Clears the task's last message first, so a failure text read afterwards belongs to this step;
// the halt flag and time-outs are copied again on each call, so changes made between calls reach
// the task.
void TCustomEncoder::CopyTaskSettings(TFFmpeg& ATask) {
  ATask.ClearLastErrMsg();
  ATask.SetHaltOnInvalidOption(FHaltOnInvalidOption);
  ATask.SetReadTimeout(ReadTimeout());
  ATask.SetWriteTimeout(WriteTimeout());
}

// The component keeps its intervals in milliseconds and the task takes microseconds: 500 becomes
// 500000.
void TCustomEncoder::ConfigureTask(TFFmpeg& ATask) {
  ATask.SetPreviewInterval(int64_t(FPreviewInterval) * 1000);
  ATask.SetReportInterval(int64_t(FProgressInterval) * 1000);
  // A described task builds its option table when it runs.
  if (!ATask.Description()) {
    ATask.BuildOptionTable();
    RouteOpening(ATask);
  }
  // The relay receives the task as Sender, so the handler can tell the tasks apart.
  ATask.SetOnPreviewBitmap([this](TObject* Sender, TBitmap* ABitmap, int32_t AFrameNumber, int64_t APTS) {
    RelayPreviewBitmap(Sender, ABitmap, AFrameNumber, APTS);
  });
  // Each flag adds its hook: with both preview and preview bitmaps on, the task gets phPreview |
  // phBitmap; with neither, 0.
  ATask.SetPostHooks((FPreview ? TPostHooks(phPreview) : 0u) | (FPreviewBitmap ? TPostHooks(phBitmap) : 0u));
  CopyTaskSettings(ATask);
}

// Must be in place before the first input is opened, since the event fires while each input is
// probed.
void TCustomEncoder::RouteOpening(TFFmpeg& ATask) {
  ATask.SetOnBeforeFindStreamInfo([this](TObject* Sender, AVFormatContext* AContext) {
    RelayBeforeFindStreamInfo(Sender, AContext);
  });
}

// Routes progress and end notices through the component's relays; DoAddTask sets them only once
// the first input is open.
void TCustomEncoder::RouteEvents(TFFmpeg& ATask) {
  ATask.SetOnProgress([this](TObject* Sender, int32_t AFileIndex, int32_t AFrameNumber, int32_t AFPS,
                             float AQuality, float ABitRate, int64_t ACurrentSize, int64_t ACurrentDuration,
                             int64_t ATotalDuration) {
    RelayProgress(Sender, AFileIndex, AFrameNumber, AFPS, AQuality, ABitRate, ACurrentSize, ACurrentDuration,
                  ATotalDuration);
  });
  ATask.SetOnTerminate([this](TObject* Sender) { DoTerminate(Sender); });
}

// Stores a copy of the record at slot AIndex, or clears that slot when none is given, and then
// opens the file. Returns the engine's index of the input, or its negative code.
int TCustomEncoder::OpenTaskInput(TFFmpeg& ATask, const std::string& AFileName, int AIndex,
                                  TInputOptions* AOptions) {
  std::string options, presets;
  if (AOptions) {
    // Fills in the caller's own record, so its copy in the task names the file.
    if (AOptions->FileName.empty()) AOptions->FileName = AFileName;
    ATask.SetInputOptions(AIndex, *AOptions);
    options = AOptions->Options;
    presets = AOptions->Presets;
  } else {
    ATask.ResetInputOptions(AIndex);
  }
  const int ret = ATask.OpenInput(AFileName, options, presets);
  if (ret < 0) return ret;
  // The decoder describes the input the engine opened; it never closes it.
  ATask.GetDecoder(ret)->SetFileHandle(ATask.InputContext(ret));
  return ret;
}

// Raises when the libraries are missing or a batch works, and returns -1 for other failures; a
// refused task is dropped with the shared pointer and leaves nothing in the list.
int32_t TCustomEncoder::DoAddTask(const std::string& AFileName, TInputOptions* AOptions, TStream* AStream,
                                  bool AWithInput) {
  if (!AVLibLoaded()) throw EMevoltError("FFmpeg libraries not loaded.");
  CheckWorking("AddTask");
  auto task = std::make_shared<TFFmpeg>(this);
  try {
    ConfigureTask(*task);
    // Registered before resolving, so the memory name resolves as a served stream.
    if (AStream) task->RegisterStream(AFileName, AStream);
    const TLocalFile input = AWithInput ? FFinalNames.Resolve(AFileName, task->ServesStream(AFileName)) : TLocalFile();
    // No task is passed here: the new task is not in the list yet, so any writer of the file is
    // another task.
    if (!InputOfAnotherTask(nullptr, AFileName, input).empty()) return -1;
    // A task without an input opens nothing and counts as 0 here.
    const int ret = AWithInput ? OpenTaskInput(*task, AFileName, 0, AOptions) : 0;
    if (ret < 0) {
      FLastErrMsg = FailureText(*task, AFileName, ret);
      return ret;
    }
    RouteEvents(*task);
    // The input is claimed only after every step succeeded, so a failed add leaves no claim
    // behind.
    FFinalNames.Add(task.get(), TFinalNames::frInput, input);
    return FFFmpegList.Add(std::move(task));
  } catch (const std::exception& e) {
    FLastErrMsg = e.what();
    return -1;
  }
}

// The new input's slot is the current input count; on failure the record placed there is cleared
// again.
int32_t TCustomEncoder::DoAddInput(int32_t ATaskIndex, const std::string& AFileName, TInputOptions* AOptions,
                                   TStream* AStream) {
  CheckWorking("AddInput");
  TFFmpegRef task = TaskOrReleased(ATaskIndex);
  if (!task || !Whole(*task, ATaskIndex)) return -1;
  const int index = task->InputCount();
  try {
    CopyTaskSettings(*task);
    if (AStream) task->RegisterStream(AFileName, AStream);
    const TLocalFile input = FFinalNames.Resolve(AFileName, task->ServesStream(AFileName));
    // Passing the task makes an input equal to its own output get the message for its own task.
    if (!InputOfAnotherTask(task.get(), AFileName, input).empty()) return -1;
    const int ret = OpenTaskInput(*task, AFileName, index, AOptions);
    if (ret < 0) {
      task->ResetInputOptions(index);
      FLastErrMsg = FailureText(*task, AFileName, ret);
    } else {
      FFinalNames.Add(task.get(), TFinalNames::frInput, input);
    }
    return ret;
  } catch (const std::exception& e) {
    // An exception from the engine also clears the record slot before -1 is returned.
    task->ResetInputOptions(index);
    FLastErrMsg = e.what();
    return -1;
  }
}

// Replaces only the hooks whose flag the record sets; hooks set by an earlier output stay. Each
// relay holds a reference to the component's handler field, so it calls whichever handler is set
// there when the hook fires.
void TCustomEncoder::RouteHooks(TFFmpeg& ATask, const TOutputOptions& AOptions) {
  auto audio = [this](THandler<TEncAudioHookEvent>& AHandler) {
    return [this, &AHandler](TObject* Sender, int64_t APTS, AVFrame* AFrame, int32_t ASize, int32_t ASampleRate,
                             int32_t AChannels, int32_t ASampleFormat) {
      RelayAudioHook(AHandler, Sender, APTS, AFrame, ASize, ASampleRate, AChannels, ASampleFormat);
    };
  };
  auto video = [this](THandler<TEncVideoHookEvent>& AHandler) {
    return [this, &AHandler](TObject* Sender, TBitmap* ABitmap, int32_t AFrameNumber, int64_t APTS, bool& AUpdate,
                             bool& AStopHook) {
      RelayVideoHook(AHandler, Sender, ABitmap, AFrameNumber, APTS, AUpdate, AStopHook);
    };
  };
  auto frame = [this](THandler<TEncFrameHookEvent>& AHandler) {
    return [this, &AHandler](TObject* Sender, AVFrame* APicture, int32_t APixFmt, int32_t AFrameNumber,
                             int32_t AWidth, int32_t AHeight, int64_t APTS) {
      RelayFrameHook(AHandler, Sender, APicture, APixFmt, AFrameNumber, AWidth, AHeight, APTS);
    };
  };
  // Starts from the task's current hooks, so the ones the record does not ask for keep their
  // callbacks.
  TFrameHooks hooks = ATask.FrameHooks();
  if (AOptions.AudioInputHook) hooks.InputAudio = audio(FOnAudioInputHook);
  if (AOptions.AudioOutputHook) hooks.OutputAudio = audio(FOnAudioOutputHook);
  if (AOptions.VideoInputHook) hooks.InputVideo = video(FOnVideoInputHook);
  if (AOptions.VideoOutputHook) hooks.OutputVideo = video(FOnVideoOutputHook);
  if (AOptions.FrameInputHook) hooks.InputFrame = frame(FOnFrameInputHook);
  if (AOptions.FrameOutputHook) hooks.OutputFrame = frame(FOnFrameOutputHook);
  ATask.SetFrameHooks(hooks);
}

// Opens an output of a built task: goal words are read, the record and hooks stored, conflicts and
// the folder checked, the overwrite switch and hook words prepared, the file opened and its
// temporary name planned. Any failure after the record was stored restores the record slot and
// hooks.
int32_t TCustomEncoder::DoSetOutput(int32_t ATaskIndex, const std::string& AFileName, TOutputOptions* AOptions,
                                    TStream* AStream) {
  CheckWorking("SetOutput");
  TFFmpegRef task = TaskOrReleased(ATaskIndex);
  if (!task || !Whole(*task, ATaskIndex)) return -1;
  TFFmpeg& t = *task;
  // The new output's slot is the current output count.
  const int index = t.OutputCount();
  // A failed call leaves the task's hooks as they were.
  const TFrameHooks saved_hooks = t.FrameHooks();
  auto undo = [&] {
    t.ResetOutputOptions(index);
    t.SetFrameHooks(saved_hooks);
  };
  try {
    CopyTaskSettings(t);
    std::string options, presets;
    bool join = false;
    // A size limit or a quality target: its words leave the option text here.
    TOutputGoal goal;
    if (AOptions) {
      if (AOptions->FileName.empty()) AOptions->FileName = AFileName;
      std::string refusal;
      // Refused before the record or hooks change, so nothing needs undoing here.
      if (!GoalOfOutput(*AOptions, goal, options, refusal)) {
        FLastErrMsg = Format("%s: %s", AFileName, refusal);
        return -1;
      }
      t.SetOutputOptions(index, *AOptions);
      RouteHooks(t, *AOptions);
      // Raises for a depth other than 8, 15, 16, 24 or 32; the handler below undoes the record and
      // hooks.
      t.SetVideoHookBitsPixel(AOptions->VideoHookBitsPixel);
      presets = AOptions->Presets;
      join = AOptions->Join;
    } else {
      t.ResetOutputOptions(index);
    }
    // A goal needs a task of one output: index above 0 means a second output, refused when it
    // brings a goal or the task already has one.
    if (index > 0 && (goal.Any() || t.HasGoal())) {
      FLastErrMsg = Format("%s: a size limit or a quality target goes with a task of one output", AFileName);
      undo();
      return -1;
    }
    if (AStream) t.RegisterStream(AFileName, AStream);
    // Checked against the final name before anything runs: another task's
    // file, and a folder that cannot take the file.
    const TLocalFile output = FFinalNames.Resolve(AFileName, t.ServesStream(AFileName));
    if (!OutputOfAnotherTask(&t, AFileName, output).empty()) {
      undo();
      return -1;
    }
    if (const std::string refusal = t.OutputFolderRefusal(AFileName); !refusal.empty()) {
      FLastErrMsg = refusal;
      undo();
      return -1;
    }
    // owNever prepends "-n ", any other setting but owAsOptions "-y ": "-c copy" with owNever
    // becomes "-n -c copy".
    if (AOptions && AOptions->Overwrite != owAsOptions)
      options = (AOptions->Overwrite == owNever ? "-n " : "-y ") + options;
    options = NormalizeHookOptions(options);
    const int ret = t.OpenOutput(AFileName, options, join, presets);
    if (ret < 0) {
      FLastErrMsg = FailureText(t, AFileName, ret);
      undo();
      return ret;
    }
    // Plans at the index the engine returned, which can differ from the slot counted earlier.
    t.PlanOutputFile(ret, AFileName);
    FFinalNames.Add(&t, TFinalNames::frOutput, output);
    // The goal is set only once the output is open, with the option text the engine read.
    if (goal.Any()) t.SetGoal(goal, options);
    return ret;
  } catch (const std::exception& e) {
    // Both texts are kept when the task left a message, separated by CRLF.
    FLastErrMsg = t.LastErrMsg().empty() ? e.what() : t.LastErrMsg() + "\r\n" + e.what();
    undo();
    return -1;
  }
}

// ---- Tasks given whole ----

int32_t TCustomEncoder::AddTaskDescription(const TTaskDescription& ADescription) {
  if (!AVLibLoaded()) throw EMevoltError("FFmpeg libraries not loaded.");
  // Must run under FTerminateLock. An open batch accepts; a batch that was opened and then closed
  // or stopped refuses with a message; work without an opened batch raises through CheckWorking.
  auto accepting = [this] {
    // An open batch takes tasks until it is closed or stopped.
    if (!FWorking || FBatchOpen) return true;
    if (!FOpenedBatch) CheckWorking("AddTask");
    FLastErrMsg = "The batch takes no more tasks: it was closed or stopped.";
    return false;
  };
  {
    // Checked once before the work below and again under the lock before adding, since the batch
    // may close in between.
    std::lock_guard lock(FTerminateLock);
    if (!accepting()) return -1;
  }
  // A size limit or a quality target is read now, so that a wrong one is
  // refused with the task; its words leave the option text when it is built.
  TOutputGoal goal;
  {
    std::string options, refusal;
    // Only whether the goal is valid matters here; the stripped option text is discarded.
    if (!GoalOfOutput(ADescription.Output, goal, options, refusal)) {
      FLastErrMsg = Format("%s: %s", ADescription.Output.FileName, refusal);
      return -1;
    }
  }
  // The builder runs later, on the thread that runs the task.
  auto task = std::make_shared<TFFmpeg>(this, ADescription, [this](TFFmpeg& ATask) { return BuildDescribedTask(ATask); });
  // The option text stays empty until the builder opens the output.
  if (goal.Any()) task->SetGoal(goal, {});
  // For a described task this skips the option table and the opening route; the builder sets both.
  ConfigureTask(*task);
  RouteEvents(*task);
  task->SetCaption(ADescription.Caption);
  std::vector<std::string> inputs;
  for (const TInputOptions& input : ADescription.Inputs) inputs.push_back(input.FileName);
  const std::string& output = ADescription.Output.FileName;
  std::vector<TLocalFile> files;
  // Input and output conflicts are checked before the lock; the resolved files are kept for
  // registration.
  if (!FinalNamesRefusal(task.get(), inputs, output, files).empty()) return -1;
  if (const std::string refusal = task->OutputFolderRefusal(output); !refusal.empty()) {
    FLastErrMsg = refusal;
    return -1;
  }
  // Declared before the lock guard, so the started tasks are released only after the lock is let
  // go.
  std::vector<TFFmpegRef> started;  // let go after the lock
  std::lock_guard lock(FTerminateLock);
  if (!accepting()) return -1;
  const int32_t index = FFFmpegList.Add(task);
  for (size_t i = 0; i < files.size(); i++)
    FFinalNames.Add(task.get(), i + 1 < files.size() ? TFinalNames::frInput : TFinalNames::frOutput, files[i]);
  if (FWorking) {
    // An open batch: the task waits among the others, or starts at once.
    Enqueue(index);
    // Starts waiting tasks while fewer than FThreadCount run: with 2 threads and 1 running, one
    // more starts.
    while (!FPendingTasks.empty() && static_cast<int32_t>(FRunningTasks.size()) < FThreadCount)
      started.push_back(StartNextTask());
  }
  return index;
}

// Checks and claims the given names for a task already in the list, with the same refusals as
// adding a described task.
bool TCustomEncoder::ClaimFinalNames(int32_t ATaskIndex, const std::vector<std::string>& AInputs,
                                     const std::string& AOutput) {
  const TFFmpegRef task = TaskOrReleased(ATaskIndex);
  if (!task) return false;
  std::vector<TLocalFile> files;
  if (!FinalNamesRefusal(task.get(), AInputs, AOutput, files).empty()) return false;
  if (const std::string refusal = task->OutputFolderRefusal(AOutput); !refusal.empty()) {
    FLastErrMsg = refusal;
    return false;
  }
  for (size_t i = 0; i < files.size(); i++)
    FFinalNames.Add(task.get(), i + 1 < files.size() ? TFinalNames::frInput : TFinalNames::frOutput, files[i]);
  return true;
}

// A dry check: no task is passed, so every holder counts as another task and nothing is
// registered.
std::string TCustomEncoder::CheckFinalNames(const std::vector<std::string>& AInputs, const std::string& AOutput) {
  std::vector<TLocalFile> files;
  return FinalNamesRefusal(nullptr, AInputs, AOutput, files);
}

// Builds a described task on the thread that runs it; returns the first failure's message, or
// empty once the output is open.
std::string TCustomEncoder::BuildDescribedTask(TFFmpeg& ATask) {
  const TTaskDescription& description = *ATask.Description();
  ATask.CreateEngine();
  // The messages are those AddTask, AddInput and SetOutput leave.
  bool opening_output = false;
  try {
    ATask.BuildOptionTable();
    RouteOpening(ATask);
    for (size_t i = 0; i < description.Inputs.size(); i++) {
      // A copy, because OpenTaskInput fills in its file name.
      TInputOptions input = description.Inputs[i];
      ATask.ClearLastErrMsg();
      const int ret = OpenTaskInput(ATask, input.FileName, static_cast<int>(i), &input);
      if (ret < 0) return FailureText(ATask, input.FileName, ret);
    }
    opening_output = true;
    TOutputOptions output = description.Output;
    ATask.ClearLastErrMsg();
    // A described task always has one output, at slot 0.
    ATask.SetOutputOptions(0, output);
    RouteHooks(ATask, output);
    ATask.SetVideoHookBitsPixel(output.VideoHookBitsPixel);
    // The folder may have changed since the task was described.
    if (std::string refusal = ATask.OutputFolderRefusal(output.FileName); !refusal.empty()) return refusal;
    // The goal was read when the task was added; its words leave the text.
    TOutputGoal goal;
    std::string options, refusal;
    // Parsed again only to strip the goal words from the option text; the goal itself was set when
    // the task was added.
    if (!GoalOfOutput(output, goal, options, refusal)) return Format("%s: %s", output.FileName, refusal);
    if (output.Overwrite != owAsOptions) options = (output.Overwrite == owNever ? "-n " : "-y ") + options;
    options = NormalizeHookOptions(options);
    const int ret = ATask.OpenOutput(output.FileName, options, output.Join, output.Presets);
    if (ret < 0) return FailureText(ATask, output.FileName, ret);
    ATask.PlanOutputFile(ret, output.FileName);
    // Only a task given a goal when added receives the option text.
    if (ATask.HasGoal()) ATask.SetGoalOptions(options);
    return {};
  } catch (const std::exception& e) {
    const std::string text = ATask.LastErrMsg();
    // While inputs open, only the exception's text is returned; once opening the output, the
    // task's message is put before it.
    return !opening_output || text.empty() ? e.what() : text + "\r\n" + e.what();
  }
}

// ---- The public forms ----

int32_t TCustomEncoder::AddTask(const std::string& AFileName, TInputOptions* AOptions) {
  return DoAddTask(AFileName, AOptions, nullptr);
}

int32_t TCustomEncoder::AddTask(const std::string& AFileName, const std::string& AOptions,
                                const std::string& APresets) {
  // The record names the file, so OpenTaskInput leaves it as given.
  TInputOptions options{.FileName = AFileName, .Options = AOptions, .Presets = APresets};
  return DoAddTask(AFileName, &options, nullptr);
}

// The stream is served under the memory name built from it and APrivateData.
int32_t TCustomEncoder::AddTask(TStream* AStream, const std::string& APrivateData, TInputOptions* AOptions) {
  return DoAddTask(MemoryFileName(AStream, APrivateData), AOptions, AStream);
}

int32_t TCustomEncoder::AddTask(TStream* AStream, const std::string& APrivateData, const std::string& AOptions,
                                const std::string& APresets) {
  const std::string name = MemoryFileName(AStream, APrivateData);
  TInputOptions options{.FileName = name, .Options = AOptions, .Presets = APresets};
  return DoAddTask(name, &options, AStream);
}

// The task starts with no input; inputs are added afterwards.
int32_t TCustomEncoder::AddTaskWithoutInput() { return DoAddTask(std::string(), nullptr, nullptr, false); }

int32_t TCustomEncoder::AddInput(int32_t ATaskIndex, const std::string& AFileName, TInputOptions* AOptions) {
  return DoAddInput(ATaskIndex, AFileName, AOptions, nullptr);
}

int32_t TCustomEncoder::AddInput(int32_t ATaskIndex, const std::string& AFileName, const std::string& AOptions,
                                 const std::string& APresets) {
  TInputOptions options{.FileName = AFileName, .Options = AOptions, .Presets = APresets};
  return DoAddInput(ATaskIndex, AFileName, &options, nullptr);
}

int32_t TCustomEncoder::AddInput(int32_t ATaskIndex, TStream* AStream, const std::string& APrivateData,
                                 TInputOptions* AOptions) {
  return DoAddInput(ATaskIndex, MemoryFileName(AStream, APrivateData), AOptions, AStream);
}

int32_t TCustomEncoder::AddInput(int32_t ATaskIndex, TStream* AStream, const std::string& APrivateData,
                                 const std::string& AOptions, const std::string& APresets) {
  const std::string name = MemoryFileName(AStream, APrivateData);
  TInputOptions options{.FileName = name, .Options = AOptions, .Presets = APresets};
  return DoAddInput(ATaskIndex, name, &options, AStream);
}

int32_t TCustomEncoder::SetOutput(int32_t ATaskIndex, const std::string& AFileName, TOutputOptions* AOptions) {
  return DoSetOutput(ATaskIndex, AFileName, AOptions, nullptr);
}

int32_t TCustomEncoder::SetOutput(int32_t ATaskIndex, const std::string& AFileName, const std::string& AOptions,
                                  const std::string& APresets) {
  // The hook flags come from the words in the option text.
  TOutputOptions options = OutputOptionsFromText(AOptions, APresets);
  options.FileName = AFileName;
  return DoSetOutput(ATaskIndex, AFileName, &options, nullptr);
}

int32_t TCustomEncoder::SetOutput(int32_t ATaskIndex, TStream* AStream, const std::string& APrivateData,
                                  TOutputOptions* AOptions) {
  return DoSetOutput(ATaskIndex, MemoryFileName(AStream, APrivateData), AOptions, AStream);
}

int32_t TCustomEncoder::SetOutput(int32_t ATaskIndex, TStream* AStream, const std::string& APrivateData,
                                  const std::string& AOptions, const std::string& APresets) {
  TOutputOptions options = OutputOptionsFromText(AOptions, APresets);
  // The record and the call both carry the memory name, so the stream is registered under the name
  // that is opened.
  options.FileName = MemoryFileName(AStream, APrivateData);
  return DoSetOutput(ATaskIndex, options.FileName, &options, AStream);
}

// Adds a trial task with the input and output, then removes it; returns the first failure's
// message, or empty when both opened.
std::string TCustomEncoder::CheckAsOneTask(TInputOptions AInput, TOutputOptions AOutput) {
  const int32_t index = DoAddTask(AInput.FileName, &AInput, nullptr);
  if (index < 0) return FLastErrMsg;
  std::string message;
  if (DoSetOutput(index, AOutput.FileName, &AOutput, nullptr) < 0) message = FLastErrMsg;
  // The trial task is removed whether or not the output opened.
  RemoveTask(index);
  return message;
}

// ---- Tasks before the batch ----

bool TCustomEncoder::InitTask(int32_t ATaskIndex) {
  // Null for an index out of range or a released task, with no message.
  TFFmpegRef task = FFFmpegList.Items(ATaskIndex);
  if (!task) return false;
  // A goal's passes open encoders of their own when the task runs: the
  // task's own never open, nor write a header, early.
  if (task->HasGoal()) {
    FLastErrMsg = Format("%s: a task with a size limit or a quality target opens its encoders when it runs",
                         task->OutputFileName(0));
    return false;
  }
  try {
    if (task->InitTranscodeOnce()) return true;
    FLastErrMsg = task->LastErrMsg();
    // A described task has no engine before it runs, which explains the failure when the task gave
    // no message.
    if (FLastErrMsg.empty() && task->Description())
      FLastErrMsg = Format("The task #%d is built only while it runs.", ATaskIndex);
  } catch (const std::exception& e) {
    FLastErrMsg = e.what();
  }
  return false;
}

bool TCustomEncoder::SendFilterCommand(int32_t ATaskIndex, const std::string& ATarget, const std::string& ACmd,
                                       const std::string& AArg, int AFlags) {
  if (!InitTask(ATaskIndex)) return false;
  // InitTask succeeded, so the task at this index exists.
  return FFFmpegList.Items(ATaskIndex)->SendFilterCommand(ATarget, ACmd, AArg, AFlags);
}

bool TCustomEncoder::QueueFilterCommand(int32_t ATaskIndex, const std::string& ATarget, const std::string& ACmd,
                                        const std::string& AArg, int AFlags, double APts) {
  if (!InitTask(ATaskIndex)) return false;
  return FFFmpegList.Items(ATaskIndex)->QueueFilterCommand(ATarget, ACmd, AArg, APts, AFlags);
}

void TCustomEncoder::ClearTasks() {
  // Allowed during work only once the batch was terminated.
  if (FWorking && !FTerminated) throw EMevoltError(Format("Cannot %s while working.", "ClearTasks"));
  {
    std::lock_guard lock(FTerminateLock);
    // A new batch number keeps notice threads of the old batch away from the new list.
    FBatchNumber++;
    FCompleteTasks = 0;
    FPendingTasks.clear();
    FRunningTasks.clear();
    FThreadCount = 0;
    FBatchOpen = false;
    FOpenedBatch = false;
    FThreadMode = false;
    FTerminated = false;
    FWorking = false;
    FPaused = false;
  }
  // Notice threads still finishing (a handler may be clearing the list from
  // inside its notice) are joined later; the batch number keeps them off the
  // new list.
  ReapNoticeThreads(false);
  // The list and the claims are cleared after the lock is let go.
  FFFmpegList.Clear();
  FFinalNames.Clear();
  FLastErrMsg.clear();
}

void TCustomEncoder::Exchange(int32_t ATaskIndex1, int32_t ATaskIndex2) {
  CheckWorking("Exchange");
  FFFmpegList.Exchange(ATaskIndex1, ATaskIndex2);
}

void TCustomEncoder::RemoveTask(int32_t ATaskIndex) {
  CheckWorking("RemoveTask");
  // The claims go first, while the list still gives the task for this index.
  FFinalNames.Remove(FFFmpegList.Get(ATaskIndex));
  FFFmpegList.Delete(ATaskIndex);
}

}  // namespace mevolt
