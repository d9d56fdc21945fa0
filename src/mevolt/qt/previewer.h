// TPreviewer: the preview window of a running conversion, a small tool window
// that stays on top of the others.
//
// The engine drives it from its conversion thread through TPreviewWindow;
// the window itself is created, painted and destroyed on the main thread
// while the conversion thread waits. It takes the size of the first picture
// once, shows each picture's time as its caption, moves with a press
// anywhere in it, and once the user closes it, it stays closed for the task.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "mevolt/runtime/preview_window.h"

class QWidget;

namespace mevolt {

class TPreviewerForm;

class TPreviewer : public TPreviewWindow {
 public:
  TPreviewer();
  ~TPreviewer() override;
  TPreviewer(const TPreviewer&) = delete;
  TPreviewer& operator=(const TPreviewer&) = delete;

  bool PaintFrame(const TBitmap* ABitmap, int32_t AFrameNumber, int64_t APTS) override;
  bool Closed() const { return FClosed; }
  // The window, once the first picture was shown (main thread; for tests).
  QWidget* Form() const;

 private:
  void ShowFrame();  // main thread

  // Main thread only.
  std::unique_ptr<TPreviewerForm> FForm;
  // Written on the main thread when the user closes the window, read by the
  // conversion thread after each hand-off.
  std::atomic<bool> FClosed{false};
  // Set by the conversion thread for the hand-off it waits for.
  const TBitmap* FBitmap = nullptr;
  int32_t FFrameNumber = 0;
  int64_t FPTS = 0;
};

// Makes every engine show its preview in a TPreviewer. Main thread, once a
// QApplication exists; RemoveQtPreviewer undoes it.
void InstallQtPreviewer();
void RemoveQtPreviewer();

}  // namespace mevolt
