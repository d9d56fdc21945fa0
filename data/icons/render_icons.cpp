// Draws the PNG icons from the SVG one: render_icons SVG HICOLOR_DIR SIZE...
// writes HICOLOR_DIR/<size>x<size>/apps/quorvane.png for each size.
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <cstdio>

int main(int argc, char** argv) {
  // Wrong usage returns 2; an unreadable SVG or an unwritable file returns 1.
  if (argc < 4) {
    std::fprintf(stderr, "usage: render_icons SVG HICOLOR_DIR SIZE...\n");
    return 2;
  }
  QGuiApplication app(argc, argv);
  QSvgRenderer svg(QString::fromLocal8Bit(argv[1]));
  if (!svg.isValid()) {
    std::fprintf(stderr, "%s is not a valid SVG picture\n", argv[1]);
    return 1;
  }
  for (int i = 3; i < argc; ++i) {
    const int size = QString::fromLocal8Bit(argv[i]).toInt();
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised pixels, so it is cleared to transparent for the areas the
    // SVG leaves unpainted.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // With no target rectangle the whole picture is scaled to the image, so each size gets the
    // full icon.
    svg.render(&painter);
    painter.end();
    const QString dir = QString::fromLocal8Bit(argv[2]) + QStringLiteral("/%1x%1/apps").arg(size);
    const QString file = dir + QStringLiteral("/quorvane.png");
    // mkpath also succeeds when the folder exists; the first failure ends the run, keeping the
    // PNGs already written.
    if (!QDir().mkpath(dir) || !image.save(file, "PNG", 9)) {
      std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
      return 1;
    }
  }
  return 0;
}
