// The estimated size of every row's output, made in the background from
// sample encodes (mevolt::TEstimator), one row at a time on a worker of its
// own at a low priority, and never while the list is converting; and what
// the rows still to convert need against the free space of their folders.
//
// Threads: everything here runs on the main thread but the estimate itself,
// whose result comes back through the main-thread queue.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <atomic>
#include <memory>
#include <thread>

#include "mevolt/encoder.h"

namespace quorvane {

class TConversionQueue;

class TSizeEstimates : public QObject {
  Q_OBJECT

 public:
  // AQueue must outlive this object.
  explicit TSizeEstimates(TConversionQueue& AQueue, QObject* AParent = nullptr);
  // Stops the running estimate and waits for it.
  ~TSizeEstimates() override;

  // Where the free space of a folder is read; the file system's by default.
  void SetFreeSpace(mevolt::TFreeSpace AValue) { FFreeSpace = std::move(AValue); }
  // Whether an estimate is being made.
  bool Busy() const { return FJob != nullptr; }
  // What the estimates' passes name as the sender of their log lines: the
  // window leaves those lines out of its log.
  const mevolt::TObject* LinesSender() const { return &FLines; }

  // The rows still to convert against the free space of their folders: "预计
  // 输出约 1.2 GB (3/5 个文件), /out 可用 68.9 GB". Empty without rows.
  QString SpaceText() const;
  // One sentence per file system the rows still to convert would not fit
  // in, by their estimates; empty when they fit (or nothing is estimated).
  QStringList Shortfalls() const;

 signals:
  // An estimate arrived, or what the line says may have changed.
  void Changed();

 private:
  // Starts the estimate of the next row that needs one, unless one runs or
  // the list converts.
  void Next();
  void Finished();
  std::vector<mevolt::TSpaceNeed> Needs(int* AEstimated, int* ACount) const;

  TConversionQueue& FQueue;  // borrowed, outlives this object
  mevolt::TFreeSpace FFreeSpace;
  mevolt::TObject FLines;
  struct TJob {
    mevolt::TEstimator Estimator;   // Stop from the main thread; the rest on the worker
    std::atomic<bool> Done{false};  // set by the worker as it ends
    std::thread Worker;
  };
  std::unique_ptr<TJob> FJob;
  // Shared with the posted result: false once this object is gone.
  std::shared_ptr<std::atomic<bool>> FAlive = std::make_shared<std::atomic<bool>>(true);
};

}  // namespace quorvane
