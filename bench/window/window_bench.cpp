// bench-window [FOLDER] [FILES]: adds FILES (default 500) small video files
// to the main window on the offscreen platform, as a drop of them does, and
// measures how late the window's event loop answers meanwhile:
//   posted   an event posted to the main thread every 10 ms from another
//            thread: the time from posting to its handling;
//   timer    a 10 ms timer of the main thread: how much later than its
//            interval each tick came;
//   busy     the processor time the main thread spent between two posted
//            events: its own work, which a busy machine does not inflate
//            (waiting for a core costs a thread no processor time).
// Three phases: "adding" (from the drop until every row is in the list),
// "thumbnails" (from then until the last thumbnail has arrived) and "start"
// (Start pressed on the whole list, then RUN seconds of the batch, default
// 20; the batch is stopped after that). The goal is that no event waits more
// than 200 ms, and for the start that the process stays under 250 MB: the
// peak memory of the process is printed (the largest resident size sampled
// every 10 ms during the start, and the peak of the whole run). The files
// are made once in FOLDER (default: a folder under the temporary folder) by
// the tests' generator: ten different small files (four containers, odd
// sizes, with and without sound), copied under FILES names; the outputs of
// the start are removed at the end.
//
//   bench-window [FOLDER] [FILES] [RUN] [TASKS]
//
// TASKS sets the window's "tasks at once" (default: the window's own, 3).
// A running H.264 conversion of a 720p source holds some 100 to 150 MB of
// its own (the encoder's look-ahead): with one task at once the peak shows
// what the list itself and the window hold. BENCH_SOUND=1 makes the list of
// sound-only sources (ten kinds, ten seconds each, no thumbnails), whose
// conversions hold little: what grows then is the list's. The memory is
// printed at each step (the empty window, the list, the end of the run, the
// batch stopped, then after the allocator gave back what it kept), with the
// allocator's view: what the program has allocated and what it freed but
// the allocator kept. BENCH_TRACE=1 prints the rows ended and the memory
// every two seconds of the start.
#include <QAbstractItemView>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <malloc.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/converter_form.h"
#include "app/thumbnail_maker.h"
#include "mevolt/qt.h"
#include "support/fixture_generator.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Ten kinds of small source, each a second long.
void MakeKinds(const fs::path& AFolder, std::vector<fs::path>& AKinds) {
  using mevolt::test::FixtureSpec;
  const std::vector<FixtureSpec> kinds = {
      {.path = "k0.mp4", .duration = 1.0},
      {.path = "k1.mkv", .duration = 1.0, .video = {{.width = 100, .height = 56}}, .audio = {{.channels = 1}}},
      {.path = "k2.avi", .duration = 1.0, .video = {{.width = 176, .height = 144}}},
      {.path = "k3.ts", .duration = 1.0, .video = {{.width = 320, .height = 180}}},
      {.path = "k4.mp4", .duration = 1.0, .video = {{.width = 640, .height = 360}}},
      {.path = "k5.mkv", .duration = 1.0, .video = {{.width = 160, .height = 120, .sample_aspect_ratio = {4, 3}}}},
      {.path = "k6.mov", .duration = 1.0, .video = {{.width = 240, .height = 320}}},
      {.path = "k7.mkv", .duration = 1.0, .video = {{.width = 320, .height = 240}}},
      {.path = "k8.mp4", .duration = 1.0, .video = {{.width = 1280, .height = 720}}},
      {.path = "k9.avi", .duration = 1.0, .video = {{.width = 97, .height = 61}}},
  };
  for (FixtureSpec spec : kinds) {
    spec.path = (AFolder / spec.path).string();
    if (!fs::exists(spec.path)) mevolt::test::MakeFixture(spec);
    AKinds.push_back(spec.path);
  }
}

// Ten kinds of sound without pictures, each ten seconds long: their
// conversions hold little of their own, so that what the process holds while
// they run is the list's and the window's.
void MakeSoundKinds(const fs::path& AFolder, std::vector<fs::path>& AKinds) {
  using mevolt::test::FixtureSpec;
  const std::vector<FixtureSpec> kinds = {
      {.path = "s0.wav", .duration = 10.0},
      {.path = "s1.mp3", .duration = 10.0},
      {.path = "s2.m4a", .duration = 10.0, .audio = {{.channels = 1}}},
      {.path = "s3.ogg", .duration = 10.0, .audio = {{.sample_rate = 22050}}},
      {.path = "s4.flac", .duration = 10.0, .audio = {{.sample_rate = 48000, .channels = 6}}},
      {.path = "s5.mka", .duration = 10.0, .audio = {{.sample_rate = 8000, .channels = 1}}},
      {.path = "s6.mp4", .duration = 10.0, .audio = {{.codec = "aac"}}},
      {.path = "s7.wav", .duration = 10.0, .audio = {{.sample_rate = 96000, .channels = 1}}},
      {.path = "s8.mp3", .duration = 10.0, .audio = {{.sample_rate = 32000, .channels = 1}}},
      {.path = "s9.flac", .duration = 10.0, .audio = {{.sample_rate = 11025}}},
  };
  for (FixtureSpec spec : kinds) {
    spec.path = (AFolder / spec.path).string();
    if (!fs::exists(spec.path)) mevolt::test::MakeFixture(spec);
    AKinds.push_back(spec.path);
  }
}

