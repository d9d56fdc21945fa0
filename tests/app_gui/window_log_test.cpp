// The main window's log after a real batch: one line per file and outcome in
// the plain view, in the language shown; the engine's own lines only behind
// the details box.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QPlainTextEdit>
#include <QRegularExpression>

#include "app/common/translation.h"
#include "app_gui/window_fixture.h"
#include "support/fixture_generator.h"
#include "support/test_env.h"

namespace quorvane::test {
namespace {

class WindowLogTest : public ::testing::Test {
 protected:
  // Back to the texts as written, which the other tests expect.
  void TearDown() override { InstallTranslation(QLocale(QLocale::Chinese, QLocale::China)); }
};

QString Q(const std::string& AText) { return QString::fromStdString(AText); }

TEST_F(WindowLogTest, ThePlainLogHasALinePerFileAndOutcomeTheDetailsTheEngineToo) {
  mevolt::test::RequireLibraries();
  struct TCase {
    QLocale Locale;
    const char* Added;   // %1: the file's name
    const char* Refused;  // followed by the file and the decoder's reason
    const char* Done;    // %1: the source, %2: the output
    const char* Ended;   // the batch's summary
  };
  const TCase cases[] = {
      {QLocale(QLocale::Chinese, QLocale::China), "***%1: 已添加到转换列表。", "***文件加载错误: ", "***%1 完成: %2",
       "***整批结束: 100%, 1 个完成"},
      {QLocale(QLocale::English, QLocale::UnitedStates), "***%1: File has been added to convert list.",
       "***Cannot load file: ", "***%1 done: %2", "***Batch ended: 100%, 1 done"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Locale.name().toStdString());
    InstallTranslation(c.Locale);
    mevolt::test::TempDir dir;
    mevolt::test::MakeVideoAudio(dir.file("clip.mp4"), 1.0);
    MakeBrokenFile(dir.file("broken.mp4"));
    WindowDriver driver;
    driver.Window().show();
    driver.Window().AddFiles({Q(dir.file("clip.mp4")), Q(dir.file("broken.mp4"))});
    ASSERT_EQ(driver.Rows(), 1) << driver.Log().toStdString();
    driver.ButtonNamed("btnStart").click();
    ASSERT_TRUE(driver.WaitForBatchEnd()) << driver.Log().toStdString();

    auto* user = driver.Window().findChild<QPlainTextEdit*>(QStringLiteral("mmoUserLog"));
    auto* details = driver.Window().findChild<QPlainTextEdit*>(QStringLiteral("mmoLog"));
    ASSERT_TRUE(user && details);
    const QStringList lines = user->toPlainText().split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 4) << user->toPlainText().toStdString();
    EXPECT_EQ(lines[0], QString::fromUtf8(c.Added).arg(QStringLiteral("clip.mp4")));
    // The decoder's reason follows the file's name.
    EXPECT_TRUE(lines[1].startsWith(QString::fromUtf8(c.Refused) + Q(dir.file("broken.mp4")) + QStringLiteral("  ")))
        << lines[1].toStdString();
    EXPECT_GT(lines[1].size(), (QString::fromUtf8(c.Refused) + Q(dir.file("broken.mp4")) + QStringLiteral("  ")).size());
    EXPECT_EQ(lines[2], QString::fromUtf8(c.Done).arg(Q(dir.file("clip.mp4")), Q(dir.file("clip_(new).mp4"))));
    // The batch's one summary closes it.
    EXPECT_TRUE(lines[3].startsWith(QString::fromUtf8(c.Ended))) << lines[3].toStdString();

    // The details hold the same lines among the engine's.
    const QString all = details->toPlainText();
    for (const QString& line : lines) EXPECT_TRUE(all.contains(line)) << line.toStdString();
    EXPECT_TRUE(all.contains(QRegularExpression(QStringLiteral("^#\\d+\\.\\d+: "), QRegularExpression::MultilineOption)));
    EXPECT_TRUE(user->isVisible());
    EXPECT_FALSE(details->isVisible());
    driver.Window().findChild<QCheckBox*>(QStringLiteral("chkLogDetails"))->click();
    EXPECT_TRUE(details->isVisible());
    EXPECT_FALSE(user->isVisible());
  }
}

}  // namespace
}  // namespace quorvane::test
