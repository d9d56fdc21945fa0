// Quorvane: the converter's program entry.
#include <QApplication>
#include <clocale>

#include "app/converter_form.h"
#include "mevolt/qt/main_thread_qt.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  // QApplication takes the number format from the environment; option texts
  // must always write numbers with ".".
  std::setlocale(LC_NUMERIC, "C");
  QApplication::setApplicationDisplayName(QStringLiteral("Quorvane"));
  // Progress, termination and log events are handed to this thread's event loop.
  mevolt::InstallQtMainThreadHandoff();

  quorvane::TfrmConverter frmConverter;
  if (!frmConverter.AVLibLoaded()) return 1;
  frmConverter.show();
  return app.exec();
}
