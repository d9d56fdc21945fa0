// Small pictures of the sources for the file list, decoded one file at a time
// on a worker thread of their own so that the window stays live while many
// files are added.
//
// Threads: Request, Clear, Pending and the destructor run on the main thread.
// The worker thread owns its decoder component and decodes. FMutex guards the
// queue, the decoder pointer and the stop flag, and is never held while
// decoding or while a result is handed over. Results travel to the main
// thread through its event loop; one that a Clear overtook is dropped there.
#pragma once

#include <QImage>
#include <QObject>
#include <QString>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace mevolt {
class TFFDecoder;
}

namespace quorvane {

class TThumbnailDecoder;

// The thumbnail of one file: a picture some way into it (or its first one
// where that cannot be reached), AHeight pixels high with the displayed
// aspect kept. A null picture for a file without video, one the libraries
// cannot read, or when ACancel became true on the way. Any thread; the
// decoder is used by this call alone meanwhile.
QImage MakeThumbnail(mevolt::TFFDecoder& ADecoder, const QString& AFileName, int AHeight,
                     const std::atomic<bool>& ACancel);

class TThumbnailMaker : public QObject {
  Q_OBJECT

 public:
  explicit TThumbnailMaker(int AHeight = 64, QObject* AParent = nullptr);
  // Stops the picture being made and waits for the worker.
  ~TThumbnailMaker() override;

  int Height() const { return FHeight; }
  // Queues a file; returns at once.
  void Request(const QString& AFileName);
  // Drops every queued file and stops the one being made: nothing asked
  // before this arrives any more.
  void Clear();
  // Files asked for whose answer has not arrived yet.
  int Pending() const { return FPending; }

 signals:
  // The answer to a request, on the main thread, in the order asked. The
  // picture is null where the file has none.
  void ThumbnailMade(const QString& AFileName, const QImage& APicture);

 private:
  struct TRequest {
    QString FileName;
    quint64 Generation = 0;
  };
  void Run();
  void Deliver(const QString& AFileName, const QImage& APicture, quint64 AGeneration);

  const int FHeight;
  // Main thread only.
  int FPending = 0;
  // Raised by Clear (main thread) to stop the current file; the worker lowers
  // it as it takes the next one.
  std::atomic<bool> FCancel{false};

  std::mutex FMutex;
  std::condition_variable FWake;
  std::deque<TRequest> FQueue;                // guarded by FMutex
  quint64 FGeneration = 0;                    // guarded by FMutex; Clear counts it up
  bool FStop = false;                         // guarded by FMutex
  bool FWorkerDone = false;                   // guarded by FMutex
  TThumbnailDecoder* FDecoder = nullptr;      // guarded by FMutex; owned by the worker while it runs
  std::thread FWorker;
};

}  // namespace quorvane
