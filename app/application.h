#pragma once

#include <QApplication>
#include <QMessageBox>
#include <QString>

#include <exception>
#include <functional>
#include <utility>

// What the standard error box shows.
struct ErrorBox {
  QString caption;
  QString text;
  QMessageBox::Icon icon = QMessageBox::Critical;
  QMessageBox::StandardButtons buttons = QMessageBox::Ok;
};

// Shows the box; replaced in tests so that nothing blocks.
using ErrorBoxPresenter = std::function<void(const ErrorBox&)>;
ErrorBoxPresenter& CurrentErrorBoxPresenter();

// The program file's name without its extension, first letter capital,
// the rest small: "quorix" gives "Quorix".
QString ApplicationTitle(const QString& programPath);

// The message with a full stop added when its last character sorts after ".".
QString ErrorBoxText(const QString& message);

// The one place where an exception that escaped a handler ends up: it is
// shown in the standard error box and the program carries on.
void ShowException(std::exception_ptr error);

// Runs a handler so that whatever it throws reaches ShowException. Qt does
// not let exceptions travel through its signal and event code, so every
// handler is entered through here.
template <typename Handler>
void RunHandler(Handler&& handler) {
  try {
    std::forward<Handler>(handler)();
  } catch (...) {
    ShowException(std::current_exception());
  }
}

class QuorixApplication : public QApplication {
  Q_OBJECT

 public:
  QuorixApplication(int& argc, char** argv);
  bool notify(QObject* receiver, QEvent* event) override;
};
