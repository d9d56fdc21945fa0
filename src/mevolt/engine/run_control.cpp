// Run control of one engine: starting a conversion on its own thread or on the
// caller's, pausing, resuming and stopping it, and the end notice.
//
// Threads: StartConvert, Stop, Pause, Resume and StopOrTerminate run on any
// thread (usually the owner's). The run body runs on the conversion thread.
// They meet only in the atomic flags and the three events of the engine.
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>

#include <chrono>
#include <exception>

#include "mevolt/engine/engine.h"
#include "mevolt/engine/pass_logs.h"
#include "mevolt/runtime/errors.h"
#include "mevolt/runtime/logger.h"
#include "mevolt/runtime/main_thread.h"

namespace mevolt {

namespace {

constexpr const char* kNoOutputMessage = "At least one output file must be specified";

// Lowers the calling thread's priority; raising it needs privileges that a
// desktop program does not have, so the higher levels stay at normal.
void ApplyThreadPriority(TThreadPriority APriority) {
  int nice_value = 0;
  switch (APriority) {
    case tpIdle: {
      // Runs only when nothing else wants the processor.
      sched_param param{};
      pthread_setschedparam(pthread_self(), SCHED_IDLE, &param);
      nice_value = 19;
      break;
    }
    case tpLowest:
      nice_value = 10;
      break;
    case tpLower:
      nice_value = 5;
      break;
    default:
      return;
  }
  // On this platform the priority of one thread is set through its id.
  setpriority(PRIO_PROCESS, CurrentThreadID(), nice_value);
}

// Waits for AEvent; on the main thread the main-thread queue is served
// meanwhile, so that a worker delivering an event there can finish.
void WaitServingMainThread(TManualResetEvent& AEvent) {
  constexpr std::chrono::milliseconds kStep{20};
  while (!AEvent.WaitFor(IsMainThread() ? std::chrono::milliseconds(0) : kStep)) {
    if (IsMainThread()) WaitInMainThread([&AEvent] { return AEvent.IsSet(); }, kStep);
  }
}

}  // namespace

void TCustomFFmpeg::RecordFatal(const std::string& AMessage) {
  GlobalLogger().Log(FSender, llQuiet, AMessage);
  FFatalException = true;
  FFatalMessage = AMessage;
}

void TCustomFFmpeg::StartConvert(bool AUseThread, TThreadPriority APriority) {
  {
    std::lock_guard lock(FRunControlLock);
    if (FConverting || FTerminated) return;
    if (Fnb_output_files() > 0) {
      FConverting = true;
      FBroken = false;
      FFinished = false;
      FSuspended = 0;
      FPauseTime = 0;
      FTotalPauseTime = 0;
      // Reset before the run begins, so that a stop-and-wait issued before
      // the thread is under way cannot return early.
      FStopEvent.Reset();
    } else {
      // Ends below without a run; nobody may start it meanwhile.
      FTerminated = true;
    }
  }

  if (Fnb_output_files() == 0) {
    try {
      release_engine_records();
    } catch (const std::exception& e) {
      GlobalLogger().Log(FSender, llQuiet, e.what());
    }
    RecordFatal(kNoOutputMessage);
    NotifyTerminated();
    return;
  }

  if (AUseThread) {
    FConvertThread.Start([this, APriority] {
      FThreadID = CurrentThreadID();
      ApplyThreadPriority(APriority);
      RunConvert();
      FStopEvent.Set();
    });
    return;
  }
  FThreadID = CurrentThreadID();
  try {
    RunConvert();
  } catch (...) {
    FStopEvent.Set();
    throw;
  }
  FStopEvent.Set();
}

void TCustomFFmpeg::RunConvert() {
  FFinished = false;
  // The libraries' lines of this run are the task's; the last error line
  // among them is the reason a failure names.
  TLibraryLogScope library_log(FSender);
  try {
    transcode();
  } catch (const std::exception& e) {
    FLastErrMsg = WithLibraryReason(e.what(), library_log.LastError());
    RecordFatal(FLastErrMsg);
  } catch (...) {
    RecordFatal("Unknown error");
  }

  // Each step is guarded on its own: the later ones run whatever happens.
  auto guarded = [this](auto&& AStep) {
    try {
      AStep();
    } catch (const std::exception& e) {
      RecordFatal(e.what());
    } catch (...) {
      RecordFatal("Unknown error");
    }
  };
  guarded([this] { release_open_encoders(); });
  guarded([this] { release_open_decoders(); });
  guarded([this] { release_engine_records(); });
  guarded([this] { ReleasePassLogs(this); });
  guarded([this] { NotifyTerminated(); });
  lav::av_log(nullptr, AV_LOG_QUIET, "%s", "");
}

void TCustomFFmpeg::transcode() {
  if (!init_transcode_once()) throw FFmpegException(FLastErrMsg);
  run_transcode_loop();
}

void TCustomFFmpeg::NotifyTerminated() {
  FConverting = false;
  FTerminated = true;
  if (FOnTerminate) FOnTerminate(FSender);
}

void TCustomFFmpeg::Stop(bool AWaitForStop) {
  FBroken = true;
  FSuspender.Set();
  if (!AWaitForStop || FSuspended < 0) return;
  // The conversion thread itself (a progress or end handler that stops its
  // own engine) would wait for its own end.
  if (FThreadID == CurrentThreadID() && !FStopEvent.IsSet()) return;
  WaitServingMainThread(FStopEvent);
}

void TCustomFFmpeg::Pause() {
  std::lock_guard lock(FRunControlLock);
  if (FSuspended != 0) return;
  FSuspended = 1;
  FPauseTime = lav::av_gettime_relative();
  FSuspender.Reset();
}

void TCustomFFmpeg::Resume() {
  std::lock_guard lock(FRunControlLock);
  if (FSuspended != 1) return;
  FSuspended = 0;
  FTotalPauseTime += lav::av_gettime_relative() - FPauseTime;
  FSuspender.Set();
}

void TCustomFFmpeg::StopOrTerminate(bool AWaitForStop) {
  bool notify = false;
  {
    std::lock_guard lock(FRunControlLock);
    if (!FConverting && !FTerminated) {
      // Claimed here so that neither a start nor a second notice can follow.
      FTerminated = true;
      FTermEvent.Reset();
      notify = true;
    }
  }
  if (!notify) {
    if (FConverting) Stop(AWaitForStop);
    return;
  }
  FTerminateThread.Start([this] {
    try {
      NotifyTerminated();
    } catch (const std::exception& e) {
      RecordFatal(e.what());
    } catch (...) {
      RecordFatal("Unknown error");
    }
    FTermEvent.Set();
  });
  if (AWaitForStop) WaitServingMainThread(FTermEvent);
}

void TCustomFFmpeg::JoinRunThreads() {
  FConvertThread.Join();
  FTerminateThread.Join();
}

}  // namespace mevolt
