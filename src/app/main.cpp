// Quorvane: the converter's program entry.
#include <QApplication>
#include <clocale>
#include <cstdio>

#include "app/converter_form.h"
#include "app/translation.h"
#include "mevolt/qt.h"
#include "usage/usage.h"

namespace {

// Qt's own message for a missing display names only its platform plugins.
bool DisplayAvailable() {
  return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") ||
         !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
}

}  // namespace

int main(int argc, char** argv) {
  // Answered without a display: no window is made for them.
  if (const int status = mevolt::tools::AnswerHelpOrVersion(mevolt::tools::QuorvaneUsage(), argc, argv); status >= 0)
    return status;
  if (!DisplayAvailable()) {
    std::fprintf(stderr,
                 "Quorvane is a desktop program and needs a display, but neither DISPLAY nor WAYLAND_DISPLAY is set.\n"
                 "Start it from a desktop session, or convert files on the command line with mevolt-convert.\n");
    return 1;
  }
  QApplication app(argc, argv);
  // QApplication takes the number format from the environment; option texts
  // must always write numbers with ".".
  std::setlocale(LC_NUMERIC, "C");
  QApplication::setApplicationDisplayName(QStringLiteral("Quorvane"));
  // Before any window: widgets take their texts when they are built.
  quorvane::InstallTranslation(QLocale::system());
  // Progress, termination and log events are handed to this thread's event loop.
  mevolt::InstallQtMainThreadHandoff();
  // The "Preview" box shows each running task's pictures in a window of its own.
  mevolt::InstallQtPreviewer();

  quorvane::TfrmConverter frmConverter;
  if (!frmConverter.AVLibLoaded()) return 1;
  frmConverter.show();
  // Files given on the command line ("Open with" of a file manager) are
  // added as a drop of them is, once the window is up.
  frmConverter.AddCommandLineFiles(QApplication::arguments().mid(1));
  return app.exec();
}
