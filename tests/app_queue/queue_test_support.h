// A queue over an encoder of its own, driven as the window drives it, and
// what a test reads of it.
#pragma once

#include <QCoreApplication>
#include <QStringList>
#include <QThread>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "app/queue/conversion_queue.h"
#include "mevolt/encoder.h"
#include "support/test_env.h"

namespace quorvane::test {

inline QString Q(const std::string& AText) { return QString::fromStdString(AText); }

// Runs the event loop until APredicate holds; false when ATimeout passed first.
inline bool WaitUntil(const std::function<bool()>& APredicate,
                      std::chrono::milliseconds ATimeout = std::chrono::seconds(60)) {
  const auto deadline = std::chrono::steady_clock::now() + ATimeout;
  while (!APredicate()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(2);
  }
  return true;
}

class QueueDriver {
 public:
  QueueDriver() : FEncoder(std::make_unique<mevolt::TZADidaror>()), FQueue(std::make_unique<TConversionQueue>(*FEncoder)) {
    QObject::connect(FQueue.get(), &TConversionQueue::Notice, [this](const QString& AText) { FNotices << AText; });
    // The rows in the order their endings arrived, by source name (endings
    // come through notice threads: two quick tasks may arrive either way).
    QObject::connect(FQueue.get(), &TConversionQueue::RowChanged, [this](int ARow) {
      const TQueueRow& row = FQueue->Row(ARow);
      if (row.State != rsWaiting && !FEnded.contains(row.Source.FileName)) FEnded << row.Source.FileName;
    });
  }
  ~QueueDriver() {
    FEncoder->Stop(true);
    FQueue.reset();
  }

  TConversionQueue& Queue() { return *FQueue; }
  mevolt::TZADidaror& Encoder() { return *FEncoder; }
  const QStringList& Notices() const { return FNotices; }
  // Source names in the order their rows ended since the last Run.
  const QStringList& Ended() const { return FEnded; }

  // The sources of the rows the last Run started, in the order of their
  // tasks: the order the encoder starts them in.
  const QStringList& Started() const { return FStarted; }

  // Runs every unfinished row, one task at a time, to the batch's end.
  bool Run() {
    FEnded.clear();
    FStarted.clear();
    const int tasks = FQueue->Start(1);
    std::map<int, QString> byTask;
    for (int row = 0; row < FQueue->Count(); ++row)
      if (FQueue->Row(row).TaskIndex >= 0) byTask[FQueue->Row(row).TaskIndex] = FQueue->Row(row).Source.FileName;
    for (const auto& [task, source] : byTask) FStarted << source;
    if (tasks == 0) return true;
    return WaitUntil([this] { return FQueue->BatchEnded(); });
  }

 private:
  std::unique_ptr<mevolt::TZADidaror> FEncoder;
  std::unique_ptr<TConversionQueue> FQueue;
  QStringList FNotices;
  QStringList FEnded;
  QStringList FStarted;
};

}  // namespace quorvane::test
