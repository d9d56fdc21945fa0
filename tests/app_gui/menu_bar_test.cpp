// The main window's menu bar: every entry in its menu with its usual key,
// each doing what its button or the list's menu does and usable exactly
// when that is, the view's choices, the help page and the About box.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QSet>
#include <QTest>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>
#include <QImage>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <utility>
#include <vector>

#include "app/converter_form.h"
#include "app/help_windows.h"
#include "app/option_form.h"
#include "app/preset_library.h"
#include "app/preset_manager.h"
#include "app/queue/queue_table_model.h"
#include "app_dialog/modal_answerer.h"
#include "app_gui/window_fixture.h"
#include "mevolt/loader.h"
#include "support/fixture_generator.h"
#include "support/test_env.h"

namespace quorvane::test {
namespace {

using mevolt::test::TempDir;
namespace fs = std::filesystem;

// Turns a UTF-8 path from the temporary folder into the QString that the window's setters and
// AddFiles take.
QString Q(const std::string& AText) { return QString::fromStdString(AText); }

// Each test gets a fresh temporary folder for its sounds, saved lists and copied documentation.
// SetUp stops early through RequireLibraries before any window is built.
class MenuBarTest : public ::testing::Test {
 protected:
  void SetUp() override { mevolt::test::RequireLibraries(); }

  // Writes an audio-only fixture of ASeconds (half a second by default) into the test's folder and
  // returns its full path, ready for AddFiles or a replaced file chooser.
  QString Sound(const std::string& AName, double ASeconds = 0.5) {
    mevolt::test::MakeAudioOnly(dir.file(AName), ASeconds);
    return Q(dir.file(AName));
  }
  // Looks the entry up by object name anywhere below the window. An absent entry is recorded as a
  // failure that names it, and callers use the returned reference directly.
  static QAction& Entry(WindowDriver& ADriver, const char* AName) {
    auto* action = ADriver.Window().findChild<QAction*>(QString::fromLatin1(AName));
    EXPECT_NE(action, nullptr) << AName;
    return *action;
  }
  // Reads the file-name column of every row, top to bottom, so that order checks compare whole
  // lists; for example a, b, c becomes c, a, b after Move to top on row 2.
  static QStringList FileColumn(WindowDriver& ADriver) {
    QStringList names;
    for (int row = 0; row < ADriver.Rows(); ++row) names << ADriver.Cell(row, TQueueTableModel::colFile);
    return names;
  }
  // Window-wide shortcuts and QTest key clicks reach the actions only in the active window, so the
  // window is shown, activated and waited on for up to 5 s; WaitUntil's result is left unchecked,
  // and later assertions show a failure.
  static void Show(WindowDriver& ADriver) {
    ADriver.Window().show();
    ADriver.Window().activateWindow();
    QApplication::setActiveWindow(&ADriver.Window());
    WaitUntil([&] { return ADriver.Window().isActiveWindow(); }, std::chrono::seconds(5));
  }

