// Texts between the components, which speak UTF-8 in std::string, and Qt.
#pragma once

#include <QString>
#include <string>
#include <string_view>

namespace quorvane {

inline QString Text(std::string_view AText) {
  return QString::fromUtf8(AText.data(), static_cast<qsizetype>(AText.size()));
}

inline std::string Std(const QString& AText) { return AText.toStdString(); }

}  // namespace quorvane
