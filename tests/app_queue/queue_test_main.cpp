// The queue's tests run on a QCoreApplication, with the components' hand-off
// to the main thread, as in the program but without any window.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <clocale>

#include "mevolt/qt.h"

int main(int argc, char** argv) {
  // Whatever the queue keeps goes to a folder of the test's own.
  QTemporaryDir data;
  qputenv("XDG_DATA_HOME", QFile::encodeName(data.path()));
  // User presets too: the user's own never reach a test.
  QTemporaryDir config;
  qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
  QCoreApplication app(argc, argv);
  std::setlocale(LC_NUMERIC, "C");
  mevolt::InstallQtMainThreadHandoff();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
