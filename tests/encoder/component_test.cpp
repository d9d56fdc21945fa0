// The component's properties, building tasks and the checks that guard the
// task list while a batch works.
#include "encoder/encoder_support.h"
#include "support/engine_test_access.h"

namespace mevolt::test {
namespace {

TEST_F(EncoderTest, NewComponentHasTheDocumentedDefaults) {
  TZADidaror enc;
  EXPECT_FALSE(enc.Preview());
  EXPECT_FALSE(enc.PreviewBitmap());
  // The intervals are kept in milliseconds: a task reads the 100 and 500 here back multiplied by
  // 1000, as 100000 and 500000 microseconds.
  EXPECT_EQ(enc.PreviewInterval(), 100);
  EXPECT_EQ(enc.ProgressInterval(), 500);
  EXPECT_EQ(enc.ThreadPriority(), tpNormal);
  EXPECT_TRUE(enc.TriggerEventInMainThread());
  // The timeouts reach the tasks unchanged, with no thousandfold conversion: 1234 set on the
  // component reads 1234 on a task.
  EXPECT_EQ(enc.ReadTimeout(), 30000);
  EXPECT_EQ(enc.WriteTimeout(), 30000);
  EXPECT_FALSE(enc.AutoReleaseTask());
  EXPECT_TRUE(enc.HaltOnInvalidOption());
  EXPECT_EQ(enc.UserData(), nullptr);
  EXPECT_TRUE(enc.LastErrMsg().empty());
  EXPECT_EQ(enc.TasksCount(), 0);
  EXPECT_FALSE(enc.Working());
  EXPECT_FALSE(enc.Paused());
  EXPECT_FALSE(enc.Terminated());
  // This holds because the fixture's SetUp requires the libraries before any test body runs.
  EXPECT_TRUE(enc.AVLibLoaded());
}

TEST_F(EncoderTest, IntervalsBelowTenReadTenAndReachExistingTasksInMicroseconds) {
  TZADidaror enc;
  const int32_t t = enc.AddTask(TEncoderFixtures::Get().Mp4(1));
  ASSERT_GE(t, 0) << enc.LastErrMsg();
  // A task added while the defaults hold gets them converted: 500 ms becomes 500000 and 100 ms
  // becomes 100000.
  EXPECT_EQ(enc.Tasks(t)->ReportInterval(), 500000);
  EXPECT_EQ(enc.Tasks(t)->PreviewInterval(), 100000);

  // Both 5 and -3 are below ten, so each setter stores 10. The task that already exists then reads
  // 10 × 1000 = 10000, so the setters push the change into tasks already in the list.
  enc.SetProgressInterval(5);
  enc.SetPreviewInterval(-3);
  EXPECT_EQ(enc.ProgressInterval(), 10);
  EXPECT_EQ(enc.PreviewInterval(), 10);
  EXPECT_EQ(enc.Tasks(t)->ReportInterval(), 10000);
  EXPECT_EQ(enc.Tasks(t)->PreviewInterval(), 10000);

  enc.SetProgressInterval(250);
  // Unlike the intervals, the timeouts are handed to the task as given.
  enc.SetReadTimeout(1234);
  enc.SetWriteTimeout(4321);
  EXPECT_EQ(enc.Tasks(t)->ReportInterval(), 250000);
  EXPECT_EQ(enc.Tasks(t)->ReadTimeout(), 1234);
  EXPECT_EQ(enc.Tasks(t)->WriteTimeout(), 4321);
  // A new task gets the same values.
  const int32_t u = enc.AddTask(TEncoderFixtures::Get().Mp4(1));
  ASSERT_GE(u, 0) << enc.LastErrMsg();
  // The new task reads 250 ms as 250000, and it gets the clamped preview interval of 10 ms as
  // 10000.
  EXPECT_EQ(enc.Tasks(u)->ReportInterval(), 250000);
  EXPECT_EQ(enc.Tasks(u)->PreviewInterval(), 10000);
  EXPECT_EQ(enc.Tasks(u)->ReadTimeout(), 1234);
}

TEST_F(EncoderTest, PreviewSwitchesReachEveryTask) {
  TZADidaror enc;
  const int32_t t = enc.AddTask(TEncoderFixtures::Get().Mp4(1));
  ASSERT_GE(t, 0) << enc.LastErrMsg();
  // A task starts with no post hooks while both preview switches are off.
  EXPECT_EQ(enc.Tasks(t)->PostHooks(), 0u);
  enc.SetPreviewBitmap(true);
  enc.SetPreview(true);
  // With both switches on, the task carries both bits. Turning Preview off then removes only
  // phPreview and leaves phBitmap.
  EXPECT_EQ(enc.Tasks(t)->PostHooks(), TPostHooks(phPreview | phBitmap));
  enc.SetPreview(false);
  EXPECT_EQ(enc.Tasks(t)->PostHooks(), TPostHooks(phBitmap));
  // The task's engine is reached through the test access helper. This checks that the hook change
  // was flagged on the engine, not only stored in the mask.
  EXPECT_TRUE(TCustomFFmpegTestAccess::PostHooksChanged(TCustomFFmpegTestAccess::Engine(*enc.Tasks(t))));
}

TEST_F(EncoderTest, AddTaskKeepsACopyOfTheRecordAndDescribesTheInput) {
  TZADidaror enc;
  TInputOptions options;
  options.Options = "-ss 0.2";
  options.Tag = 7;
  const std::string input = TEncoderFixtures::Get().Mp4(1);
  // AddTask takes the record by pointer and fills its empty FileName with the input path. The task
  // keeps its own record, read back through InputOptions(0).
  const int32_t t = enc.AddTask(input, &options);
  ASSERT_EQ(t, 0) << enc.LastErrMsg();
  EXPECT_EQ(options.FileName, input) << "an empty file name is filled in";
  const TInputOptions* copy = enc.Tasks(t)->InputOptions(0);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->Options, "-ss 0.2");
  EXPECT_EQ(copy->Tag, 7);
  EXPECT_EQ(enc.Tasks(t)->InputCount(), 1);
  // The decoder of input 0 sees two streams, the H.264 video and the AAC audio of the fixture
  // file.
  EXPECT_EQ(enc.Tasks(t)->GetDecoder(0)->StreamCount(), 2);
  // GetTaskIndex maps a task's pointer back to its position in the list, here 0.
  EXPECT_EQ(enc.GetTaskIndex(enc.Tasks(t)), t);