QStringList MakeSources(const fs::path& AFolder, int ACount, bool ASound) {
  fs::create_directories(AFolder);
  std::vector<fs::path> kinds;
  if (ASound)
    MakeSoundKinds(AFolder, kinds);
  else
    MakeKinds(AFolder, kinds);
  QStringList sources;
  for (int i = 0; i < ACount; ++i) {
    const fs::path& kind = kinds[static_cast<size_t>(i) % kinds.size()];
    char name[64];
    std::snprintf(name, sizeof name, "%s-%04d%s", ASound ? "sound" : "source", i, kind.extension().string().c_str());
    const fs::path path = AFolder / name;
    if (!fs::exists(path)) fs::copy_file(kind, path);
    sources << QString::fromStdString(path.string());
  }
  return sources;
}

// Lateness samples in milliseconds.
struct Samples {
  std::vector<double> List;
  void Print(const char* APhase, const char* AKind) const {
    if (List.empty()) {
      std::printf("%-11s %-7s no samples\n", APhase, AKind);
      return;
    }
    std::vector<double> sorted = List;
    std::sort(sorted.begin(), sorted.end());
    const auto at = [&](double AFraction) { return sorted[static_cast<size_t>(AFraction * (sorted.size() - 1))]; };
    std::printf("%-11s %-7s samples %5zu  median %7.1f ms  p95 %7.1f ms  max %7.1f ms  %s\n", APhase, AKind,
                sorted.size(), at(0.5), at(0.95), sorted.back(), sorted.back() <= 200.0 ? "within 200 ms" : "OVER 200 ms");
  }
};

const QEvent::Type kProbeEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

// A probe counts in the phase it was posted in.
struct ProbeEvent : QEvent {
  ProbeEvent(Clock::time_point APosted, int APhase) : QEvent(kProbeEvent), Posted(APosted), Phase(APhase) {}
  Clock::time_point Posted;
  int Phase;
};

// Receives the posted probes on the main thread.
// The main thread's processor time, in milliseconds.
double MainThreadMs() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return now.tv_sec * 1000.0 + now.tv_nsec / 1e6;
}

// Receives the posted probes on the main thread. Busy: the processor time
// the main thread spent between two probes of a phase, which a busy machine
// does not inflate (a thread waiting for a core spends none): what the
// window's own work held the event loop up.
class Probe : public QObject {
 public:
  Samples* Phases = nullptr;
  Samples* Busy = nullptr;
  bool event(QEvent* AEvent) override {
    if (AEvent->type() != kProbeEvent) return QObject::event(AEvent);
    const auto* probe = static_cast<ProbeEvent*>(AEvent);
    const auto late = Clock::now() - probe->Posted;
    const double cpu = MainThreadMs();
    if (Phases && probe->Phase >= 0) {
      Phases[probe->Phase].List.push_back(std::chrono::duration<double, std::milli>(late).count());
      // A gap that spans two phases counts in the later one (a click's work).
      if (Busy && FLastPhase != -2) Busy[probe->Phase].List.push_back(cpu - FLastCpu);
    }
    FLastPhase = probe->Phase;
    FLastCpu = cpu;
    return true;
  }

 private:
  int FLastPhase = -2;
  double FLastCpu = 0;
};

// The resident size of the process now, and its peak so far, in MB.
double ResidentMB() {
  std::ifstream in("/proc/self/statm");
  long pages = 0, resident = 0;
  in >> pages >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024.0) / 1024.0;
}

double PeakResidentMB() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
  return 0;
}

// What the memory allocator holds, in MB: in use by the program, and freed
// but kept (not given back to the system, so still counted as resident when
// its pages were touched).
struct TAllocated {
  double InUse = 0;
  double FreeKept = 0;
};

