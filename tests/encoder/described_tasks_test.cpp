// Tasks given whole (AddTaskDescription): kept as their description until
// they run, ending with the messages the immediate calls give, checked
// against the other tasks' names with the same messages, and run by a batch
// that takes more tasks while it works.
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "encoder/encoder_support.h"

namespace mevolt::test {
namespace {

namespace fs = std::filesystem;

// A copy of AInput into AOutput, as a description.
TTaskDescription CopyTask(const std::string& AInput, const std::string& AOutput,
                          const std::string& AInputOptions = std::string(),
                          const std::string& AOutputOptions = "-c copy") {
  TTaskDescription description;
  description.Inputs.push_back(TInputOptions{.FileName = AInput, .Options = AInputOptions});
  // The output record is parsed from the text so that hook words become flags, and only then is
  // its file name set. The input record holds just the name and the option text.
  description.Output = TCustomEncoder::OutputOptionsFromText(AOutputOptions, std::string());
  description.Output.FileName = AOutput;
  return description;
}

// The message the immediate calls leave for the same task: AddTask, then SetOutput.
std::string ImmediateRefusal(const TTaskDescription& ADescription) {
  // A separate component builds the task at once. Its message is the reference that the described
  // task's ending must match, and "(accepted)" marks a task that both calls took.
  TZADidaror enc;
  TInputOptions input = ADescription.Inputs[0];
  // Local copies are needed because AddTask and SetOutput take non-const pointers and may fill
  // fields in.
  const int32_t index = enc.AddTask(input.FileName, &input);
  if (index < 0) return enc.LastErrMsg();
  TOutputOptions output = ADescription.Output;
  if (enc.SetOutput(index, output.FileName, &output) < 0) return enc.LastErrMsg();
  return "(accepted)";
}

std::string Slurp(const std::string& APath) {
  std::ifstream in(APath, std::ios::binary);
  // Reads the whole file as bytes, so its contents can be compared with the text that was written.
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(EncoderTest, ADescribedTaskOpensItsFilesOnlyWhenItRunsAndKeepsItsOutcome) {
  // The input does not exist yet: a task built at once would be refused.
  const std::string input = dir.file("later.mp4");
  const std::string output = dir.file("out.mkv");
  TZADidaror enc;
  TEventRecorder events(enc);
  // The task is accepted although its input does not exist yet. Nothing is opened and no output is
  // made until the task runs.
  const int32_t index = enc.AddTaskDescription(CopyTask(input, output));
  ASSERT_EQ(index, 0) << enc.LastErrMsg();
  EXPECT_EQ(enc.Tasks(index)->InputContext(0), nullptr);
  EXPECT_FALSE(Exists(output));
  // The input appears after the task was added and before Start, which is when the files are
  // opened.
  fs::copy_file(TEncoderFixtures::Get().Mp4(2), input);

  enc.Start(1);
  ASSERT_TRUE(events.WaitForBatchEnd());
  const std::optional<TTerminateInfo> ending = events.Notice(index);
  ASSERT_TRUE(ending);
  EXPECT_TRUE(ending->Finished) << ending->ExceptionMsg;
  EXPECT_TRUE(ending->Started);
  // The copy lasts about as long as the two-second fixture, within 0.1 seconds.
  EXPECT_NEAR(ProbeFile(output).duration, 2.0, 0.1);
  // The engine went with the run; what its end told stays with the task.
  const TFFmpeg& task = *enc.Tasks(index);
  // After the run, the input context is null again, yet Finished and Terminated still report the
  // outcome.
  EXPECT_EQ(task.InputContext(0), nullptr);
  EXPECT_TRUE(task.Finished());
  EXPECT_TRUE(task.Terminated());
  EXPECT_GE(task.Suspended(), 0);
  // TaskText quotes the input and the output and joins them with "into".
  EXPECT_EQ(task.TaskText(), "\"" + input + "\" into \"" + output + "\"");
  // The folder holds exactly these two names, so no temporary file was left behind.
  EXPECT_EQ(FolderNames(dir.path().string()), (std::vector<std::string>{"later.mp4", "out.mkv"}));
}

TEST_F(EncoderTest, ADescribedTaskThatCannotBeBuiltEndsWithTheMessageTheImmediateCallsGive) {
  const std::string& input = TEncoderFixtures::Get().Mp4(1);
  const std::string kept = dir.file("kept.mkv");
  std::ofstream(kept) << "an older file";
  fs::copy_file(input, dir.file("own.mkv"));
  struct TCase {
    const char* what;
    TTaskDescription task;
    const char* message;  // a part of it
  };
  TTaskDescription never = CopyTask(input, kept);
  never.Output.Overwrite = owNever;
  // The cases fail in different ways. They cover a missing input and an unknown encoder. They also
  // cover a thread count whose refusal mentions 1024, and an existing output with overwrite set to
  // never. The last names its own input through "./".
  const TCase cases[] = {
      {"no such input", CopyTask(dir.file("missing.mp4"), dir.file("a.mkv")), "No such file or directory"},
      {"an unknown encoder", CopyTask(input, dir.file("b.mkv"), "", "-c:v no_such_encoder"), "no_such_encoder"},
      {"an option the engine refuses", CopyTask(input, dir.file("c.mkv"), "", "-threads 100000"), "1024"},
      {"an output that exists, -n", never, "already exists"},
      {"its own input as output", CopyTask(dir.file("own.mkv"), dir.file("./own.mkv")), "same file as input #0"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    // The expected message comes from building the same task at once on a separate component.
    const std::string expected = ImmediateRefusal(c.task);
    EXPECT_NE(expected.find(c.message), std::string::npos) << expected;
    TZADidaror enc;
    TEventRecorder events(enc);
    ASSERT_EQ(enc.AddTaskDescription(c.task), 0) << enc.LastErrMsg();
    enc.Start(1);
    ASSERT_TRUE(events.WaitForBatchEnd());
    const std::optional<TTerminateInfo> ending = events.Notice(0);
    ASSERT_TRUE(ending);
    // A task refused while it is built ends with Exception set. It is neither Finished nor
    // Started, and its message equals the immediate one exactly.
    EXPECT_FALSE(ending->Finished);
    EXPECT_TRUE(ending->Exception);
    EXPECT_FALSE(ending->Started);
    EXPECT_EQ(ending->ExceptionMsg, expected);
  }
  // Nothing was written: no output, no temporary file, the older file whole.
  EXPECT_EQ(FolderNames(dir.path().string()), (std::vector<std::string>{"kept.mkv", "own.mkv"}));
  // The owNever case left the existing file's contents as they were.
  EXPECT_EQ(Slurp(kept), "an older file");
}

TEST_F(EncoderTest, NamesOfDescribedTasksAreCheckedWithTheSameMessagesAndTheLaterTaskIsRefused) {
  const std::string& input = TEncoderFixtures::Get().Mp4(1);
  const std::string first_output = dir.file("out.mkv");
  fs::create_directory(dir.file("sub"));
  fs::create_symlink(input, dir.file("link.mp4"));
  // Another name of the first task's input, and of an output that exists.
  fs::copy_file(input, dir.file("mine.mp4"));
  // Here hard.mkv shares its file with mine.mp4, and old-link.mp4 shares its file with old.mkv.
  // The checks must therefore compare files, not the names written.
  fs::create_hard_link(dir.file("mine.mp4"), dir.file("hard.mkv"));
  std::ofstream(dir.file("old.mkv")) << "older";
  fs::create_hard_link(dir.file("old.mkv"), dir.file("old-link.mp4"));
  struct TCase {
    const char* what;
    TTaskDescription first, second;
    const char* message;  // a part of it
  };
  // In each pair, the second task clashes with the first through another spelling of a path. The
  // spellings are a "file:" prefix with ./sub/.., a symbolic link, and hard links. The messages
  // number tasks from 1.
  const TCase cases[] = {
      {"one output in two spellings", CopyTask(input, first_output),
       CopyTask(input, "file:" + dir.file("./sub/../out.mkv")), "is already the output of task 1"},
      {"an output that is a link to the other task's input", CopyTask(input, first_output),
       CopyTask(input, dir.file("link.mp4")), "is already the input of task 1"},
      {"an output that is a hard link of the other task's input", CopyTask(dir.file("mine.mp4"), first_output),
       CopyTask(input, dir.file("hard.mkv")), "is already the input of task 1"},
      {"an input that the other task writes", CopyTask(input, first_output),
       CopyTask(dir.file("sub/../out.mkv"), dir.file("two.mkv")), "is the output of task 1"},
      {"an input that is a hard link of the other task's existing output", CopyTask(input, dir.file("old.mkv")),
       CopyTask(dir.file("old-link.mp4"), dir.file("two.mkv")), "is the output of task 1"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    // The same two tasks built at once.
    TZADidaror immediate;
    // The immediate component builds both tasks, and the second one's failing call leaves its
    // message in LastErrMsg.
    for (const TTaskDescription* task : {&c.first, &c.second}) {
      TInputOptions in = task->Inputs[0];
      TOutputOptions out = task->Output;
      const int32_t index = immediate.AddTask(in.FileName, &in);
      // SetOutput is skipped when AddTask already failed, so LastErrMsg keeps that first refusal.
      if (index >= 0) immediate.SetOutput(index, out.FileName, &out);
    }
    const std::string expected = immediate.LastErrMsg();
    EXPECT_NE(expected.find(c.message), std::string::npos) << expected;

    TZADidaror enc;
    TEventRecorder events(enc);
    ASSERT_EQ(enc.AddTaskDescription(c.first), 0) << enc.LastErrMsg();
    // The described form refuses the second task at once, with the same message, and keeps it out
    // of the list.
    EXPECT_LT(enc.AddTaskDescription(c.second), 0);
    EXPECT_EQ(enc.LastErrMsg(), expected);
    EXPECT_EQ(enc.TasksCount(), 1);
    // The earlier task runs as if alone.
    enc.Start(1);
    ASSERT_TRUE(events.WaitForBatchEnd());
    ASSERT_TRUE(events.Notice(0));
    EXPECT_TRUE(events.Notice(0)->Finished) << events.Notice(0)->ExceptionMsg;
    // The first task's output is removed so that each case starts without it.
    fs::remove(c.first.Output.FileName);
  }
  // The last case used old.mkv as the first task's output, and the loop removed it, so it is
  // written again.
  std::ofstream(dir.file("old.mkv")) << "older";
}

TEST_F(EncoderTest, ANameClaimedForATaskIsCheckedLikeItsOwnFiles) {
  const std::string& input = TEncoderFixtures::Get().Mp4(1);
  TZADidaror enc;
  ASSERT_EQ(enc.AddTaskDescription(CopyTask(input, dir.file("part.mkv"))), 0) << enc.LastErrMsg();
  // The task stands for a file its own output is a part of.
  ASSERT_TRUE(enc.ClaimFinalNames(0, {input}, dir.file("whole.mkv"))) << enc.LastErrMsg();
  EXPECT_LT(enc.AddTaskDescription(CopyTask(input, dir.file("whole.mkv"))), 0);
  EXPECT_NE(enc.LastErrMsg().find("\"" + dir.file("whole.mkv") + "\" is already the output of task 1"),
            std::string::npos)
      << enc.LastErrMsg();
  // A claim that clashes is refused and holds nothing.
  ASSERT_EQ(enc.AddTaskDescription(CopyTask(input, dir.file("other.mkv"))), 1) << enc.LastErrMsg();
  // A claim on task 0's final name fails for task 1 with the same wording, and the claim holds
  // nothing.
  EXPECT_FALSE(enc.ClaimFinalNames(1, {}, dir.file("whole.mkv")));
  EXPECT_NE(enc.LastErrMsg().find("is already the output of task 1"), std::string::npos) << enc.LastErrMsg();
  // A final name in a folder that does not exist is refused with the system's message.
  EXPECT_FALSE(enc.ClaimFinalNames(1, {}, dir.file("none/x.mkv")));
  EXPECT_NE(enc.LastErrMsg().find("No such file or directory"), std::string::npos) << enc.LastErrMsg();
}

TEST_F(EncoderTest, AnOpenBatchRunsItsFirstTaskBeforeTheNextIsAddedAndEndsOnceClosed) {
  const std::string& input = TEncoderFixtures::Get().Mp4(1);
  TZADidaror enc;
  TEventRecorder events(enc);
  // StartOpenBatch begins a working batch with two threads and an open list. Each description runs
  // as it is added.
  enc.StartOpenBatch(2);
  EXPECT_TRUE(enc.Working());
  EXPECT_TRUE(enc.BatchOpen());
  ASSERT_EQ(enc.AddTaskDescription(CopyTask(input, dir.file("1.mkv"))), 0) << enc.LastErrMsg();
  // The first task ends before the second one is added.
  ASSERT_TRUE(WaitInMainThread([&] { return events.Notice(0).has_value(); }, 60s));
  // The list is open to descriptions only.
  EXPECT_THROW(enc.AddTask(input), EMevoltError);
  ASSERT_EQ(enc.AddTaskDescription(CopyTask(input, dir.file("2.mkv"))), 1) << enc.LastErrMsg();
  // The name 1.mkv is still checked against task 0 even though that task has ended.
  EXPECT_LT(enc.AddTaskDescription(CopyTask(input, dir.file("1.mkv"))), 0) << "checked against the ended task too";
  ASSERT_TRUE(WaitInMainThread([&] { return events.Notice(1).has_value(); }, 60s));
  EXPECT_FALSE(events.BatchEnded()) << "more may come until the batch is closed";
  // CloseBatch lets the batch end once its tasks are done, and the notice with TaskIndex -1
  // follows.
  enc.CloseBatch();
  ASSERT_TRUE(events.WaitForBatchEnd());
  EXPECT_LT(enc.AddTaskDescription(CopyTask(input, dir.file("3.mkv"))), 0);
  EXPECT_EQ(enc.LastErrMsg(), "The batch takes no more tasks: it was closed or stopped.");
  const std::vector<TTerminateInfo> notices = events.Notices();
  // Two task notices and the batch-end notice make three.
  ASSERT_EQ(notices.size(), 3u);
  EXPECT_TRUE(notices[0].Finished && notices[1].Finished);
  EXPECT_EQ(notices.back().TaskIndex, -1);
  EXPECT_TRUE(enc.Terminated());
  EXPECT_NO_THROW(enc.ClearTasks());
}

TEST_F(EncoderTest, StoppingAnOpenBatchEndsItsTasksAndItTakesNoMore) {
  const std::string& input = TEncoderFixtures::Get().Mp4(2);
  TZADidaror enc;
  TEventRecorder events(enc);
  enc.StartOpenBatch(1);
  // Read at the input's pace: the first runs two seconds, the second waits.
  for (const char* name : {"1.mkv", "2.mkv"})
    ASSERT_GE(enc.AddTaskDescription(CopyTask(input, dir.file(name), "-re")), 0) << enc.LastErrMsg();
  // Waiting for a first progress report makes sure task 0 has started before the stop.
  ASSERT_TRUE(WaitInMainThread([&] { return !events.Progress().empty(); }, 30s));
  enc.Stop(true);
  // After Stop, the open batch refuses new descriptions.
  EXPECT_LT(enc.AddTaskDescription(CopyTask(input, dir.file("3.mkv"))), 0);
  ASSERT_TRUE(events.WaitForBatchEnd());
  const std::optional<TTerminateInfo> running = events.Notice(0), waiting = events.Notice(1);
  ASSERT_TRUE(running && waiting);
  EXPECT_TRUE(running->Started);
  // The stopped running task is Started but neither Finished nor in Exception. The waiting task
  // reports none of the three.
  EXPECT_FALSE(running->Finished || running->Exception);
  EXPECT_FALSE(waiting->Started || waiting->Finished || waiting->Exception);
  // What the first wrote is kept under a name that says so; the second wrote nothing.
  EXPECT_EQ(FolderNames(dir.path().string()), (std::vector<std::string>{"1.partial.mkv"}));
}

TEST_F(EncoderTest, AnOpenBatchGivenMoreThreadsStartsAWaitingTaskBesideTheRunningOne) {
  const std::string& input = TEncoderFixtures::Get().Mp4(2);
  TZADidaror enc;
  TEventRecorder events(enc);
  // Tells whether any progress report has come from the given task.
  auto reported = [&](int32_t ATask) {
    for (const TProgressInfo& p : events.Progress())
      if (p.TaskIndex == ATask) return true;
    return false;
  };
  enc.StartOpenBatch(1);
  // Read at the input's pace: each runs two seconds.
  for (const char* name : {"1.mkv", "2.mkv"})
    ASSERT_GE(enc.AddTaskDescription(CopyTask(input, dir.file(name), "-re")), 0) << enc.LastErrMsg();
  ASSERT_TRUE(WaitInMainThread([&] { return reported(0); }, 30s));
  EXPECT_FALSE(reported(1)) << "one at a time so far";
  // Raising the thread count while the batch runs starts the waiting task without waiting for the
  // first one to end.
  enc.SetBatchThreadCount(2);
  ASSERT_TRUE(WaitInMainThread([&] { return reported(1); }, 30s));
  // Both were under way together: the stop finds them both running.
  enc.Stop(true);
  enc.CloseBatch();
  ASSERT_TRUE(events.WaitForBatchEnd());
  for (int32_t task : {0, 1}) {
    const std::optional<TTerminateInfo> ending = events.Notice(task);
    ASSERT_TRUE(ending) << task;
    EXPECT_TRUE(ending->Started) << task;
    EXPECT_FALSE(ending->Finished || ending->Exception) << task << ": " << ending->ExceptionMsg;
  }
  // Without a batch it changes nothing.
  TZADidaror idle;
  // On an idle component the setter neither throws nor starts a batch.
  EXPECT_NO_THROW(idle.SetBatchThreadCount(3));
  EXPECT_FALSE(idle.Working());
}

TEST_F(EncoderTest, OfTheWaitingTasksTheHeaviestStartsFirstThenTheListsOrder) {
  const std::string& input = TEncoderFixtures::Get().Mp4(1);
  TZADidaror enc;
  TEventRecorder events(enc);
  // The expected start order is 1, 4, 3, 0, 2: the heaviest starts first, and equal weights keep
  // list order. Both 30s go first, task 1 before task 4, then 20 (task 3), 10 (task 0) and 0 (task
  // 2).
  const int64_t weights[] = {10, 30, 0, 20, 30};
  for (int i = 0; i < 5; i++) {
    TTaskDescription task = CopyTask(input, dir.file(std::to_string(i) + ".mkv"));
    task.Weight = weights[i];
    ASSERT_EQ(enc.AddTaskDescription(task), i) << enc.LastErrMsg();
  }
  enc.Start(1);
  ASSERT_TRUE(events.WaitForBatchEnd());
  // One at a time: each task's reports come before the next task starts.
  std::vector<std::string> started;
  for (const std::string& event : events.Order()) {
    // Each entry ends with the task's number after its last space, as in "report 4".
    const std::string task = event.substr(event.rfind(' ') + 1);
    // A task counts as started at its first report. "end" entries are skipped, and repeated
    // reports of the same task are not added again.
    if (event.rfind("end", 0) != 0 && (started.empty() || started.back() != task)) started.push_back(task);
  }
  EXPECT_EQ(started, (std::vector<std::string>{"1", "4", "3", "0", "2"}));
}

TEST_F(EncoderTest, DescribedTasksOfASequentialBatchRunAndEndOnTheCallersThread) {
  const std::string& input = TEncoderFixtures::Get().Mp4(1);
  TZADidaror enc;
  TEventRecorder events(enc);
  for (int i = 0; i < 3; i++)
    ASSERT_EQ(enc.AddTaskDescription(CopyTask(input, dir.file(std::to_string(i) + ".mkv"))), i) << enc.LastErrMsg();
  // Start(0) runs the tasks on the calling thread and returns only after the batch has ended.
  enc.Start(0);
  // Start returns after the batch-end notice, every notice on this thread, in order.
  ASSERT_TRUE(events.BatchEnded());
  const std::vector<TTerminateInfo> notices = events.Notices();
  ASSERT_EQ(notices.size(), 4u);
  for (int i = 0; i < 3; i++) {
    EXPECT_EQ(notices[i].TaskIndex, i);
    EXPECT_TRUE(notices[i].Finished) << notices[i].ExceptionMsg;
  }
  // Every notice came from the thread that called Start.
  for (uint32_t thread : events.NoticeThreads()) EXPECT_EQ(thread, CurrentThreadID());
}

TEST_F(EncoderTest, AStopBeforeTheTasksRunEndsEveryWaitingOneUnstartedAndLeavesNothing) {
  const std::string& input = TEncoderFixtures::Get().Mp4(2);
  TZADidaror enc;
  TEventRecorder events(enc);
  for (int i = 0; i < 6; i++)
    ASSERT_EQ(enc.AddTaskDescription(CopyTask(input, dir.file(std::to_string(i) + ".mkv"), "-re")), i)
        << enc.LastErrMsg();
  // Two threads take the first two tasks. The Stop right after Start leaves the other four
  // waiting.
  enc.Start(2);
  enc.Stop(true);
  ASSERT_TRUE(events.WaitForBatchEnd());
  const std::vector<TTerminateInfo> notices = events.Notices();
  ASSERT_EQ(notices.size(), 7u);
  int unstarted = 0;
  for (const TTerminateInfo& n : notices) {
    if (n.TaskIndex < 0) continue;
    EXPECT_FALSE(n.Finished || n.Exception) << n.TaskIndex << ": " << n.ExceptionMsg;
    unstarted += !n.Started;
  }
  // The two that were taken may have been stopped while they opened their files.
  EXPECT_GE(unstarted, 4);
  // Any file still present must carry ".partial" in its name.
  for (const std::string& name : FolderNames(dir.path().string()))
    EXPECT_NE(name.find(".partial"), std::string::npos) << name << ": only a stopped run's part may stay";
}

}  // namespace
}  // namespace mevolt::test