  TempDir dir;
};

// Each entry is found by name, must sit directly in its named menu, and is compared on caption and
// shortcut; an empty QKeySequence means the entry has no key.
TEST_F(MenuBarTest, EveryEntryIsInItsMenuWithItsUsualKeyAndNoKeyIsTakenTwice) {
  struct TEntry {
    const char* Menu;
    const char* Name;
    const char* Caption;
    QKeySequence Keys;
  };
  // The 23 expected entries: 6 in File, 7 in Edit, 5 in Convert, 1 in Presets, 2 in View and 2 in
  // Help; captions are UTF-8 literals, read with fromUtf8 below.
  const TEntry entries[] = {
      {"mnuFile", "actAddFiles", "添加文件…", QKeySequence(Qt::CTRL | Qt::Key_O)},
      {"mnuFile", "actAddFolder", "添加文件夹…", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_O)},
      {"mnuFile", "actWatchFolder", "监视文件夹…", QKeySequence()},
      {"mnuFile", "actOpenList", "打开列表…", QKeySequence(Qt::CTRL | Qt::Key_L)},
      {"mnuFile", "actSaveList", "保存列表…", QKeySequence(Qt::CTRL | Qt::Key_S)},
      {"mnuFile", "actQuit", "退出", QKeySequence(Qt::CTRL | Qt::Key_Q)},
      {"mnuEdit", "actRemove", "删除", QKeySequence(Qt::Key_Delete)},
      {"mnuEdit", "actClear", "清空", QKeySequence()},
      {"mnuEdit", "actSelectAll", "全选", QKeySequence(Qt::CTRL | Qt::Key_A)},
      {"mnuEdit", "actMoveUp", "上移", QKeySequence(Qt::CTRL | Qt::Key_Up)},
      {"mnuEdit", "actMoveDown", "下移", QKeySequence(Qt::CTRL | Qt::Key_Down)},
      {"mnuEdit", "actMoveToTop", "移到顶部", QKeySequence(Qt::CTRL | Qt::Key_Home)},
      {"mnuEdit", "actRowSettings", "这些文件的设置…", QKeySequence(Qt::ALT | Qt::Key_Return)},
      {"mnuConvert", "actStart", "开始", QKeySequence(Qt::CTRL | Qt::Key_Return)},
      {"mnuConvert", "actPause", "暂停", QKeySequence(Qt::CTRL | Qt::Key_P)},
      {"mnuConvert", "actResume", "继续", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_P)},
      {"mnuConvert", "actStop", "停止", QKeySequence(Qt::Key_Escape)},
      {"mnuConvert", "actRetryFailed", "重试失败的文件", QKeySequence(Qt::CTRL | Qt::Key_R)},
      {"mnuPresets", "actManagePresets", "管理预设…", QKeySequence()},
      {"mnuView", "actDetails", "详细信息", QKeySequence()},
      {"mnuView", "actThumbnails", "缩略图", QKeySequence()},
      {"mnuHelp", "actHelp", "帮助", QKeySequence(Qt::Key_F1)},
      {"mnuHelp", "actAbout", "关于 Quorvane", QKeySequence()},
  };
  WindowDriver driver;
  auto* bar = driver.Window().findChild<QMenuBar*>(QStringLiteral("mnuMain"));
  ASSERT_NE(bar, nullptr);
  QStringList menus;
  // Each top-level action of the bar carries a menu, and the QStringList comparison is ordered, so
  // the menus' left-to-right order is checked as well.
  for (QAction* menu : bar->actions()) menus << menu->menu()->objectName();
  EXPECT_EQ(menus, (QStringList{QStringLiteral("mnuFile"), QStringLiteral("mnuEdit"), QStringLiteral("mnuConvert"),
                                QStringLiteral("mnuPresets"), QStringLiteral("mnuView"), QStringLiteral("mnuHelp")}));
  for (const TEntry& entry : entries) {
    SCOPED_TRACE(entry.Name);
    QAction& action = Entry(driver, entry.Name);
    auto* menu = driver.Window().findChild<QMenu*>(QString::fromLatin1(entry.Menu));
    ASSERT_NE(menu, nullptr);
    // contains() checks the menu's own actions only, so an entry placed in a submenu would fail
    // here.
    EXPECT_TRUE(menu->actions().contains(&action));
    EXPECT_EQ(action.text(), QString::fromUtf8(entry.Caption));
    EXPECT_EQ(action.shortcut(), entry.Keys);
  }
  // A key taken by two things of the window would do neither.
  QSet<QString> taken;
  // Walks every QAction of the window, not only the menu entries, and every alternate shortcut of
  // each; keys are compared as text, so the same combination set on two actions shows up as a
  // repeated string.
  for (QAction* action : driver.Window().findChildren<QAction*>())
    for (const QKeySequence& keys : action->shortcuts()) {
      EXPECT_FALSE(taken.contains(keys.toString())) << keys.toString().toStdString();
      taken.insert(keys.toString());
    }
}

