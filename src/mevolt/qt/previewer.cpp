/*
 * Shows the engine's preview frames in a Qt tool window that stays on top. PaintFrame stores the
 * bitmap pointer and timestamp in the previewer and hands ShowFrame to the main thread. On the
 * first frame, ShowFrame creates the window, and on every frame it paints a deep copy of the
 * picture. When the user closes the window, it sets the previewer's atomic FClosed flag, and from
 * then on PaintFrame returns false.
 */
#include "mevolt/qt/previewer.h"

#include <QApplication>
#include <QCloseEvent>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include "mevolt/runtime/main_thread.h"
#include "mevolt/runtime/text_routines.h"

namespace mevolt {

// A window without designed contents: it paints the last picture at its origin.
class TPreviewerForm : public QWidget {
 public:
  // AClosed is the previewer's own flag, so the form must be gone before the previewer is; the
  // destructor resets it.
  explicit TPreviewerForm(std::atomic<bool>& AClosed)
      : QWidget(nullptr, Qt::Tool | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                             Qt::WindowCloseButtonHint),
        FClosed(AClosed) {
    // paintEvent covers every pixel, so Qt may skip erasing the background.
    setAttribute(Qt::WA_OpaquePaintEvent);
  }

  void SetPicture(QImage AImage) {
    FImage = std::move(AImage);
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    // The black fill covers any area the picture does not reach inside the fixed window size.
    painter.fillRect(rect(), Qt::black);
    painter.drawImage(0, 0, FImage);
  }
  void mousePressEvent(QMouseEvent* AEvent) override {
    // A press anywhere drags the window as its caption would.
    if (AEvent->button() == Qt::LeftButton && windowHandle()) windowHandle()->startSystemMove();
  }
  void closeEvent(QCloseEvent* AEvent) override {
    // This sets the flag that PaintFrame checks on the engine's thread.
    FClosed = true;
    AEvent->accept();
  }

 private:
  std::atomic<bool>& FClosed;
  QImage FImage;
};

namespace {

// A deep copy: the engine's bitmap is only valid during the call.
QImage ImageOf(const TBitmap& ABitmap) {
  // This QImage wraps the bitmap's memory without owning it; the format comes from the bitmap's
  // own format number.
  QImage image(ABitmap.Bits(), ABitmap.Width(), ABitmap.Height(), ABitmap.BytesPerLine(),
               QImage::Format(ABitmap.QImageFormat()));
  // An 8-bit bitmap is indexed, so its palette must travel with the image.
  if (ABitmap.BitsPixel() == 8) {
    QList<QRgb> table(ABitmap.ColorTable().begin(), ABitmap.ColorTable().end());
    image.setColorTable(table);
  }
  // The 32-bit bitmap's alpha byte carries nothing.
  if (image.format() == QImage::Format_ARGB32) image.reinterpretAsFormat(QImage::Format_RGB32);
  // copy() detaches the image from the bitmap's memory.
  return image.copy();
}

}  // namespace

TPreviewer::TPreviewer() = default;

TPreviewer::~TPreviewer() {
  // The form is a QWidget, so it is destroyed on the main thread.
  if (FForm) CallInMainThread([this] { FForm.reset(); });
}

QWidget* TPreviewer::Form() const { return FForm.get(); }

bool TPreviewer::PaintFrame(const TBitmap* ABitmap, int32_t AFrameNumber, int64_t APTS) {
  if (FClosed) return false;
  FBitmap = ABitmap;
  FFrameNumber = AFrameNumber;
  FPTS = APTS;
  CallInMainThread([this] { ShowFrame(); });
  // The flag is read again because the window may have been closed while the frame was being
  // shown.
  return !FClosed;
}

void TPreviewer::ShowFrame() {
  if (FClosed || !FBitmap || FBitmap->Empty()) return;
  if (!FForm) {
    FForm = std::make_unique<TPreviewerForm>(FClosed);
    // Sized once, to the first picture, and centred on the screen.
    FForm->setFixedSize(FBitmap->Width(), FBitmap->Height());
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
      QRect frame(QPoint(0, 0), FForm->size());
      frame.moveCenter(screen->availableGeometry().center());
      FForm->move(frame.topLeft());
    }
    FForm->show();
  }
  FForm->setWindowTitle(QString::fromStdString(MicrosecondsToText(FPTS)));
  FForm->SetPicture(ImageOf(*FBitmap));
}

void InstallQtPreviewer() {
  // Each request for a preview window gets a fresh previewer.
  SetPreviewWindowFactory([] { return std::make_unique<TPreviewer>(); });
}

void RemoveQtPreviewer() { SetPreviewWindowFactory(nullptr); }

}  // namespace mevolt