TAllocated Allocated() {
  const struct mallinfo2 info = mallinfo2();
  return {(info.uordblks + info.hblkhd) / 1048576.0, info.fordblks / 1048576.0};
}

void PrintMemory(const char* AWhen) {
  const TAllocated allocated = Allocated();
  std::printf("memory %-34s resident %7.1f MB, allocated %7.1f MB, freed and kept %7.1f MB\n", AWhen, ResidentMB(),
              allocated.InUse, allocated.FreeKept);
  std::fflush(stdout);
}

int ListRows(QWidget& AWindow) {
  auto* list = AWindow.findChild<QAbstractItemView*>(QStringLiteral("lvFiles"));
  return list && list->model() ? list->model()->rowCount() : -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // The window keeps choices and its queue under the user's folders: the
  // benchmark's go to a folder of its own.
  QTemporaryDir home;
  for (const char* variable : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
    qputenv(variable, home.path().toUtf8());
  QApplication app(argc, argv);
  std::setlocale(LC_NUMERIC, "C");
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, home.path());
  mevolt::InstallQtMainThreadHandoff();

  const fs::path folder =
      argc > 1 ? fs::path(argv[1]) : fs::path(QDir::tempPath().toStdString()) / "quorvane-window-bench";
  const int count = argc > 2 ? std::max(1, std::atoi(argv[2])) : 500;
  const int run_seconds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 20;
  const QString tasks_at_once = argc > 4 ? QString::fromLocal8Bit(argv[4]) : QString();
  // BENCH_SOUND=1: sound-only sources instead of the video files.
  const bool sound = qEnvironmentVariableIntValue("BENCH_SOUND") != 0;
  std::printf("making %d %s sources in %s\n", count, sound ? "sound-only" : "video", folder.string().c_str());
  const QStringList sources = MakeSources(folder, count, sound);

  quorvane::TfrmConverter window;
  if (!window.AVLibLoaded()) return 1;
  window.SetShowOptionDialog([](quorvane::TfrmOption&) { return true; });
  window.SetNotifyDesktop([](const QString&, const QString&) {});
  window.SetConfirmClose([] { return true; });
  window.show();
  // As the program does: the list is kept for a restart after every change.
  if (!qEnvironmentVariableIsSet("BENCH_NO_RECOVERY")) window.StartRecovery(home.filePath(QStringLiteral("queue.json")));
  // The window asks for each row's thumbnail as the row comes.
  quorvane::TThumbnailMaker& thumbnails = window.Thumbnails();
  QCoreApplication::processEvents();
  PrintMemory("of the empty window");
  // Failures are counted (the first few told), and a box that tells one is
  // closed at once: nobody is there to press its button.
  int failures = 0;
  QObject::connect(&window.Queue(), &quorvane::TConversionQueue::TaskFailed, [&](int ARow, const QString& AMessage) {
    if (failures++ < 3) std::printf("row %d failed: %s\n", ARow, AMessage.toLocal8Bit().constData());
  });
  QTimer boxes;
  QObject::connect(&boxes, &QTimer::timeout, [] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) box->done(QMessageBox::Ok);
  });
  boxes.start(20);

  Samples posted[3], ticks[3], busy[3];
  Probe probe;
  probe.Phases = posted;
  probe.Busy = busy;
  std::atomic<bool> stop{false};
  // 0 adding, 1 thumbnails, 2 start, -1 done.
  std::atomic<int> phase{0};
  // The largest resident size while the batch starts and runs.
  std::atomic<double> start_peak{0};
  TAllocated peak_allocated;  // written by the poster, read after it ended
  Clock::time_point last_allocated;
  std::thread poster([&] {
    while (!stop) {
      QCoreApplication::postEvent(&probe, new ProbeEvent(Clock::now(), phase));
      if (phase == 2) {
        const double resident = ResidentMB();
        if (resident > start_peak) {
          start_peak = resident;
          // The allocator's view at the peak, at most every 100 ms (it locks the allocator).
          if (Clock::now() - last_allocated > std::chrono::milliseconds(100)) {
            peak_allocated = Allocated();
            last_allocated = Clock::now();
          }
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  Clock::time_point lastTick = Clock::now();
  QTimer timer;
  timer.setInterval(10);
  timer.setTimerType(Qt::PreciseTimer);
  QObject::connect(&timer, &QTimer::timeout, [&] {
    const Clock::time_point now = Clock::now();
    if (phase >= 0) ticks[phase].List.push_back(std::max(0.0, std::chrono::duration<double, std::milli>(now - lastTick).count() - 10.0));
    lastTick = now;
  });

  QElapsedTimer clock;
  timer.start();
  lastTick = Clock::now();
  clock.start();
  window.AddCommandLineFiles(QStringList{QStringLiteral("--")} + sources);
  while (ListRows(window) < count) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    if (clock.elapsed() > 600000) break;
  }
  const qint64 addingMs = clock.elapsed();
  phase = 1;
  clock.restart();
  while (thumbnails.Pending() > 0) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    if (clock.elapsed() > 600000) break;
  }
  const qint64 thumbnailsMs = clock.elapsed();
  const double listed_mb = ResidentMB();
  PrintMemory("with the list and its thumbnails");

  // Start on the whole list, as the button does; the batch then runs a while.
  phase = 2;
  clock.restart();
  if (!tasks_at_once.isEmpty())
    if (auto* tasks = window.findChild<QLineEdit*>(QStringLiteral("edtTasksCount"))) tasks->setText(tasks_at_once);
  auto* start = window.findChild<QPushButton*>(QStringLiteral("btnStart"));
  if (start) start->click();
  const qint64 startCallMs = clock.elapsed();
  const double started_mb = ResidentMB();
  qint64 next_report = 2000;
  while (clock.elapsed() < run_seconds * 1000 && !window.Queue().BatchEnded()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    if (qEnvironmentVariableIsSet("BENCH_TRACE") && clock.elapsed() >= next_report) {
      int ended = 0;
      for (const quorvane::TQueueRow& row : window.Queue().Rows()) ended += row.State != quorvane::rsWaiting;
      const TAllocated allocated = Allocated();
      std::printf("  %5.1f s: %d rows ended, resident %.1f MB, allocated %.1f MB, freed and kept %.1f MB\n",
                  clock.elapsed() / 1000.0, ended, ResidentMB(), allocated.InUse, allocated.FreeKept);
      next_report += 2000;
    }
  }
  int ran = 0;
  for (const quorvane::TQueueRow& row : window.Queue().Rows()) ran += row.State != quorvane::rsWaiting || row.Running;
  PrintMemory("at the end of the run");
  window.Queue().Stop();
  while (!window.Queue().BatchEnded() && clock.elapsed() < (run_seconds + 120) * 1000)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  // What the ended conversions left behind: in use, or only kept by the
  // allocator (which a trim gives back).
  PrintMemory("once the batch was stopped");
  malloc_trim(0);
  PrintMemory("then after a trim of the allocator");
  phase = -1;
  stop = true;
  poster.join();
  timer.stop();
  // The probes still queued arrive.
  QCoreApplication::processEvents();

  std::printf("%d rows failed\n", failures);
  std::printf("rows %d of %d; adding %.1f s, thumbnails after it %.1f s\n", ListRows(window), count,
              addingMs / 1000.0, thumbnailsMs / 1000.0);
  std::printf("start: the click took %.1f ms; %d rows started in %d s; resident %.1f MB before it, %.1f MB after "
              "it, at most %.1f MB while the batch ran (%s); peak of the whole run %.1f MB\n",
              double(startCallMs), ran, run_seconds, listed_mb, started_mb, start_peak.load(),
              start_peak.load() <= 250.0 ? "within 250 MB" : "OVER 250 MB", PeakResidentMB());
  // What one save of the whole list for a restart costs the main thread.
  std::vector<double> saves;
  for (int i = 0; i < 5; ++i) {
    QElapsedTimer save;
    save.start();
    window.Queue().SaveRecovery();
    saves.push_back(save.nsecsElapsed() / 1e6);
  }
  std::sort(saves.begin(), saves.end());
  std::printf("at the largest resident size while the batch ran: allocated %.1f MB, freed and kept %.1f MB\n",
              peak_allocated.InUse, peak_allocated.FreeKept);
  std::printf("saving the list of %d rows: median %.1f ms, max %.1f ms\n", window.Queue().Count(), saves[2],
              saves[4]);
  posted[0].Print("adding", "posted");
  ticks[0].Print("adding", "timer");
  posted[1].Print("thumbnails", "posted");
  ticks[1].Print("thumbnails", "timer");
  posted[2].Print("start", "posted");
  ticks[2].Print("start", "timer");
  busy[0].Print("adding", "busy");
  busy[2].Print("start", "busy");
  // The outputs of the start go; the sources stay for the next run.
  for (const quorvane::TQueueRow& row : window.Queue().Rows()) {
    const fs::path output = fs::u8path(row.Output.FileName);
    std::error_code ec;
    fs::remove(output, ec);
    fs::remove(output.parent_path() / (output.stem().string() + ".partial" + output.extension().string()), ec);
  }
  window.close();
  return 0;
}