// The list's entries follow what the list allows; each does what its button
// or the list's own menu does.
TEST_F(MenuBarTest, TheEntriesChangeTheListAsTheirButtonsDo) {
  const QString a = Sound("a.wav"), b = Sound("b.wav"), c = Sound("c.wav");
  WindowDriver driver;
  // Replaces the file chooser, so Add files takes these three paths without a native dialog.
  driver.Window().SetChooseFiles([&] { return QStringList{a, b, c}; });
  // On an empty list, every entry that needs rows, a selection or a batch is disabled, while
  // adding stays available.
  for (const char* name : {"actRemove", "actClear", "actStart", "actStop", "actPause", "actResume", "actSaveList",
                           "actSelectAll", "actMoveUp", "actRowSettings"})
    EXPECT_FALSE(Entry(driver, name).isEnabled()) << name << " on an empty list";
  EXPECT_TRUE(Entry(driver, "actAddFiles").isEnabled());

  // The entry takes the same path as its button: three rows in chosen order, and the option dialog
  // shown once for the whole addition rather than once per file.
  Entry(driver, "actAddFiles").trigger();
  ASSERT_EQ(FileColumn(driver), (QStringList{QStringLiteral("a.wav"), QStringLiteral("b.wav"), QStringLiteral("c.wav")}));
  EXPECT_EQ(driver.DialogShows(), 1);
  for (const char* name : {"actRemove", "actClear", "actStart", "actSaveList", "actSelectAll"})
    EXPECT_TRUE(Entry(driver, name).isEnabled()) << name;
  // Rows exist but none is selected, so moving has nothing to act on.
  EXPECT_FALSE(Entry(driver, "actMoveUp").isEnabled()) << "nothing selected";

  // Trace: c (row 2) is selected; Move to top gives c, a, b, Move down gives a, c, b, and Move up
  // gives c, a, b again. This holds only because the selection follows the moved row.
  driver.SelectRow(2);
  ASSERT_TRUE(Entry(driver, "actMoveToTop").isEnabled());
  Entry(driver, "actMoveToTop").trigger();
  EXPECT_EQ(FileColumn(driver), (QStringList{QStringLiteral("c.wav"), QStringLiteral("a.wav"), QStringLiteral("b.wav")}));
  Entry(driver, "actMoveDown").trigger();
  EXPECT_EQ(FileColumn(driver), (QStringList{QStringLiteral("a.wav"), QStringLiteral("c.wav"), QStringLiteral("b.wav")}));
  Entry(driver, "actMoveUp").trigger();
  EXPECT_EQ(FileColumn(driver), (QStringList{QStringLiteral("c.wav"), QStringLiteral("a.wav"), QStringLiteral("b.wav")}));

  // The settings of the selected rows, in the option dialog.
  Entry(driver, "actRowSettings").trigger();
  // The driver counts and answers each option dialog; this is the second show.
  EXPECT_EQ(driver.DialogShows(), 2);

  Entry(driver, "actSelectAll").trigger();
  EXPECT_EQ(driver.List().selectionModel()->selectedRows().size(), 3);

  // Saved, cleared and opened again: the same files in the same order.
  const std::string list = dir.file("list.txt");
  // Saving goes through the batch-file chooser and opening through the list-file chooser; both
  // point at one path, so the round trip reads back what was written.
  driver.Window().SetChooseBatchFile([&] { return Q(list); });
  Entry(driver, "actSaveList").trigger();
  ASSERT_TRUE(fs::exists(list));
  Entry(driver, "actClear").trigger();
  EXPECT_EQ(driver.Rows(), 0);
  // The model and the encoder's tasks are checked separately, since Clear must empty both.
  EXPECT_EQ(driver.Window().Encoder().TasksCount(), 0);
  driver.Window().SetChooseListFile([&] { return Q(list); });
  Entry(driver, "actOpenList").trigger();
  EXPECT_EQ(FileColumn(driver), (QStringList{QStringLiteral("c.wav"), QStringLiteral("a.wav"), QStringLiteral("b.wav")}))
      << driver.Log().toStdString();

  // After reopening, row 1 is a.wav; removing it leaves c, b, and the encoder's task count drops
  // with the row.
  driver.SelectRow(1);
  Entry(driver, "actRemove").trigger();
  EXPECT_EQ(FileColumn(driver), (QStringList{QStringLiteral("c.wav"), QStringLiteral("b.wav")}));
  EXPECT_EQ(driver.Window().Encoder().TasksCount(), 2);

  // Quit closes the window as its close button does.
  Show(driver);
  Entry(driver, "actQuit").trigger();
  EXPECT_FALSE(driver.Window().isVisible());
}

