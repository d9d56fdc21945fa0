// Reaching the dialog's controls by their names, as a user finds them by their place.
#pragma once

#include <gtest/gtest.h>

#include <QObject>
#include <QString>

namespace quorvane::test {

template <typename T>
T* Child(const QObject& AParent, const char* AName) {
  T* child = AParent.findChild<T*>(QString::fromLatin1(AName));
  EXPECT_NE(child, nullptr) << "no control " << AName;
  return child;
}

}  // namespace quorvane::test
