// Batches: tasks one after another or N at a time, their endings, pause,
// resume and stop, and the notices that tell the application about them.
#include <algorithm>
#include <thread>

#include "encoder/encoder_support.h"

namespace mevolt::test {
namespace {


// Tasks of the component that are converting right now.
int ConvertingTasks(const TCustomEncoder& AEncoder) {
  int n = 0;
  // A slot can hold null once its task has been freed, as auto-release does after the task's
  // notice, so null slots are skipped rather than counted.
  for (int i = 0; i < AEncoder.TasksCount(); i++)
    if (TFFmpeg* t = AEncoder.Tasks(i); t && t->Converting()) n++;
  return n;
}

// Serves the main-thread queue until every task of the list has reported.
bool WaitForProgressOfAll(const TEventRecorder& AEvents, int ACount) {
  return WaitInMainThread(
      [&] {
        // Rebuilt on every poll from the whole recorded list, so a report seen earlier still
        // counts. Indexes outside 0..ACount-1 are ignored. With ACount 2, reports from tasks 0 and
        // 1 are needed, and one from task 2 alone is not enough. With ACount 0, all_of over an
        // empty list is true at once.
        std::vector<bool> seen(ACount);
        for (const TProgressInfo& p : AEvents.Progress())
          if (p.TaskIndex >= 0 && p.TaskIndex < ACount) seen[p.TaskIndex] = true;
        return std::all_of(seen.begin(), seen.end(), [](bool b) { return b; });
      },
      30s);
}

TEST_F(EncoderTest, SequentialStartRunsTasksInOrderOnTheCallersThreadAndReturnsAfterTheBatchEnd) {
  TZADidaror enc;
  TEventRecorder events(enc);
  for (int i = 0; i < 3; i++) AddCopyTask(enc, TEncoderFixtures::Get().Mp4(1), "out" + std::to_string(i) + ".mkv");

  // Zero threads runs the batch on this thread. Nothing is awaited afterwards, because every
  // notice and report has already been recorded by the time Start returns.
  enc.Start(0);

  const std::vector<TTerminateInfo> notices = events.Notices();
  ASSERT_EQ(notices.size(), 4u) << "three task notices and the batch end, all before Start returned";
  for (int i = 0; i < 3; i++) {
    EXPECT_EQ(notices[i].TaskIndex, i);
    EXPECT_TRUE(notices[i].Finished) << notices[i].ExceptionMsg;
    EXPECT_FALSE(notices[i].Exception);
    EXPECT_TRUE(Exists(dir.file("out" + std::to_string(i) + ".mkv")));
  }
  EXPECT_EQ(notices[3].TaskIndex, -1);
  EXPECT_TRUE(notices[3].Finished);
  // No worker thread was used, so both notices and progress came on the caller's own thread.
  for (uint32_t id : events.NoticeThreads()) EXPECT_EQ(id, CurrentThreadID());
  for (uint32_t id : events.ProgressThreads()) EXPECT_EQ(id, CurrentThreadID());
  EXPECT_TRUE(enc.Terminated());
}

TEST_F(EncoderTest, ParallelStartKeepsAtMostTheThreadCountRunningAndEndsWithOneBatchNotice) {
  TZADidaror enc;
  TEventRecorder events(enc);
  std::atomic<int> most_running{0};
  // On the conversion threads: every report counts the running tasks.
  enc.SetTriggerEventInMainThread(false);
  enc.SetProgressInterval(10);
  enc.SetOnProgress([&](TObject*, const TProgressInfo*) {
    const int n = ConvertingTasks(enc);
    int seen = most_running;
    // A lock-free maximum: on failure compare_exchange_weak reloads seen, so the loop ends once
    // seen is already at least n or the store succeeds. For example, with seen 1 and n 2, it
    // stores 2.
    while (n > seen && !most_running.compare_exchange_weak(seen, n)) {
    }
  });
  // -re reads at the input's own pace, so the five tasks last long enough for two of them to be
  // seen converting together.
  for (int i = 0; i < 5; i++)
    AddCopyTask(enc, TEncoderFixtures::Get().Mp4(1), "out" + std::to_string(i) + ".mkv", "-re");

  enc.Start(2);
  // A parallel Start returns at once, and even at that moment no more than two tasks run.
  EXPECT_LE(ConvertingTasks(enc), 2);
  ASSERT_TRUE(events.WaitForBatchEnd());

  // Exactly two, not just at most: some report saw both threads busy.
  EXPECT_EQ(most_running, 2);
  const std::vector<TTerminateInfo> notices = events.Notices();
  // Five task notices and one batch end.
  ASSERT_EQ(notices.size(), 6u);
  EXPECT_EQ(notices.back().TaskIndex, -1) << "the batch end follows the last task's notice";
  EXPECT_EQ(std::count_if(notices.begin(), notices.end(), [](const auto& n) { return n.TaskIndex == -1; }), 1);
  for (int i = 0; i < 5; i++) {
    ASSERT_TRUE(events.Notice(i).has_value()) << i;
    EXPECT_TRUE(events.Notice(i)->Finished) << events.Notice(i)->ExceptionMsg;
  }
}

TEST_F(EncoderTest, ProgressGoesToTheMainThreadWithoutHoldingTheTasksUp) {
  TZADidaror enc;
  TEventRecorder events(enc);
  enc.SetProgressInterval(10);
  for (int i = 0; i < 2; i++) AddCopyTask(enc, TEncoderFixtures::Get().Mp4(1), "out" + std::to_string(i) + ".mkv");
  enc.Start(2);
  // The main thread serves nothing meanwhile: the conversions end anyway.
  for (int i = 0; i < 200 && !(enc.Tasks(0)->Terminated() && enc.Tasks(1)->Terminated()); i++)
    std::this_thread::sleep_for(50ms);
  // The loop polls for up to 200 × 50 ms without serving the main-thread queue. The tasks still
  // terminate, so their deliveries are queued rather than awaited.
  EXPECT_TRUE(enc.Tasks(0)->Terminated() && enc.Tasks(1)->Terminated());
  // The queued reports are delivered only while the main thread waits for the batch end below,
  // which ProgressThreads then confirms.
  EXPECT_TRUE(events.Progress().empty()) << "nothing was delivered elsewhere";

  ASSERT_TRUE(events.WaitForBatchEnd());
  for (uint32_t id : events.ProgressThreads()) EXPECT_EQ(id, CurrentThreadID());
  // Each task's last report comes before its end, and the batch end last.
  const std::vector<std::string> order = events.Order();
  for (int i = 0; i < 2; i++) {
    // The recorder's order list holds entries such as "report i", "last report i" and "end i",
    // with -1 for the batch.
    const auto last = std::find(order.begin(), order.end(), "last report " + std::to_string(i));
    const auto end = std::find(order.begin(), order.end(), "end " + std::to_string(i));
    ASSERT_NE(last, order.end()) << i;
    EXPECT_LT(last, end) << i;
    EXPECT_EQ(std::find(end, order.end(), "report " + std::to_string(i)), order.end()) << "nothing after the end";
  }
  EXPECT_EQ(order.back(), "end -1");
}

TEST_F(EncoderTest, EveryEndingArrivesAsItsTerminateInfo) {
  struct TCase {
    const char* name;
    std::string input_options;
    std::string output;  // empty: no output at all
    std::string output_options;
    bool finished;
    bool exception;
    const char* message;  // part of ExceptionMsg
  };
  const std::string input = TEncoderFixtures::Get().Mp4(1);
  // Each case ends one way. A header-write failure ends before the run. Writes to /dev/full fail
  // mid-run once the looped input fills a packet. A task with no output fails its setup.
  const TCase cases[] = {
      {"finished", "", dir.file("done.mkv"), "-c copy", true, false, ""},
      {"failed initialisation", "", dir.file("video.ogg"), "-map 0:v -c copy", false, true,
       "Could not write header for output file #0"},
      {"error during the run", "-stream_loop 20", "/dev/full", "-f matroska -c copy", false, true,
       "av_interleaved_write_frame()"},
      {"no output", "", "", "", false, true, "At least one output file must be specified"},
  };
  TZADidaror enc;
  TEventRecorder events(enc);
  for (const TCase& c : cases) {
    const int32_t t = enc.AddTask(input, c.input_options);
    ASSERT_GE(t, 0) << enc.LastErrMsg();
    if (!c.output.empty()) {
      ASSERT_GE(enc.SetOutput(t, c.output, c.output_options), 0) << enc.LastErrMsg();
    }
  }
  enc.Start(2);
  ASSERT_TRUE(events.WaitForBatchEnd());
  // Tasks run two at a time and may end in any order, so each notice is looked up by its task
  // index, not by its position.
  for (int i = 0; i < static_cast<int>(std::size(cases)); i++) {
    const TCase& c = cases[i];
    const std::optional<TTerminateInfo> n = events.Notice(i);
    ASSERT_TRUE(n.has_value()) << c.name;
    EXPECT_EQ(n->Finished, c.finished) << c.name << ": " << n->ExceptionMsg;
    EXPECT_EQ(n->Exception, c.exception) << c.name << ": " << n->ExceptionMsg;
    // For the finished case the expected message is empty, and find of an empty string returns 0,
    // so this passes. The check below then requires the whole message to be empty.
    EXPECT_NE(n->ExceptionMsg.find(c.message), std::string::npos) << c.name << ": " << n->ExceptionMsg;
    if (!c.exception) {
      EXPECT_TRUE(n->ExceptionMsg.empty()) << c.name;
    }
  }
}

TEST_F(EncoderTest, StoppedTaskAndNeverStartedTaskEndWithoutFinishedOrException) {
  TZADidaror enc;
  TEventRecorder events(enc);
  AddCopyTask(enc, TEncoderFixtures::Get().Mp4(3), "stopped.mkv", "-re");
  AddCopyTask(enc, TEncoderFixtures::Get().Mp4(1), "never.mkv");
  // Initialised early (as a filter command before the start does): its
  // temporary file holds a header already.
  ASSERT_TRUE(enc.InitTask(1)) << enc.LastErrMsg();
  const std::string never_part = enc.Tasks(1)->PartFileName();
  EXPECT_TRUE(Exists(never_part));
  enc.SetProgressInterval(10);
  // One thread: task 1 waits for task 0, so the stop below comes before task 1 ever starts.
  enc.Start(1);
  ASSERT_TRUE(WaitForProgressOfAll(events, 1));
  enc.Stop(true);
  ASSERT_TRUE(events.WaitForBatchEnd());
  for (int i = 0; i < 2; i++) {
    const std::optional<TTerminateInfo> n = events.Notice(i);
    ASSERT_TRUE(n.has_value()) << i;
    EXPECT_FALSE(n->Finished) << i;
    EXPECT_FALSE(n->Exception) << i << ": " << n->ExceptionMsg;
    // Started is true only for task 0, the one that ran.
    EXPECT_EQ(n->Started, i == 0) << i;
  }
  EXPECT_EQ(events.Notices().back().TaskIndex, -1);
  // What a stopped task wrote is kept under a name that says it is partial,
  // and its notice says where; the final name stays free.
  EXPECT_EQ(events.Notice(0)->PartialFileName, dir.file("stopped.partial.mkv"));
  // A task that never ran reports no partial file.
  EXPECT_TRUE(events.Notice(1)->PartialFileName.empty());
  EXPECT_FALSE(Exists(dir.file("stopped.mkv")));
  EXPECT_GT(ProbeFile(dir.file("stopped.partial.mkv")).streams.size(), 0u) << "a stopped task writes its trailer";
  // Gone with the batch's end already, not only once the list is cleared.
  EXPECT_FALSE(Exists(dir.file("never.mkv"))) << "the empty output of a task that never ran is removed";
  EXPECT_FALSE(Exists(never_part));
  EXPECT_FALSE(Exists(dir.file("never.partial.mkv"))) << "a task stopped before its turn keeps nothing";
  enc.ClearTasks();
  EXPECT_FALSE(Exists(dir.file("never.mkv")));
}

TEST_F(EncoderTest, PauseHoldsEveryTaskAndResumeLetsThemFinish) {
  TZADidaror enc;
  TEventRecorder events(enc);
  for (int i = 0; i < 3; i++)
    AddCopyTask(enc, TEncoderFixtures::Get().Mp4(2), "out" + std::to_string(i) + ".mkv", "-re");
  enc.SetProgressInterval(10);
  enc.Start(2);
  // Only tasks 0 and 1 can report, since two threads run; task 2 is still waiting.
  ASSERT_TRUE(WaitForProgressOfAll(events, 2));
  enc.Pause();
  EXPECT_TRUE(enc.Paused());
  WaitInMainThread([] { return false; }, 300ms);  // the steps under way end
  // Counted after the 300 ms settle, so any further report in the next 700 ms would mean a task
  // moved while paused.
  const size_t reports = events.Progress().size();
  WaitInMainThread([] { return false; }, 700ms);
  EXPECT_EQ(events.Progress().size(), reports) << "no task moves while paused";
  // A paused batch does not end.
  EXPECT_FALSE(events.BatchEnded());

  enc.Resume();
  EXPECT_FALSE(enc.Paused());
  ASSERT_TRUE(events.WaitForBatchEnd());
  for (int i = 0; i < 3; i++) EXPECT_TRUE(events.Notice(i)->Finished) << events.Notice(i)->ExceptionMsg;
}

TEST_F(EncoderTest, StopFromTheMainThreadWhileTasksDeliverProgressThereEndsWithoutDeadlock) {
  struct TCase {
    const char* name;
    bool from_handler;  // Stop(true) inside a progress handler, or from the test's own code
  };
  // Stop is tried from the test's own code and from inside a progress handler, each case with
  // fresh tasks and a fresh folder.
  for (const TCase c : {TCase{"from the test", false}, TCase{"from a progress handler", true}}) {
    TempDir out;
    TZADidaror enc;
    TEventRecorder events(enc);
    std::atomic<bool> stopped{false};
    for (int i = 0; i < 4; i++) {
      const int32_t t = enc.AddTask(TEncoderFixtures::Get().Mp4(3), "-re");
      ASSERT_GE(enc.SetOutput(t, out.file("out" + std::to_string(i) + ".mkv"), "-c copy"), 0) << enc.LastErrMsg();
    }
    enc.SetProgressInterval(10);
    if (c.from_handler) {
      enc.SetOnProgress([&](TObject*, const TProgressInfo* AInfo) {
        // exchange lets only the first qualifying report call Stop, even with four workers
        // reporting at once.
        if (AInfo->CurrentDuration > 500000 && !stopped.exchange(true)) enc.Stop(true);
      });
    }
    enc.Start(4);
    if (!c.from_handler) {
      ASSERT_TRUE(WaitForProgressOfAll(events, 4)) << c.name;
      // Without serving the queue: the workers block in their deliveries.
      std::this_thread::sleep_for(200ms);
      enc.Stop(true);
      // By the time Stop returns, every task has left its conversion.
      for (int i = 0; i < 4; i++) EXPECT_FALSE(enc.Tasks(i)->Converting()) << c.name;
    }
    ASSERT_TRUE(events.WaitForBatchEnd(20s)) << c.name;
    // Ended early, by the stop (not timed: a busy machine may take long):
    // no task finished, and what each kept is shorter than its source.
    for (int i = 0; i < 4; i++) {
      EXPECT_FALSE(events.Notice(i)->Finished) << c.name;
      const std::string kept = out.file("out" + std::to_string(i) + ".partial.mkv");
      if (std::filesystem::exists(kept)) {
        EXPECT_LT(ProbeFile(kept).duration, 2.9) << c.name;
      }
    }
  }
}

TEST_F(EncoderTest, DestroyingTheComponentWhileTasksRunStopsThemAndWaits) {
  {
    // Leaving this block destroys events, which is declared later, and then enc while both -re
    // tasks are still running. The files checked below prove the destructor stopped the tasks and
    // let them finish writing.
    TZADidaror enc;
    TEventRecorder events(enc);
    for (int i = 0; i < 2; i++)
      AddCopyTask(enc, TEncoderFixtures::Get().Mp4(3), "out" + std::to_string(i) + ".mkv", "-re");
    enc.SetProgressInterval(10);
    enc.Start(2);
    ASSERT_TRUE(WaitForProgressOfAll(events, 2));
  }
  // Stopped, not run to their ends (not timed: a busy machine may take
  // long): each kept what it wrote, shorter than its source.
  for (int i = 0; i < 2; i++) {
    const FileSummary summary = ProbeFile(dir.file("out" + std::to_string(i) + ".partial.mkv"));
    // Both streams are present, which the files' trailers being written makes possible.
    EXPECT_EQ(summary.streams.size(), 2u) << "a complete file, trailer written, kept as partial";
    EXPECT_LT(summary.Stream(AVMEDIA_TYPE_VIDEO).duration, 2.9);
  }
}

TEST_F(EncoderTest, AutoReleaseFreesEveryTaskAfterItsNotice) {
  // Auto-release is tested for a sequential batch (0) and for a parallel one (2 threads).
  for (int threads : {0, 2}) {
    TempDir out;
    TZADidaror enc;
    enc.SetAutoReleaseTask(true);
    TEventRecorder events(enc);
    for (int i = 0; i < 3; i++) {
      const int32_t t = enc.AddTask(TEncoderFixtures::Get().Mp4(1));
      ASSERT_GE(enc.SetOutput(t, out.file("out" + std::to_string(i) + ".mkv"), "-c copy"), 0);
    }
    enc.Start(threads);
    ASSERT_TRUE(events.WaitForBatchEnd()) << threads;
    // Released tasks leave null slots, but TasksCount stays 3, so task indexes stay valid.
    ASSERT_TRUE(WaitInMainThread([&] { return !enc.Tasks(0) && !enc.Tasks(1) && !enc.Tasks(2); }, 10s)) << threads;
    EXPECT_EQ(enc.TasksCount(), 3);
    // The notices recorded before the release survive it: three for the tasks and one for the
    // batch end.
    EXPECT_EQ(events.Notices().size(), 4u) << threads;
    for (int i = 0; i < 3; i++) EXPECT_TRUE(events.Notice(i)->Finished) << threads;
  }
}

TEST_F(EncoderTest, EmptyBatchEndsAtOnce) {
  TZADidaror enc;
  TEventRecorder events(enc);
  // With no tasks at all, the batch end is still reported.
  enc.Start(2);
  ASSERT_TRUE(events.WaitForBatchEnd(5s));
  EXPECT_TRUE(enc.Terminated());
  enc.ClearTasks();
  // Once the finished batch's list is cleared, the component is no longer working.
  EXPECT_FALSE(enc.Working());
}

}  // namespace
}  // namespace mevolt::test
