// Quorvane: the converter's program entry.
#include <QApplication>
#include <clocale>
#include <cstdio>

#include "app/common/translation.h"
#include "app/desktop/single_instance.h"
#include "app/main_window/converter_form.h"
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
  // One window per user and display: a second start ("Open with" of a file
  // manager) hands its files to the open window and ends. Where that window
  // does not answer, this start opens a window of its own with the files.
  const QString instanceName = quorvane::InstanceServerName();
  const QStringList files = quorvane::CommandLineFiles(QApplication::arguments().mid(1));
  if (quorvane::HandFilesToRunningInstance(instanceName, files)) return 0;
  quorvane::TSingleInstance instance(instanceName);
  // A window that cannot listen still works; later starts then open their own.
  instance.Listen();
  // Before any window: widgets take their texts when they are built.
  quorvane::InstallTranslation(QLocale::system());
  // Progress, termination and log events are handed to this thread's event loop.
  mevolt::InstallQtMainThreadHandoff();
  // The "Preview" box shows each running task's pictures in a window of its own.
  mevolt::InstallQtPreviewer();

  quorvane::TfrmConverter frmConverter;
  if (!frmConverter.AVLibLoaded()) return 1;
  frmConverter.show();
  // Files given on the command line, here or by a later start, are added as a
  // drop of them is, once the window is up. Connected first: the question
  // below runs the event loop, where a later start may already come.
  QObject::connect(&instance, &quorvane::TSingleInstance::FilesReceived, &frmConverter,
                   [&frmConverter](const QStringList& AFiles) {
                     frmConverter.setWindowState(frmConverter.windowState() & ~Qt::WindowMinimized);
                     frmConverter.raise();
                     frmConverter.activateWindow();
                     frmConverter.AddCommandLineFiles(QStringList{QStringLiteral("--")} + AFiles);
                   });
  // The list of a run that crashed or was killed is offered back.
  frmConverter.StartRecovery();
  frmConverter.AddCommandLineFiles(QStringList{QStringLiteral("--")} + files);
  return app.exec();
}
