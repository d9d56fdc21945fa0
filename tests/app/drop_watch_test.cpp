/*
 * Drives TDropWatch with hand-made drag-enter and drop events sent to real QWidgets. The tests
 * check that the watcher turns a widget's acceptDrops on and off as it is enabled, moved to
 * another control or destroyed. They also check that only a copy of local file URLs is accepted,
 * with the paths handed to the OnFilesDropped callback. The fixture makes one QApplication for the
 * whole suite and binds the watcher to its own widget before each test. Every delivered list is
 * collected in drops_, so a test reads drops_ to see what got through.
 */
#include "app/desktop/drop_watch.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>
#include <QWidget>
#include <functional>
#include <memory>
#include <utility>

namespace quorvane {
namespace {

class AppBuilderDropWatchTests : public ::testing::Test {
 protected:
  // Widgets need a QApplication, and only one may exist, so one is made only when none exists yet.
  // argc and argv are static because QApplication needs them to stay valid for as long as it
  // lives.
  static void SetUpTestSuite() {
    static int argc = 1;
    static char name[] = "AppBuilderTests";
    static char* argv[] = {name, nullptr};
    if (!QApplication::instance()) app_ = std::make_unique<QApplication>(argc, argv);
  }
  // This only destroys an application the suite made itself. If one already existed, app_ stayed
  // empty and nothing happens here.
  static void TearDownTestSuite() { app_.reset(); }

  void SetUp() override {
    watch_.SetWatchControl(&widget_);
    // Besides collecting the files, the callback checks that it is this fixture's watcher that
    // reports them.
    watch_.SetOnFilesDropped([this](TDropWatch* sender, const QStringList& files) {
      EXPECT_EQ(sender, &watch_);
      drops_.append(files);
    });
  }

  static std::unique_ptr<QMimeData> Files(const QStringList& AUrls) {
    auto data = std::make_unique<QMimeData>();
    QList<QUrl> urls;
    for (const QString& url : AUrls) urls.append(QUrl(url));
    data->setUrls(urls);
    return data;
  }

  // Drags the data onto the widget the way the desktop does: enter, then drop.
  // Gives whether the enter and the drop were accepted.
  std::pair<bool, bool> DragAndDrop(const QMimeData& AData, Qt::DropActions AActions = Qt::CopyAction | Qt::MoveAction,
                                    const std::function<void()>& ABetween = {}) {
    // The enter is sent before the drop, as the desktop does. ABetween runs between the two, so a
    // test can change the watcher in the middle of a drag.
    QDragEnterEvent enter(QPoint(5, 5), AActions, &AData, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&widget_, &enter);
    if (ABetween) ABetween();
    // With Shift held the desktop proposes a move, which must not be taken.
    QDropEvent drop(QPointF(5, 5), AActions, &AData, Qt::LeftButton, Qt::ShiftModifier);
    // A move can only be proposed when it is among the offered actions, so the check is skipped
    // for copy-only drags.
    if (AActions & Qt::MoveAction) {
      EXPECT_EQ(drop.proposedAction(), Qt::MoveAction);
    }
    QApplication::sendEvent(&widget_, &drop);
    if (drop.isAccepted()) {
      EXPECT_EQ(drop.dropAction(), Qt::CopyAction) << "a drop is never taken as a move";
    }
    // The first value tells whether the drag was let in, the second whether the files were taken.
    return {enter.isAccepted(), drop.isAccepted()};
  }

