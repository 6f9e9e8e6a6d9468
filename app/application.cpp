#include "application.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <stdexcept>

#include "language.h"
#include "platform/files.h"

namespace {

void PresentWithMessageBox(const ErrorBox& box) {
  QMessageBox message(box.icon, box.caption, box.text, box.buttons);
  message.exec();
}

}  // namespace

ErrorBoxPresenter& CurrentErrorBoxPresenter() {
  static ErrorBoxPresenter presenter = PresentWithMessageBox;
  return presenter;
}

QString ApplicationTitle(const QString& programPath) {
  const QString name = QFileInfo(programPath).completeBaseName();
  if (name.isEmpty()) {
    return name;
  }
  return name.left(1).toUpper() + name.mid(1).toLower();
}

QString ErrorBoxText(const QString& message) {
  if (!message.isEmpty() && message.back() > u'.') {
    return message + u'.';
  }
  return message;
}

void ShowException(std::exception_ptr error) {
  QString message;
  try {
    std::rethrow_exception(error);
  } catch (const quorix::platform::FileError& file) {
    message = QString::fromStdString(file.Worded(TranslateThroughQt()));
  } catch (const std::exception& known) {
    message = QString::fromUtf8(known.what());
  } catch (...) {
    // Anything that is not an exception of ours is shown with no text.
  }
  ErrorBox box;
  box.caption = ApplicationTitle(QCoreApplication::applicationFilePath());
  box.text = ErrorBoxText(message);
  CurrentErrorBoxPresenter()(box);
}

QuorixApplication::QuorixApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool QuorixApplication::notify(QObject* receiver, QEvent* event) {
  // Last line of defence for event handlers not entered through RunHandler.
  try {
    return QApplication::notify(receiver, event);
  } catch (...) {
    ShowException(std::current_exception());
    return false;
  }
}
