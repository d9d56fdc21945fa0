// The preview window: driven from a conversion thread, shown on the main
// thread, and closed for good by the user.
#include <QApplication>
#include <QWidget>

#include <thread>

#include "encoder/encoder_support.h"
#include "mevolt/qt/previewer.h"
#include "mevolt/runtime/text_routines.h"

namespace mevolt::test {
namespace {

// Runs ACall on a thread of its own while this (main) thread serves it.
template <typename F>
auto OnWorker(F ACall) {
  decltype(ACall()) result{};
  std::atomic<bool> done{false};
  std::thread worker([&] {
    result = ACall();
    done = true;
  });
  // The main thread keeps processing Qt events while it waits, so whatever the call needs served
  // on the main thread can run. Joining straight away would block those events.
  WaitInMainThread([&] {
    QCoreApplication::processEvents();
    return done.load();
  });
  // The worker captures locals by reference, so it must be joined before `result` and `done` go
  // out of scope.
  worker.join();
  return result;
}

using PreviewerTest = EncoderTest;

TEST_F(PreviewerTest, WindowTakesTheFirstPictureSizeShowsTheTimeAndStaysClosed) {
  TPreviewer previewer;
  TBitmap first(160, 120, pf32bit);
  TBitmap larger(320, 240, pf24bit);

  // The first picture, 160x120, creates the window, shows it and gives it that size.
  ASSERT_TRUE(OnWorker([&] { return previewer.PaintFrame(&first, 1, 1500000); }));
  QWidget* form = previewer.Form();
  ASSERT_NE(form, nullptr);
  EXPECT_TRUE(form->isVisible());
  EXPECT_TRUE(form->windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_TRUE((form->windowFlags() & Qt::Tool) == Qt::Tool);
  EXPECT_EQ(form->size(), QSize(160, 120));
  EXPECT_EQ(form->windowTitle().toStdString(), MicrosecondsToText(1500000));

  // 3723004000 µs is 3723.004 s, which is 1 h 2 min 3.004 s. The title follows every picture, but
  // a larger picture does not resize the window.
  ASSERT_TRUE(OnWorker([&] { return previewer.PaintFrame(&larger, 2, 3723004000); }));
  EXPECT_EQ(form->size(), QSize(160, 120)) << "sized once, to the first picture";
  EXPECT_EQ(form->windowTitle().toStdString(), MicrosecondsToText(3723004000));

  form->close();  // as the user does
  // Once the user has closed the window, `PaintFrame` reports false. The title keeps the time of
  // the last picture shown.
  EXPECT_FALSE(OnWorker([&] { return previewer.PaintFrame(&first, 3, 4000000); }));
  EXPECT_FALSE(form->isVisible()) << "a closed preview is not shown again";
  EXPECT_EQ(form->windowTitle().toStdString(), MicrosecondsToText(3723004000));
}

TEST_F(PreviewerTest, ClosingThePreviewDuringAConversionEndsOnlyThePreview) {
  InstallQtPreviewer();
  TZADidaror enc;
  enc.SetPreview(true);
  enc.SetPreviewInterval(10);
  TEventRecorder events(enc);
  const int32_t t = enc.AddTask(TEncoderFixtures::Get().Mp4(2), "-re");
  ASSERT_GE(enc.SetOutput(t, dir.file("preview.mkv"), "-an -c:v mpeg4"), 0) << enc.LastErrMsg();
  enc.Start(1);

  // The window appears with the pictures; the user closes it half-way.
  QWidget* window = nullptr;
  // The conversion's window is recognised by the size it takes from its first picture.
  ASSERT_TRUE(WaitInMainThread([&] {
    QCoreApplication::processEvents();
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->isVisible() && w->size() == QSize(320, 240)) window = w;
    return window != nullptr;
  }, 10s));
  window->close();
  // This lambda runs at once and waits up to 5 s for the task's `phPreview` bit to clear. It then
  // takes a snapshot of `PostHooks`, so the later check sees the state right after the close, not
  // after the batch ended.
  const TPostHooks after_close = [&] {
    WaitInMainThread([&] { QCoreApplication::processEvents(); return !(enc.Tasks(t)->PostHooks() & phPreview); }, 5s);
    return enc.Tasks(t)->PostHooks();
  }();
  // Closing the preview must not stop the conversion, so the whole batch is still awaited.
  ASSERT_TRUE(WaitInMainThread([&] { QCoreApplication::processEvents(); return events.BatchEnded(); }, 30s));
  RemoveQtPreviewer();

  EXPECT_TRUE(events.Notice(t)->Finished) << events.Notice(t)->ExceptionMsg;
  EXPECT_EQ(after_close & phPreview, 0u) << "the preview is switched off once the user closed it";
  for (QWidget* w : QApplication::topLevelWidgets()) EXPECT_FALSE(w->isVisible()) << "it stays closed";
}

}  // namespace
}  // namespace mevolt::test
