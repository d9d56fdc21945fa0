#include "app/common/translation.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>
#include <memory>

namespace quorvane {
namespace {

// The translators installed by the last call; they must live as long as they
// are installed.
struct TInstalled {
  std::unique_ptr<QTranslator> Application;
  std::unique_ptr<QTranslator> Qt;
};

TInstalled& Installed() {
  static TInstalled installed;
  return installed;
}

void Remove(std::unique_ptr<QTranslator>& ATranslator) {
  if (!ATranslator) return;
  QCoreApplication::removeTranslator(ATranslator.get());
  ATranslator.reset();
}

std::unique_ptr<QTranslator> Load(const QString& AName, const QString& AFolder, const QLocale& ALocale) {
  auto translator = std::make_unique<QTranslator>();
  if (!translator->load(ALocale, AName, QStringLiteral("_"), AFolder)) return nullptr;
  QCoreApplication::installTranslator(translator.get());
  return translator;
}

}  // namespace

bool InstallTranslation(const QLocale& ALocale) {
  TInstalled& installed = Installed();
  Remove(installed.Application);
  Remove(installed.Qt);
  installed.Qt = Load(QStringLiteral("qtbase"), QLibraryInfo::path(QLibraryInfo::TranslationsPath), ALocale);
  if (ALocale.language() == QLocale::Chinese) return false;
  // Every language but Chinese reads the English texts.
  installed.Application = Load(QStringLiteral("quorvane"), QStringLiteral(":/i18n"), QLocale(QLocale::English));
  return installed.Application != nullptr;
}

}  // namespace quorvane
