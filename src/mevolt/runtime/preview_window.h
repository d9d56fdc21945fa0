// The window that shows the pictures of a running conversion.
//
// The engine knows only this interface; a client with a user interface (the
// Qt module's TPreviewer) installs a factory for it. Without a factory no
// preview window exists and a preview asked for is refused with a message.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "mevolt/runtime/bitmap.h"

namespace mevolt {

class TPreviewWindow {
 public:
  virtual ~TPreviewWindow() = default;
  // Shows the picture (valid only during the call) with its time; false once
  // the user has closed the window, which then stays closed. Called from a
  // conversion thread; the window is shown on the main thread meanwhile.
  virtual bool PaintFrame(const TBitmap* ABitmap, int32_t AFrameNumber, int64_t APTS) = 0;
};

using TPreviewWindowFactory = std::function<std::unique_ptr<TPreviewWindow>()>;

// Process-wide; may be called on any thread. An empty factory removes it.
void SetPreviewWindowFactory(TPreviewWindowFactory AFactory);
// A new window, or null when no factory is installed.
std::unique_ptr<TPreviewWindow> CreatePreviewWindow();

}  // namespace mevolt