// The batch's end is told on this thread: until the event loop runs, the
// batch counts as running however fast its tasks are.
TEST_F(MenuBarTest, TheBatchEntriesStartPauseResumeAndStopIt) {
  // Two-second sounds; the checks right after the trigger run before the event loop can report any
  // end.
  const QString a = Sound("a.wav", 2.0), b = Sound("b.wav", 2.0);
  WindowDriver driver;
  driver.Window().AddFiles({a, b});
  Entry(driver, "actStart").trigger();
  // While the batch runs, only Stop and Pause remain enabled among the buttons, and the entries
  // that change the list follow them.
  EXPECT_EQ(driver.EnabledButtons(), (QStringList{QStringLiteral("btnStop"), QStringLiteral("btnPause")}));
  EXPECT_FALSE(Entry(driver, "actStart").isEnabled());
  EXPECT_FALSE(Entry(driver, "actAddFiles").isEnabled());
  EXPECT_FALSE(Entry(driver, "actMoveUp").isEnabled());
  ASSERT_TRUE(Entry(driver, "actPause").isEnabled());
  Entry(driver, "actPause").trigger();
  EXPECT_TRUE(driver.Window().Encoder().Paused());
  EXPECT_FALSE(Entry(driver, "actPause").isEnabled());
  ASSERT_TRUE(Entry(driver, "actResume").isEnabled());
  Entry(driver, "actResume").trigger();
  EXPECT_FALSE(driver.Window().Encoder().Paused());
  // Stop asks first, as Esc does; the driver agrees.
  Entry(driver, "actStop").trigger();
  // WaitForBatchEnd runs the event loop until the end is reported; the stop question is answered
  // by the driver.
  ASSERT_TRUE(driver.WaitForBatchEnd()) << driver.Log().toStdString();
  // What is left runs again as the buttons allow.
  EXPECT_EQ(Entry(driver, "actRetryFailed").isEnabled(), driver.ButtonNamed("btnRetryFailed").isEnabled());
  EXPECT_EQ(Entry(driver, "actStart").isEnabled(), driver.ButtonNamed("btnStart").isEnabled());
  EXPECT_TRUE(Entry(driver, "actAddFiles").isEnabled());
  EXPECT_FALSE(Entry(driver, "actStop").isEnabled());
}

TEST_F(MenuBarTest, TheKeysReachTheEntries) {
  const QString a = Sound("a.wav"), b = Sound("b.wav");
  WindowDriver driver;
  driver.Window().SetChooseFiles([&] { return QStringList{a, b}; });
  const std::string list = dir.file("keys.txt");
  driver.Window().SetChooseBatchFile([&] { return Q(list); });
  Show(driver);
  QWidget& window = driver.Window();
  // Ctrl+O sent to the window reaches the Add files entry through its shortcut and adds both
  // chosen files.
  QTest::keyClick(&window, Qt::Key_O, Qt::ControlModifier);
  ASSERT_EQ(driver.Rows(), 2);
  // The list's own keys where the list has the focus.
  driver.List().setFocus();
  // With the focus in the list, Ctrl+A selects both rows.
  QTest::keyClick(&driver.List(), Qt::Key_A, Qt::ControlModifier);
  EXPECT_EQ(driver.List().selectionModel()->selectedRows().size(), 2);
  // (Selected through the selection model: a click's meaning would follow
  // the modifier keys the test just pressed.)
  driver.SelectRows({1});
  // With b (row 1) selected, Ctrl+Home moves it to the top, giving b, a.
  QTest::keyClick(&driver.List(), Qt::Key_Home, Qt::ControlModifier);
  EXPECT_EQ(FileColumn(driver), (QStringList{QStringLiteral("b.wav"), QStringLiteral("a.wav")}));
  // In the task count's edit, Ctrl+A selects its text, not the rows.
  driver.SelectRows({0});
  // Ctrl+A in this edit must leave the row selection at the one row selected just before.
  auto* count = window.findChild<QWidget*>(QStringLiteral("edtTasksCount"));
  count->setFocus();
  QTest::keyClick(count, Qt::Key_A, Qt::ControlModifier);
  EXPECT_EQ(driver.List().selectionModel()->selectedRows().size(), 1);
  // Ctrl+S saves at once, because the replaced batch-file chooser returns the path without a
  // dialog.
  QTest::keyClick(&window, Qt::Key_S, Qt::ControlModifier);
  EXPECT_TRUE(fs::exists(list));
  // F1 opens the help window as a child of the main window, found by its object name.
  QTest::keyClick(&window, Qt::Key_F1);
  auto* help = window.findChild<TfrmHelp*>(QStringLiteral("frmHelp"));
  ASSERT_NE(help, nullptr);
  EXPECT_TRUE(help->isVisible());
  help->close();
}

