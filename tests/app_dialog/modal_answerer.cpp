/*
 * Polls for modal windows with a 5 ms timer, which only fires while an event loop runs, such as
 * the loop a modal window's exec starts. Each tick hands the top visible modal window to the
 * answer. MessagesDuring wraps an action in such an answerer, and the answerer records each
 * message box and closes it.
 */
#include "app_dialog/modal_answerer.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QPushButton>
#include <QWidget>

namespace quorvane::test {

ModalAnswerer::ModalAnswerer(std::function<bool(QWidget*)> AAnswer) : FAnswer(std::move(AAnswer)) {
  FTimer.setInterval(5);
  QObject::connect(&FTimer, &QTimer::timeout, [this] { Tick(); });
  FTimer.start();
}

ModalAnswerer::~ModalAnswerer() { FTimer.stop(); }

// Answered windows close at once, so a visible modal window is a new one.
void ModalAnswerer::Tick() {
  QWidget* window = QApplication::activeModalWidget();
  if (!window || !window->isVisible()) return;
  if (!FAnswer(window)) return;
  ++FCount;
  // This is checked after the answer returns. A window the answer took but left showing is
  // reported and, if it is a dialog, rejected so that its loop ends.
  if (window->isVisible()) {
    ADD_FAILURE() << "a modal window was left open: " << window->windowTitle().toStdString();
    if (auto* dialog = qobject_cast<QDialog*>(window)) dialog->reject();
  }
}

std::vector<SeenMessage> MessagesDuring(const std::function<void()>& AAction) {
  std::vector<SeenMessage> seen;
  ModalAnswerer answerer([&seen](QWidget* AWindow) {
    auto* box = qobject_cast<QMessageBox*>(AWindow);
    // Other windows are declined, so they are left to any other live answerer.
    if (!box) return false;
    seen.push_back({box->icon(), box->windowTitle(), box->text()});
    if (QAbstractButton* ok = box->button(QMessageBox::Ok))
      ok->click();
    else
      box->accept();
    return true;
  });
  AAction();
  return seen;
}

}  // namespace quorvane::test