  // Static and inline, so SetUpTestSuite and TearDownTestSuite share one application across every
  // fixture instance.
  static inline std::unique_ptr<QApplication> app_;
  QWidget widget_;
  TDropWatch watch_;
  QList<QStringList> drops_;
};

TEST_F(AppBuilderDropWatchTests, EnabledWatcherDeliversEveryDroppedFileInOrder) {
  watch_.SetEnabled(true);
  EXPECT_TRUE(widget_.acceptDrops());
  // The https URL sits among local ones to show that it is skipped without breaking the order of
  // the others.
  auto data = Files(
      {"file:///media/b clip.avi", "file:///media/a.mp4", "https://example.org/remote.mp4", "file:///media/c.mkv"});
  EXPECT_EQ(DragAndDrop(*data), std::make_pair(true, true));
  ASSERT_EQ(drops_.size(), 1);
  // The file URLs become plain local paths in the order they were dropped, with the blank in "b
  // clip.avi" kept.
  EXPECT_EQ(drops_[0], (QStringList{"/media/b clip.avi", "/media/a.mp4", "/media/c.mkv"}));
  // FilesList holds the list from the latest drop.
  EXPECT_EQ(watch_.FilesList(), drops_[0]);

  // A second drop is delivered as a separate list, not added to the first.
  EXPECT_EQ(DragAndDrop(*Files({"file:///media/d.wav", "file:///media/e.wav"})), std::make_pair(true, true));
  ASSERT_EQ(drops_.size(), 2);
  EXPECT_EQ(drops_[1], (QStringList{"/media/d.wav", "/media/e.wav"}));
}

TEST_F(AppBuilderDropWatchTests, DisabledWatcherRefusesDropsUntilEnabledAgain) {
  auto data = Files({"file:///media/a.mp4", "file:///media/b.mp4"});
  // A new watcher starts disabled, so its widget refuses drags from the start.
  EXPECT_FALSE(widget_.acceptDrops());
  EXPECT_EQ(DragAndDrop(*data), std::make_pair(false, false));

  watch_.SetEnabled(true);
  // Disabled in the middle of a drag: the drop itself is refused.
  EXPECT_EQ(DragAndDrop(*data, Qt::CopyAction, [&] { watch_.SetEnabled(false); }), std::make_pair(true, false));
  // Disabling also turns acceptDrops off on the widget, and nothing was delivered.
  EXPECT_FALSE(widget_.acceptDrops());
  EXPECT_TRUE(drops_.isEmpty());

  watch_.SetEnabled(true);
  EXPECT_EQ(DragAndDrop(*data), std::make_pair(true, true));
  EXPECT_EQ(drops_.size(), 1);
}

TEST_F(AppBuilderDropWatchTests, RefusesWhatIsNotACopyOfLocalFiles) {
  watch_.SetEnabled(true);
  // Refused: a remote URL, plain text that only looks like a path, and a local file offered only
  // as a move, since there is no copy to take.
  EXPECT_EQ(DragAndDrop(*Files({"https://example.org/remote.mp4"})), std::make_pair(false, false));
  QMimeData text;
  text.setText("/media/a.mp4");
  EXPECT_EQ(DragAndDrop(text), std::make_pair(false, false));
  EXPECT_EQ(DragAndDrop(*Files({"file:///media/a.mp4"}), Qt::MoveAction), std::make_pair(false, false));
  EXPECT_TRUE(drops_.isEmpty());
}

TEST_F(AppBuilderDropWatchTests, AnotherWatchControlTakesTheHookAlong) {
  watch_.SetEnabled(true);
  QWidget other;
  // Moving the watcher clears acceptDrops on the old widget and sets it on the new one.
  // DragAndDrop still targets widget_, which now refuses.
  watch_.SetWatchControl(&other);
  EXPECT_FALSE(widget_.acceptDrops());
  EXPECT_TRUE(other.acceptDrops());
  EXPECT_EQ(DragAndDrop(*Files({"file:///media/a.mp4"})), std::make_pair(false, false));

  // A null control unhooks the watcher, and the last watched widget refuses drops again.
  watch_.SetWatchControl(nullptr);
  EXPECT_FALSE(other.acceptDrops());
  EXPECT_EQ(watch_.WatchControl(), nullptr);
  EXPECT_TRUE(drops_.isEmpty());
}

TEST_F(AppBuilderDropWatchTests, DestroyedWatchControlIsReleased) {
  auto watched = std::make_unique<QWidget>();
  watch_.SetWatchControl(watched.get());
  watch_.SetEnabled(true);
  // Destroying the watched widget clears the watcher's control and also turns Enabled off. Both
  // enabling again and attaching a widget are needed before drops are taken again.
  watched.reset();
  EXPECT_EQ(watch_.WatchControl(), nullptr);
  EXPECT_FALSE(watch_.Enabled());
  watch_.SetEnabled(true);
  watch_.SetWatchControl(&widget_);
  EXPECT_TRUE(widget_.acceptDrops());
}

TEST_F(AppBuilderDropWatchTests, WatcherOwnedByItsWidgetGoesWithIt) {
  auto watched = std::make_unique<QWidget>();
  // Parented to the widget it watches, so Qt deletes the watcher as part of deleting that widget.
  auto* owned = new TDropWatch(watched.get());  // owned by the widget
  owned->SetWatchControl(watched.get());
  owned->SetEnabled(true);
  watched.reset();  // must neither crash nor touch freed memory
  SUCCEED();
}

TEST_F(AppBuilderDropWatchTests, DestroyedWatcherLeavesTheWidgetRefusingDrops) {
  QWidget watched;
  {
    // Leaving this scope destroys the watcher, which must turn the widget's acceptDrops off again.
    TDropWatch watch;
    watch.SetWatchControl(&watched);
    watch.SetEnabled(true);
    EXPECT_TRUE(watched.acceptDrops());
  }
  EXPECT_FALSE(watched.acceptDrops());
  auto data = Files({"file:///media/a.mp4"});
  // Sent by hand because DragAndDrop only targets widget_; with no watcher left, the enter is
  // refused.
  QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&watched, &enter);
  EXPECT_FALSE(enter.isAccepted());
}

}  // namespace
}  // namespace quorvane
