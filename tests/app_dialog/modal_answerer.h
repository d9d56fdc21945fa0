// Answers the modal windows (message boxes, file dialogs, picture windows)
// that the code under test opens and waits on, so that a test can go on.
#pragma once

#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <functional>
#include <vector>

namespace quorvane::test {

// While it lives, every modal window that opens is handed to the answer. An
// answer that takes the window (returns true) must close it (accept, reject
// or done); one it leaves open is rejected, so that a test never hangs. A
// window no answer takes is left to the other answerers.
class ModalAnswerer {
 public:
  explicit ModalAnswerer(std::function<bool(QWidget*)> AAnswer);
  ~ModalAnswerer();
  ModalAnswerer(const ModalAnswerer&) = delete;
  ModalAnswerer& operator=(const ModalAnswerer&) = delete;

  // How many windows the answer took.
  int Count() const { return FCount; }

 private:
  void Tick();

  std::function<bool(QWidget*)> FAnswer;
  QTimer FTimer;
  int FCount = 0;
};

// A message box as the user saw it.
struct SeenMessage {
  QMessageBox::Icon Icon;
  QString Title;
  QString Text;
};

// Runs the action and closes every message box it shows with OK.
std::vector<SeenMessage> MessagesDuring(const std::function<void()>& AAction);

}  // namespace quorvane::test