  // AddInput returns the new input's index within the task, 1 for the second input, and keeps that
  // input's own option text.
  EXPECT_EQ(enc.AddInput(t, input, "-itsoffset 1"), 1) << enc.LastErrMsg();
  EXPECT_EQ(enc.Tasks(t)->InputCount(), 2);
  EXPECT_EQ(enc.Tasks(t)->InputOptions(1)->Options, "-itsoffset 1");
}

TEST_F(EncoderTest, FailedCallsReturnNegativeWithTheReason) {
  TZADidaror enc;
  const std::string missing = dir.file("missing.mp4");
  // A missing first input gives a negative index, and the file's name appears in LastErrMsg.
  EXPECT_LT(enc.AddTask(missing), 0);
  EXPECT_NE(enc.LastErrMsg().find("missing.mp4"), std::string::npos) << enc.LastErrMsg();
  EXPECT_EQ(enc.TasksCount(), 0) << "a task whose first input failed is discarded";

  const int32_t t = enc.AddTask(TEncoderFixtures::Get().Mp4(1));
  ASSERT_GE(t, 0);
  EXPECT_LT(enc.AddInput(t, missing), 0);
  EXPECT_EQ(enc.Tasks(t)->InputCount(), 1) << "a failed AddInput leaves the task as it was";

  // A failed output leaves neither its hooks nor its record behind.
  EXPECT_LT(enc.SetOutput(t, dir.file("out.mkv"), "-c copy -AudioInputHook -no_such_option 1"), 0);
  // The text holds a hook word and an unknown option. The refusal names the unknown option, and
  // the audio hook that the word would have turned on stays off.
  EXPECT_NE(enc.LastErrMsg().find("no_such_option"), std::string::npos) << enc.LastErrMsg();
  EXPECT_FALSE(enc.Tasks(t)->FrameHooks().InputAudio);
  // Output slot 0 is still there, but its FileName is empty: no record of the failed output was
  // kept.
  EXPECT_TRUE(enc.Tasks(t)->OutputOptions(0)->FileName.empty());

  // Index 5 lies past the only task, so the call fails with the task's number in the message.
  EXPECT_LT(enc.AddInput(5, missing), 0);
  EXPECT_EQ(enc.LastErrMsg(), "The task #5 does not exist.");
}

TEST_F(EncoderTest, HookWordsOfAnOutputTextAreWrittenAsTheOptionTableWritesThem) {
  struct TCase {
    const char* text;
    const char* normalized;
  };
  // Each case pairs a text with its normalized form. Hook words and -join take the table's letter
  // case, and outer blanks are trimmed while inner spacing stays. Words that only contain join
  // (-joined, or join without a dash) stay as written, and the empty text stays empty.
  const TCase cases[] = {
      {"-c copy -VIDEOINPUTHOOK -join", "-c copy -VideoInputHook -Join"},
      {"-audioinputhook -AudioOutputHook", "-AudioInputHook -AudioOutputHook"},
      {"-join -join", "-Join -Join"},
      {"  -frameinputhook   -FRAMEOUTPUTHOOK -videooutputhook ", "-FrameInputHook   -FrameOutputHook -VideoOutputHook"},
      {"-joined -vf join", "-joined -vf join"},
      {"", ""},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(TCustomEncoder::NormalizeHookOptions(c.text), c.normalized) << c.text;

  // OutputOptionsFromText sets a flag for each hook word in any letter case. It keeps the text
  // itself, unnormalized, in Options and the second argument in Presets.
  const TOutputOptions o = TCustomEncoder::OutputOptionsFromText("-c copy -VIDEOINPUTHOOK -join", "k=v");
  EXPECT_TRUE(o.VideoInputHook);
  EXPECT_TRUE(o.Join);
  EXPECT_FALSE(o.AudioInputHook || o.AudioOutputHook || o.VideoOutputHook || o.FrameInputHook || o.FrameOutputHook);
  EXPECT_EQ(o.Options, "-c copy -VIDEOINPUTHOOK -join") << "the text itself is kept";
  EXPECT_EQ(o.Presets, "k=v");
  // VideoHookBitsPixel is 32 when the text does not set it.
  EXPECT_EQ(o.VideoHookBitsPixel, 32);
}

TEST_F(EncoderTest, TextFormOfSetOutputSetsTheHookFlagsAndTheOptionLayerAcceptsThem) {
  TZADidaror enc;
  const int32_t t = enc.AddTask(TEncoderFixtures::Get().Mp4(1));
  ASSERT_GE(t, 0);
  // Written in another letter case, the words would be unknown options and
  // the opening would fail (invalid options halt it).
  ASSERT_GE(enc.SetOutput(t, dir.file("out.mkv"), "-c:a copy -FRAMEINPUTHOOK -vn -join"), 0) << enc.LastErrMsg();
  const TOutputOptions* o = enc.Tasks(t)->OutputOptions(0);
  ASSERT_NE(o, nullptr);
  // SetOutput's text form sets the same flags that OutputOptionsFromText reads from the text.
  EXPECT_TRUE(o->FrameInputHook);
  EXPECT_TRUE(o->Join);
  EXPECT_EQ(o->FileName, dir.file("out.mkv"));
  // -FRAMEINPUTHOOK turns on the task's InputFrame hook. OutputFrame stays off because no frame
  // output hook was given.
  EXPECT_TRUE(enc.Tasks(t)->FrameHooks().InputFrame) << "the hook is routed to the component";
  EXPECT_FALSE(enc.Tasks(t)->FrameHooks().OutputFrame);
}

TEST_F(EncoderTest, TaskListChangesKeepIndexesInStep) {
  TZADidaror enc;
  const std::string input = TEncoderFixtures::Get().Mp4(1);
  ASSERT_EQ(enc.AddTask(input), 0);
  ASSERT_EQ(enc.AddTask(input), 1);
  ASSERT_EQ(enc.AddTask(input), 2);
  TFFmpeg* first = enc.Tasks(0);
  TFFmpeg* last = enc.Tasks(2);
  // Exchange swaps two slots, so the last task now sits at 0 and the first at 2.
  enc.Exchange(0, 2);
  EXPECT_EQ(enc.Tasks(0), last);
  EXPECT_EQ(enc.GetTaskIndex(first), 2);
  // Removing the middle task shifts the later tasks down by one. The first task, at 2 after the
  // swap, moves to 1.
  enc.RemoveTask(1);
  EXPECT_EQ(enc.TasksCount(), 2);
  EXPECT_EQ(enc.GetTaskIndex(first), 1);
  // A pointer that is not in the list, here nullptr, gives -1.
  EXPECT_EQ(enc.GetTaskIndex(nullptr), -1);
  enc.ClearTasks();
  EXPECT_EQ(enc.TasksCount(), 0);
}

TEST_F(EncoderTest, BuildingCallsRaiseWhileWorkingAndClearTasksSucceedsAfterTheEnd) {
  TZADidaror enc;
  TEventRecorder events(enc);
  const std::string input = TEncoderFixtures::Get().Mp4(3);
  // The -re option makes the input read at its own pace. The three-second copy is therefore still
  // running while the calls below are tried.
  AddCopyTask(enc, input, "out.mkv", "-re");
  // Start(1) runs the batch with one thread and returns while the batch works.
  enc.Start(1);
  EXPECT_TRUE(enc.Working());

  struct TCase {
    const char* message;
    std::function<void()> call;
  };
  // Every building call, and a second Start, must throw EMevoltError with exactly this message. A
  // call that returns normally counts as a failure.
  const TCase cases[] = {
      {"Cannot AddTask while working.", [&] { enc.AddTask(input); }},
      {"Cannot AddInput while working.", [&] { enc.AddInput(0, input); }},
      {"Cannot SetOutput while working.", [&] { enc.SetOutput(0, dir.file("x.mkv")); }},
      {"Cannot Exchange while working.", [&] { enc.Exchange(0, 0); }},
      {"Cannot RemoveTask while working.", [&] { enc.RemoveTask(0); }},
      {"Cannot StartTask while working.", [&] { enc.Start(1); }},
      {"Cannot ClearTasks while working.", [&] { enc.ClearTasks(); }},
  };
  for (const TCase& c : cases) {
    try {
      c.call();
      ADD_FAILURE() << "no error for " << c.message;
    } catch (const EMevoltError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }

  // The batch-end notice is delivered on the main thread, so the test serves that queue while it
  // waits.
  enc.Stop(true);
  ASSERT_TRUE(events.WaitForBatchEnd());
  EXPECT_TRUE(enc.Terminated());
  // After the end, Working stays true and Terminated is set. ClearTasks resets both and empties
  // the list.
  EXPECT_TRUE(enc.Working()) << "a batch works until it is cleared";
  enc.ClearTasks();
  EXPECT_FALSE(enc.Working());
  EXPECT_FALSE(enc.Terminated());
  EXPECT_EQ(enc.TasksCount(), 0);
  EXPECT_GE(enc.AddTask(input), 0) << "a new batch can be built";
}

TEST_F(EncoderTest, AddInputOnASlotEmptiedByAutoReleaseSaysTheTaskWasReleased) {
  TZADidaror enc;
  // With AutoReleaseTask on, a task that ends is freed and its slot becomes null, while the list
  // keeps its length.
  enc.SetAutoReleaseTask(true);
  TEventRecorder events(enc);
  AddCopyTask(enc, TEncoderFixtures::Get().Mp4(1), "out.mkv");
  AddCopyTask(enc, TEncoderFixtures::Get().Mp4(1), "other.mkv");
  // Run outside a batch: the application drives the task itself.
  enc.Tasks(0)->StartConvert(true);
  // The ending is delivered through the main-thread queue. The wait serves that queue until slot 0
  // is null, for at most 30 seconds.
  ASSERT_TRUE(WaitInMainThread([&] { return enc.Tasks(0) == nullptr; }, 30s));
  EXPECT_EQ(enc.TasksCount(), 2) << "the slot stays in place";
  EXPECT_NE(enc.Tasks(1), nullptr);
  ASSERT_TRUE(events.Notice(0).has_value());
  // The terminate notice for task 0 still arrives and reports a finished run; its ExceptionMsg is
  // printed on failure.
  EXPECT_TRUE(events.Notice(0)->Finished) << events.Notice(0)->ExceptionMsg;

  // On a released slot, the building calls return -1 with a message unlike the one for an index
  // that does not exist. InitTask returns false.
  EXPECT_EQ(enc.AddInput(0, TEncoderFixtures::Get().Mp4(1)), -1);
  EXPECT_EQ(enc.LastErrMsg(), "The task #0 had been released.");
  EXPECT_EQ(enc.SetOutput(0, dir.file("again.mkv")), -1);
  EXPECT_EQ(enc.LastErrMsg(), "The task #0 had been released.");
  EXPECT_FALSE(enc.InitTask(0));
}

}  // namespace
}  // namespace mevolt::test
