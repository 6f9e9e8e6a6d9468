#include "exit_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>
#include <QWidget>

#include <cerrno>
#include <string>
#include <system_error>

#include "Quorix1.h"
#include "platform/trace.h"

namespace {

// The pipe the handler writes to; one per process, as signals are.
int signalPipe[2] = {-1, -1};

void WriteSignalNumber(int signal) {
  const int saved = errno;
  const unsigned char number = static_cast<unsigned char>(signal);
  // Nothing else is safe in a handler; a full pipe already holds a wake-up.
  (void)!::write(signalPipe[1], &number, 1);
  errno = saved;
}

constexpr int kExitSignals[] = {SIGTERM, SIGHUP, SIGINT};

}  // namespace

ExitSignals::ExitSignals(std::function<void(int)> onSignal, QObject* parent)
    : QObject(parent), onSignal_(std::move(onSignal)) {
  if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    throw std::system_error(errno, std::generic_category(), "pipe2");
  }
  notifier_ = std::make_unique<QSocketNotifier>(signalPipe[0], QSocketNotifier::Read);
  connect(notifier_.get(), &QSocketNotifier::activated, this, [this] {
    unsigned char number = 0;
    while (::read(signalPipe[0], &number, 1) == 1) {
      quorix::platform::Trace("signal " + std::to_string(number));
      onSignal_(number);
    }
  });
  struct sigaction action {};
  action.sa_handler = WriteSignalNumber;
  ::sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (const int signal : kExitSignals) {
    ::sigaction(signal, &action, nullptr);
  }
}

ExitSignals::~ExitSignals() {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  ::sigemptyset(&action.sa_mask);
  for (const int signal : kExitSignals) {
    ::sigaction(signal, &action, nullptr);
  }
  notifier_.reset();
  ::close(signalPipe[0]);
  ::close(signalPipe[1]);
  signalPipe[0] = signalPipe[1] = -1;
}

void CloseAsTheCloseBoxDoes() {
  // A modal dialog (the question, an error box, the help window) is closed
  // first: the question's close answers it no, as Escape does.
  for (int open = 0; open < 8; ++open) {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal == nullptr) {
      break;
    }
    modal->close();
  }
  if (Form1 != nullptr) {
    Form1->close();
  }
}
