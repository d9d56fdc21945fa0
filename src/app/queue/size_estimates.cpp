/*
 * Keeps one background size estimate at a time going over the queue's rows. Next picks the first
 * row still to convert whose stored estimate was made for another key and runs mevolt's estimator
 * on a new worker thread with copies of the row's options; the worker posts the outcome to the
 * main thread, which stores it in the queue, and Finished joins the thread and starts on the next
 * row. A shared flag outlives the object, so a result that runs after destruction does nothing,
 * and the destructor stops and joins a running worker. Needs, SpaceText and Shortfalls add the
 * estimates up per output and weigh them against free space.
 */
#include "app/queue/size_estimates.h"

#include <sys/resource.h>
#include <unistd.h>
#include <sys/syscall.h>

#include <QCoreApplication>
#include <QFileInfo>
#include <QPointer>

#include "app/common/qt_text.h"
#include "app/queue/conversion_queue.h"
#include "mevolt/logger.h"

namespace quorvane {

TSizeEstimates::TSizeEstimates(TConversionQueue& AQueue, QObject* AParent) : QObject(AParent), FQueue(AQueue) {
  // New rows, rows given other settings, and the end of a batch may each
  // leave rows without an estimate of their task as it is.
  connect(&FQueue, &TConversionQueue::RowsInserted, this, &TSizeEstimates::Next);
  connect(&FQueue, &TConversionQueue::RowChanged, this, &TSizeEstimates::Next);
  connect(&FQueue, &TConversionQueue::BatchFinished, this, &TSizeEstimates::Next);
  // Removed rows change the totals but need no estimate, so only Changed is emitted.
  connect(&FQueue, &TConversionQueue::RowsRemoved, this, [this] { emit Changed(); });
  // A batch that starts takes the processors: the estimate running gives way.
  connect(&FQueue, &TConversionQueue::BatchLineChanged, this, [this] {
    // Only while a batch runs; the stopped estimate is made again when BatchFinished calls Next.
    if (FJob && FQueue.Running()) FJob->Estimator.Stop();
  });
}

TSizeEstimates::~TSizeEstimates() {
  *FAlive = false;
  if (!FJob) return;
  FJob->Estimator.Stop();
  // The worker's call to this thread is served while it ends.
  mevolt::WaitInMainThread([this] { return FJob->Done.load(); });
  FJob->Worker.join();
}

void TSizeEstimates::Next() {
  // One estimate at a time and none during a batch; Finished and the queue's signals call again.
  if (FJob || FQueue.Running()) return;
  for (int index = 0; index < FQueue.Count(); ++index) {
    const TQueueRow& row = FQueue.Row(index);
    if (!row.Unfinished() || !row.Unconvertible.isEmpty() || row.Chunked) continue;
    const QString key = row.EstimateKey();
    // A key that no longer matches, after the row's settings changed, makes the row pending again.
    if (row.EstimatedFor == key) continue;
    auto job = std::make_unique<TJob>();
    TJob* running = job.get();
    // Copies, so the worker never reads the row, which the queue may change or remove meanwhile.
    const mevolt::TInputOptions input = row.Input;
    const mevolt::TOutputOptions output = row.Output;
    running->Estimator.SetSender(&FLines);
    // Both guards are checked on the main thread before the posted result touches this object.
    QPointer<TSizeEstimates> self(this);
    std::shared_ptr<std::atomic<bool>> alive = FAlive;
    running->Worker = std::thread([running, input, output, key, self, alive] {
      // Behind the window and the conversions in the processors' queue.
      setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), 15);
      mevolt::TOutputEstimate estimate;
      running->Estimator.Estimate({input}, output, estimate);
      mevolt::PostToMainThread([self, alive, key, estimate] {
        if (!*alive || !self) return;
        // A stopped estimate is made again later; any other outcome is the row's.
        if (estimate.Size < 0 && self->FJob && self->FJob->Estimator.Stopped()) {
          self->Finished();
          return;
        }
        self->FQueue.SetEstimate(key, estimate.Size, Text(estimate.Error));
        self->Finished();
      });
      // Set only after posting, so the destructor's wait ends when the worker needs nothing more
      // from the main thread.
      running->Done = true;
    });
    FJob = std::move(job);
    return;
  }
}

void TSizeEstimates::Finished() {
  if (FJob) {
    FJob->Worker.join();
    FJob.reset();
  }
  emit Changed();
  Next();
}

// Every unfinished, convertible row counts, Chunked ones included; a row without a current
// estimate enters as 0 bytes so that its output still reaches SpaceNeeds.
std::vector<mevolt::TSpaceNeed> TSizeEstimates::Needs(int* AEstimated, int* ACount) const {
  std::vector<std::pair<std::string, int64_t>> outputs;
  int estimated = 0, count = 0;
  for (const TQueueRow& row : FQueue.Rows()) {
    if (!row.Unfinished() || !row.Unconvertible.isEmpty()) continue;
    ++count;
    const bool known = row.EstimatedFor == row.EstimateKey() && row.EstimatedSize >= 0;
    estimated += known;
    outputs.emplace_back(row.Output.FileName, known ? row.EstimatedSize : 0);
  }
  if (AEstimated) *AEstimated = estimated;
  if (ACount) *ACount = count;
  return mevolt::SpaceNeeds(outputs, FFreeSpace);
}

QString TSizeEstimates::SpaceText() const {
  int estimated = 0, count = 0;
  const std::vector<mevolt::TSpaceNeed> needs = Needs(&estimated, &count);
  // Nothing is said until at least one row has an estimate.
  if (count == 0 || estimated == 0) return {};
  int64_t total = 0;
  for (const mevolt::TSpaceNeed& need : needs) total += need.Needed;
  QString text = QCoreApplication::translate("quorvane::TfrmConverter", "预计输出约 %1 (已估计 %2/%3 个文件)")
                     .arg(SizeCellText(total))
                     .arg(estimated)
                     .arg(count);
  for (const mevolt::TSpaceNeed& need : needs) {
    // A negative Free means that folder's space is unknown; its part is left out.
    if (need.Free < 0) continue;
    text += QCoreApplication::translate("quorvane::TfrmConverter", ", %1 可用 %2")
                .arg(Text(need.Folder), SizeCellText(need.Free));
    if (!need.Fits()) text += QCoreApplication::translate("quorvane::TfrmConverter", " (不够!)");
  }
  return text;
}

QStringList TSizeEstimates::Shortfalls() const {
  QStringList lines;
  for (const mevolt::TSpaceNeed& need : Needs(nullptr, nullptr))
    if (!need.Fits())
      lines << QCoreApplication::translate("quorvane::TfrmConverter", "预计输出约 %1, 但 %2 只有 %3 可用空间。")
                   .arg(SizeCellText(need.Needed), Text(need.Folder), SizeCellText(need.Free));
  return lines;
}

}  // namespace quorvane
