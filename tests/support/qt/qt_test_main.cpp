// The main function of test programs that need a QApplication: it lives for
// the whole run and goes before the program ends. Listed as a source by each
// such program (not part of the support library, whose other programs keep
// GoogleTest's own main).
#include <gtest/gtest.h>

#include <QApplication>
#include <clocale>

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  // QApplication takes the number format from the environment; option texts
  // must not depend on it.
  std::setlocale(LC_NUMERIC, "C");
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