// Row heights only mean something once the video row's thumbnail, made in the background, has
// arrived as its decoration.
TEST_F(MenuBarTest, TheViewShowsTheLogsDetailsAndTheThumbnails) {
  mevolt::test::MakeVideoAudio(dir.file("clip.mp4"), 0.5);
  const QString sound = Sound("sound.wav");
  WindowDriver driver;
  driver.Window().AddFiles({Q(dir.file("clip.mp4")), sound});
  ASSERT_TRUE(WaitUntil([&] {
    return driver.List().model()->index(0, TQueueTableModel::colFile).data(Qt::DecorationRole).isValid();
  }));
  driver.Window().show();
  QTreeView& list = driver.List();
  // Height of a row's first cell in the shown view's layout.
  auto rowHeight = [&list](int ARow) { return list.visualRect(list.model()->index(ARow, 0)).height(); };
  const int text = list.fontMetrics().height();
  // A sound row is as high as its text; a video row as its thumbnail.
  EXPECT_LT(rowHeight(1), text + 12);
  EXPECT_GE(rowHeight(0), 36);

  QAction& thumbnails = Entry(driver, "actThumbnails");
  ASSERT_TRUE(thumbnails.isChecked());
  // Unchecked, both rows fall to the same text height; checked again, the video row grows back.
  thumbnails.trigger();
  EXPECT_EQ(rowHeight(0), rowHeight(1));
  thumbnails.trigger();
  EXPECT_GE(rowHeight(0), 36);

  auto* details = driver.Window().findChild<QPlainTextEdit*>(QStringLiteral("mmoLog"));
  QAction& detailsEntry = Entry(driver, "actDetails");
  // Details start hidden; the entry and the chkLogDetails box are kept in step both ways.
  EXPECT_FALSE(detailsEntry.isChecked());
  detailsEntry.trigger();
  EXPECT_TRUE(details->isVisible());
  // The box above the log and the entry are one choice.
  driver.Window().findChild<QAbstractButton*>(QStringLiteral("chkLogDetails"))->click();
  EXPECT_FALSE(details->isVisible());
  EXPECT_FALSE(detailsEntry.isChecked());
}

TEST_F(MenuBarTest, HelpShowsTheDocumentationAndAboutTheVersionsAndTheLicence) {
  WindowDriver driver;
  Entry(driver, "actHelp").trigger();
  auto* help = driver.Window().findChild<TfrmHelp*>(QStringLiteral("frmHelp"));
  ASSERT_NE(help, nullptr);
  EXPECT_TRUE(help->isVisible());
  // The README, from the source tree when run from the build folder.
  EXPECT_TRUE(help->PageText().contains(QStringLiteral("Quorvane and Mevolt"))) << help->PageText().left(200).toStdString();
  EXPECT_TRUE(help->PageText().contains(QStringLiteral("Getting started on Debian 12")));
  // Its web links open in the desktop's browser.
  auto* browser = help->findChild<QTextBrowser*>(QStringLiteral("txtHelp"));
  // Emitting the signal directly stands for a click; the driver records opened URLs rather than
  // launching a browser, so exactly one is recorded.
  emit browser->anchorClicked(QUrl(QStringLiteral("https://quorvane.example.org")));
  ASSERT_EQ(driver.OpenedUrls().size(), 1u);
  EXPECT_EQ(driver.OpenedUrls()[0], QUrl(QStringLiteral("https://quorvane.example.org")));
  // Asked again, the same window comes forward.
  Entry(driver, "actHelp").trigger();
  // A second Help reuses the one window rather than making another.
  EXPECT_EQ(driver.Window().findChildren<TfrmHelp*>().size(), 1);
  help->close();

  QString about;
  {
    // The answerer is handed each modal window: it declines any that is not the About box, reads
    // its label, and accepts it so the dialog returns. It stops answering when the block ends.
    ModalAnswerer answer([&about](QWidget* AWindow) {
      auto* box = qobject_cast<TfrmAbout*>(AWindow);
      if (!box) return false;
      about = box->findChild<QLabel*>(QStringLiteral("lblAbout"))->text();
      box->accept();
      return true;
    });
    Entry(driver, "actAbout").trigger();
    EXPECT_EQ(answer.Count(), 1);
  }
  // MEVOLT_VERSION is a string literal pasted into the expected first line, name then version.
  EXPECT_TRUE(about.startsWith(QStringLiteral("Quorvane " MEVOLT_VERSION "\n"))) << about.toStdString();
  // The expected text is built from the linked libavcodec's packed version, split into
  // major.minor.micro by FFmpeg's AV_VERSION macros, so the check holds for whichever build is
  // linked.
  const unsigned codec = lav::avcodec_version();
  EXPECT_TRUE(about.contains(QStringLiteral("libavcodec %1.%2.%3")
                                 .arg(AV_VERSION_MAJOR(codec))
                                 .arg(AV_VERSION_MINOR(codec))
                                 .arg(AV_VERSION_MICRO(codec))))
      << about.toStdString();
  EXPECT_TRUE(about.contains(QStringLiteral("FFmpeg ") + QString::fromUtf8(lav::av_version_info())));
  EXPECT_TRUE(about.contains(QStringLiteral("许可: ") + LicenceText())) << about.toStdString();
}

