/*
 * Builds the Help menu's two dialogs and the texts they show. HelpFileName looks for the README
 * under share/doc one level above the program folder, then in the source tree when the build
 * defines that path. TfrmHelp loads the file found as Markdown, or explains where it belongs when
 * the name is empty. Each page change or viewport resize restarts a single-shot timer whose
 * timeout runs FitPictures; that pass narrows pictures wider than the page, using natural sizes
 * cached by name in FPictureSizes. AboutText joins the program, codec library and Qt versions into
 * lines that TfrmAbout shows in a selectable label.
 */
#include "app/help_windows.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <vector>

#include "app/converter_form.h"
#include "app/qt_text.h"
#include "mevolt/loader.h"
#include "usage/usage.h"

namespace quorvane {
namespace {

// Uses the TfrmAbout context, so the strings marked with QT_TRANSLATE_NOOP under that same context
// below are found in the translation.
QString Tr(const char* AText) { return QCoreApplication::translate("quorvane::TfrmAbout", AText); }

// The libraries' own words for their licence, in the window's language.
QString LibraryLicenceText(const char* ALicence) {
  struct TWords {
    const char* Library;
    const char* Shown;
  };
  static constexpr TWords kLicences[] = {
      {"GPL version 2 or later", QT_TRANSLATE_NOOP("quorvane::TfrmAbout", "GNU 通用公共许可证 第 2 版或更新版本")},
      {"GPL version 3 or later", QT_TRANSLATE_NOOP("quorvane::TfrmAbout", "GNU 通用公共许可证 第 3 版或更新版本")},
      {"LGPL version 2.1 or later",
       QT_TRANSLATE_NOOP("quorvane::TfrmAbout", "GNU 宽通用公共许可证 第 2.1 版或更新版本")},
      {"LGPL version 3 or later", QT_TRANSLATE_NOOP("quorvane::TfrmAbout", "GNU 宽通用公共许可证 第 3 版或更新版本")},
      {"nonfree and unredistributable", QT_TRANSLATE_NOOP("quorvane::TfrmAbout", "非自由软件, 不可再分发")},
  };
  // The match is exact and case-sensitive; a licence string not in the table is shown as the
  // library gives it, decoded as UTF-8.
  for (const TWords& words : kLicences)
    if (std::strcmp(ALicence, words.Library) == 0) return Tr(words.Shown);
  return QString::fromUtf8(ALicence);
}

QString VersionText(unsigned AVersion) {
  return QStringLiteral("%1.%2.%3")
      .arg(AV_VERSION_MAJOR(AVersion))
      .arg(AV_VERSION_MINOR(AVersion))
      .arg(AV_VERSION_MICRO(AVersion));
}

}  // namespace

const char* ApplicationVersion() { return mevolt::tools::ProjectVersion(); }

QString LicenceText() { return TfrmAbout::tr("GNU 通用公共许可证 第 3 版或更新版本"); }

QString HelpFileName() { return HelpFileName(mevolt::ProgramFolder()); }

// For a program folder of /usr/bin, parent_path gives /usr, so the candidate is
// /usr/share/doc/quorvane/README.md.
QString HelpFileName(const std::filesystem::path& AProgramFolder) {
  namespace fs = std::filesystem;
  // The error_code overloads make a path that cannot be checked count as absent instead of
  // throwing.
  std::error_code ec;
  const fs::path installed = AProgramFolder.parent_path() / "share" / "doc" / "quorvane" / "README.md";
  if (fs::exists(installed, ec)) return Text(installed.string());
#ifdef QUORVANE_SOURCE_README
  // A program run from its build folder reads the source tree's.
  if (fs::exists(QUORVANE_SOURCE_README, ec)) return QString::fromUtf8(QUORVANE_SOURCE_README);
#endif
  // The empty result is the "not found" case that TfrmHelp's constructor tests for.
  return {};
}

QString AboutText() {
  QStringList lines;
  lines << QStringLiteral("Quorvane %1").arg(QLatin1String(ApplicationVersion()));
  lines << TfrmAbout::tr("批量转换视频、音频和图片文件。");
  lines << QString();
  struct TRow {
    const char* Name;
    unsigned (*Version)();
  } rows[] = {
      {"libavcodec", lav::avcodec_version},   {"libavformat", lav::avformat_version},
      {"libavfilter", lav::avfilter_version}, {"libavdevice", lav::avdevice_version},
      {"libavutil", lav::avutil_version},     {"libswscale", lav::swscale_version},
      {"libswresample", lav::swresample_version},
  };
  // The lav entries are tested as pointers: when av_version_info is not bound, the heading leaves
  // out the FFmpeg release.
  lines << (lav::av_version_info ? TfrmAbout::tr("编解码库 (FFmpeg %1):").arg(QString::fromUtf8(lav::av_version_info()))
                                 : TfrmAbout::tr("编解码库:"));
  // A library whose version function is not bound is listed with the translated "not loaded" text
  // instead of a number.
  for (const TRow& row : rows)
    lines << QStringLiteral("    %1 %2")
                 .arg(QLatin1String(row.Name), row.Version ? VersionText(row.Version()) : TfrmAbout::tr("未加载"));
  if (lav::avformat_license)
    lines << TfrmAbout::tr("编解码库的许可: %1").arg(LibraryLicenceText(lav::avformat_license()));
  lines << QStringLiteral("Qt %1").arg(QLatin1String(qVersion()));
  lines << QString();
  lines << TfrmAbout::tr("许可: %1").arg(LicenceText());
  lines << TfrmAbout::tr("主页: %1").arg(QLatin1String(kHomePage));
  return lines.join(QLatin1Char('\n'));
}

TfrmHelp::TfrmHelp(const QString& AFileName, std::function<bool(const QUrl&)> AOpenUrl, QWidget* AParent)
    : QDialog(AParent) {
  setObjectName(QStringLiteral("frmHelp"));
  setWindowTitle(tr("Quorvane 帮助"));
  FBrowser = new QTextBrowser;
  FBrowser->setObjectName(QStringLiteral("txtHelp"));
  // Web pages open in the desktop's browser; the page's own links stay here.
  FBrowser->setOpenLinks(false);
  // Relative and local links are resolved against the current page, so "docs/a.md" opens beside
  // the README; other links go to AOpenUrl, whose result is ignored, and stay unopened when it is
  // empty.
  connect(FBrowser, &QTextBrowser::anchorClicked, this, [this, AOpenUrl](const QUrl& AUrl) {
    if (AUrl.isRelative() || AUrl.isLocalFile())
      FBrowser->setSource(FBrowser->source().resolved(AUrl));
    else if (AOpenUrl)
      AOpenUrl(AUrl);
  });
  // The fallback text names the expected install folder, built from the running program's folder
  // the same way HelpFileName builds it.
  if (AFileName.isEmpty())
    FBrowser->setPlainText(tr("没有找到说明文档: 它应安装在 %1。")
                               .arg(Text((mevolt::ProgramFolder().parent_path() / "share" / "doc" / "quorvane").string())));
  else
    FBrowser->setSource(QUrl::fromLocalFile(AFileName), QTextDocument::MarkdownResource);
  // The pictures fit the page once its width has settled.
  FFitTimer = new QTimer(this);
  // Resizes during a window drag keep restarting the timer, so FitPictures runs once the width has
  // stayed unchanged for 150 ms.
  FFitTimer->setSingleShot(true);
  FFitTimer->setInterval(150);
  connect(FFitTimer, &QTimer::timeout, this, &TfrmHelp::FitPictures);
  FBrowser->viewport()->installEventFilter(this);
  connect(FBrowser, &QTextBrowser::sourceChanged, this, [this] {
    // A new page may use the same picture names for other files, so cached sizes are dropped
    // before the fitting pass.
    FPictureSizes.clear();
    FFitTimer->start();
  });
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(FBrowser, 1);
  layout->addWidget(buttons);
  resize(820, 640);
}

QString TfrmHelp::PageText() const { return FBrowser->toPlainText(); }

bool TfrmHelp::eventFilter(QObject* AWatched, QEvent* AEvent) {
  // The filter only restarts the timer and never consumes the event.
  if (AWatched == FBrowser->viewport() && AEvent->type() == QEvent::Resize) FFitTimer->start();
  return QDialog::eventFilter(AWatched, AEvent);
}

namespace {

QImage PictureOf(const QVariant& AResource) {
  // A loaded resource may be raw file bytes or an already decoded image; anything else yields a
  // null image.
  if (AResource.typeId() == QMetaType::QByteArray) return QImage::fromData(AResource.toByteArray());
  return AResource.value<QImage>();
}

}  // namespace

void TfrmHelp::FitPictures() {
  QTextDocument* document = FBrowser->document();
  // The page's width, with room for its margins and a scroll bar.
  const int room = FBrowser->viewport()->width() - 2 * static_cast<int>(document->documentMargin()) -
                   FBrowser->verticalScrollBar()->sizeHint().width();
  // Example: viewport 800, margin 4, scroll bar 15 gives 800 - 8 - 15 = 777; a viewport too narrow
  // for that leaves every picture as it is.
  if (room <= 0) return;
  struct TPicture {
    int Position, Length;
    QTextImageFormat Format;
  };
  // Formats are applied after the walk so that the fragments being iterated are not altered
  // mid-loop.
  std::vector<TPicture> changed;
  for (QTextBlock block = document->begin(); block.isValid(); block = block.next())
    for (auto it = block.begin(); !it.atEnd(); ++it) {
      const QTextFragment fragment = it.fragment();
      QTextImageFormat format = fragment.charFormat().toImageFormat();
      if (!format.isValid()) continue;
      const QString name = format.name();
      QImage own;
      // A picture that fails to load is recorded with an empty size and is skipped on every later
      // pass.
      if (!FPictureSizes.contains(name)) {
        own = PictureOf(FBrowser->loadResource(QTextDocument::ImageResource, QUrl(name)));
        FPictureSizes.insert(name, own.size());
      }
      const QSize size = FPictureSizes.value(name);
      if (size.isEmpty()) continue;
      // A 1200-wide picture with room 777 gets 777, and a 500-wide one keeps 500; an unchanged
      // width means nothing to redo.
      const int width = std::min(size.width(), room);
      if (format.width() == width) continue;
      // Drawn at the size it is kept at: a picture the page scales would be
      // drawn coarsely.
      if (own.isNull()) own = PictureOf(FBrowser->loadResource(QTextDocument::ImageResource, QUrl(name)));
      if (own.isNull()) continue;
      const QImage shown = width < own.width() ? own.scaledToWidth(width, Qt::SmoothTransformation) : own;
      // The document looks its pictures up by their names resolved against the page.
      document->addResource(QTextDocument::ImageResource, document->baseUrl().resolved(QUrl(name)), shown);
      format.setWidth(shown.width());
      format.setHeight(shown.height());
      changed.push_back({fragment.position(), fragment.length(), format});
    }
  // Each selection covers exactly one recorded fragment, whose format now carries the new width
  // and height.
  QTextCursor cursor(document);
  for (const TPicture& picture : changed) {
    cursor.setPosition(picture.Position);
    cursor.setPosition(picture.Position + picture.Length, QTextCursor::KeepAnchor);
    cursor.setCharFormat(picture.Format);
  }
}

TfrmAbout::TfrmAbout(QWidget* AParent) : QDialog(AParent) {
  setObjectName(QStringLiteral("frmAbout"));
  setWindowTitle(tr("关于 Quorvane"));
  auto* icon = new QLabel;
  icon->setPixmap(QApplication::windowIcon().pixmap(64, 64));
  auto* text = new QLabel(AboutText());
  text->setObjectName(QStringLiteral("lblAbout"));
  text->setTextInteractionFlags(Qt::TextSelectableByMouse);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  auto* row = new QHBoxLayout;
  row->addWidget(icon, 0, Qt::AlignTop);
  row->addWidget(text, 1);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(row);
  layout->addWidget(buttons);
  // The fixed-size constraint makes the dialog take exactly the size its icon, text and button
  // need.
  layout->setSizeConstraint(QLayout::SetFixedSize);
}

}  // namespace quorvane
