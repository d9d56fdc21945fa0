// The window's log: the user's lines in the plain view, the engine's lines
// only behind the details box, and views that follow new lines unless the
// user scrolled up.
#include "app/main_window/log_view.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QPlainTextEdit>
#include <QScrollBar>

#include "app_dialog/form_access.h"

namespace quorvane::test {
namespace {

TEST(AppLogView, OutcomeLinesInThePlainViewEngineLinesOnlyInTheDetails) {
  TLogView log;
  log.resize(400, 200);
  log.show();
  log.AddMessage(QStringLiteral("***a.mp4: 已添加到转换列表。"));
  log.AddDetail(QStringLiteral("#140.32: Input #0, mov,mp4, from 'a.mp4':"));
  log.AddMessage(QStringLiteral("***a.mp4 完成"));

  EXPECT_EQ(log.UserText().toStdString(), "***a.mp4: 已添加到转换列表。\n***a.mp4 完成");
  // The first block's leading empty line is the empty text's own line.
  EXPECT_EQ(log.DetailsText().toStdString(),
            "***a.mp4: 已添加到转换列表。\n\n#140.32: Input #0, mov,mp4, from 'a.mp4':\n\n***a.mp4 完成\n");
  auto* user = Child<QPlainTextEdit>(log, "mmoUserLog");
  auto* details = Child<QPlainTextEdit>(log, "mmoLog");
  EXPECT_TRUE(user->isVisible());
  EXPECT_FALSE(details->isVisible());
  EXPECT_FALSE(log.DetailsShown());

  auto* toggle = Child<QCheckBox>(log, "chkLogDetails");
  toggle->click();
  EXPECT_TRUE(log.DetailsShown());
  EXPECT_TRUE(details->isVisible());
  EXPECT_FALSE(user->isVisible());
  toggle->click();
  EXPECT_TRUE(user->isVisible());
}

// Each view scrolls on its own: the plain view with the user's lines, the
// details with the engine's.
TEST(AppLogView, FollowsNewLinesUnlessTheUserScrolledUp) {
  struct TCase {
    const char* view;
    bool details;
  };
  const TCase cases[] = {{"mmoUserLog", false}, {"mmoLog", true}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.view);
    TLogView log;
    log.resize(400, 160);
    log.SetDetailsShown(c.details);
    auto add = [&](int ACount) {
      for (int i = 0; i < ACount; ++i) {
        if (c.details)
          log.AddDetail(QStringLiteral("#1.32: line %1").arg(i));
        else
          log.AddMessage(QStringLiteral("***file%1.mp4 完成").arg(i));
      }
      QApplication::processEvents();
    };
    QScrollBar* bar = Child<QPlainTextEdit>(log, c.view)->verticalScrollBar();

    // Lines written before the window shows (the files given at start-up).
    add(100);
    log.show();
    QApplication::processEvents();
    ASSERT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), bar->maximum()) << "the last line is in view";
    add(10);
    EXPECT_EQ(bar->value(), bar->maximum()) << "the view follows";

    // Scrolled up, the view stays put while lines arrive.
    bar->triggerAction(QAbstractSlider::SliderPageStepSub);
    const int kept = bar->value();
    const int oldMaximum = bar->maximum();
    ASSERT_LT(kept, oldMaximum);
    add(50);
    EXPECT_GT(bar->maximum(), oldMaximum);
    EXPECT_EQ(bar->value(), kept);

    // Back at the bottom, it follows again.
    bar->triggerAction(QAbstractSlider::SliderToMaximum);
    add(50);
    EXPECT_EQ(bar->value(), bar->maximum());
  }
}

// A view that was hidden while lines arrived shows its last line when it is
// switched to.
TEST(AppLogView, HiddenViewShowsItsLastLineWhenSwitchedTo) {
  TLogView log;
  log.resize(400, 160);
  log.show();
  for (int i = 0; i < 100; ++i) {
    log.AddDetail(QStringLiteral("#1.32: line %1").arg(i));
    log.AddMessage(QStringLiteral("***file%1.mp4 完成").arg(i));
  }
  QApplication::processEvents();
  log.SetDetailsShown(true);
  QApplication::processEvents();
  QScrollBar* bar = Child<QPlainTextEdit>(log, "mmoLog")->verticalScrollBar();
  ASSERT_GT(bar->maximum(), 0);
  EXPECT_EQ(bar->value(), bar->maximum());
}

}  // namespace
}  // namespace quorvane::test