// Installed, the program reads the documentation from its own tree
// (<prefix>/share/doc/quorvane beside <prefix>/bin), and the page shows every
// picture the README names, none wider than the page; with none installed,
// the source tree's.
TEST_F(MenuBarTest, TheHelpPageShowsTheInstalledDocumentationWithEveryPicture) {
  // A fake install prefix; before anything is copied into it, HelpFileName falls back to the
  // source tree's README, whose folder also supplies docs/.
  const TempDir prefix;
  const QString source = HelpFileName(fs::path(prefix.file("bin")));
  ASSERT_FALSE(source.isEmpty()) << "the source tree's README";
  const fs::path doc = prefix.file("share/doc/quorvane");
  fs::create_directories(doc);
  fs::create_directories(prefix.file("bin"));
  // Copying the README and its docs under share/doc/quorvane makes HelpFileName prefer the
  // installed copy over the source tree.
  fs::copy_file(source.toStdString(), doc / "README.md");
  fs::copy(fs::path(source.toStdString()).parent_path() / "docs", doc / "docs", fs::copy_options::recursive);
  const QString installed = HelpFileName(fs::path(prefix.file("bin")));
  EXPECT_EQ(installed, Q((doc / "README.md").string()));

  // Built directly rather than through the menu, so the page can be inspected without a main
  // window.
  TfrmHelp help(installed, {});
  help.show();
  auto* browser = help.findChild<QTextBrowser*>(QStringLiteral("txtHelp"));
  ASSERT_NE(browser, nullptr);
  EXPECT_TRUE(help.PageText().contains(QStringLiteral("Getting started on Debian 12")));
  // The page's pictures, each with the width it is shown at.
  auto pictures = [browser] {
    std::vector<std::pair<QString, qreal>> found;
    for (QTextBlock block = browser->document()->begin(); block.isValid(); block = block.next())
      for (auto fragment = block.begin(); !fragment.atEnd(); ++fragment) {
        const QTextCharFormat format = fragment.fragment().charFormat();
        if (format.isImageFormat()) found.emplace_back(format.toImageFormat().name(), format.toImageFormat().width());
      }
    return found;
  };
  // Fitted once the page's width has settled.
  ASSERT_TRUE(WaitUntil([&] {
    const auto found = pictures();
    return !found.empty() && std::all_of(found.begin(), found.end(), [](const auto& APicture) { return APicture.second > 0; });
  }));
  QStringList names;
  for (const auto& [name, width] : pictures()) {
    names << name;
    // Kept at the size it is shown at, so that it is drawn smoothly.
    const QImage picture = browser->document()->resource(QTextDocument::ImageResource, QUrl(name)).value<QImage>();
    ASSERT_FALSE(picture.isNull()) << name.toStdString();
    EXPECT_EQ(picture.width(), width) << name.toStdString();
    // Each picture fits the viewport, and a scroll bar maximum of 0 confirms that nothing
    // overflows sideways.
    EXPECT_LE(width, browser->viewport()->width()) << name.toStdString();
  }
  EXPECT_TRUE(names.contains(QStringLiteral("docs/main-window.png"))) << names.join(QLatin1Char(' ')).toStdString();
  EXPECT_TRUE(names.contains(QStringLiteral("docs/main-window-large-en.png")));
  EXPECT_EQ(browser->horizontalScrollBar()->maximum(), 0) << "the page fits its window's width";
  help.close();
}

// Presets > Manage opens the preset manager on the window's presets.
TEST_F(MenuBarTest, ManagePresetsOpensTheManager) {
  WindowDriver driver;
  int shown = 0;
  {
    // Answers only the preset manager, checks that its list holds as many entries as the option
    // form's preset library, then accepts it.
    ModalAnswerer answer([&](QWidget* AWindow) {
      auto* manager = qobject_cast<TfrmPresetManager*>(AWindow);
      if (!manager) return false;
      ++shown;
      // Every preset of the window's, built-in and the user's.
      EXPECT_EQ(manager->findChild<QListWidget*>(QStringLiteral("lstPresets"))->count(),
                static_cast<int>(driver.Window().OptionForm().Presets().Presets().size()));
      manager->accept();
      return true;
    });
    Entry(driver, "actManagePresets").trigger();
  }
  EXPECT_EQ(shown, 1);
}

}  // namespace
}  // namespace quorvane::test
