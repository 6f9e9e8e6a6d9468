#pragma once
// SIGTERM (a logout, kill), SIGHUP (the terminal closed) and SIGINT
// (Ctrl+C) end the program the way its close box does, so that a pause of
// the system's automatic synchronisation is undone on these ways out too.
// The handler only writes the signal's number to a pipe (the self-pipe
// pattern); the window's thread reads it in its event loop and does the
// rest there.

#include <QObject>

#include <functional>
#include <memory>

class QSocketNotifier;

class ExitSignals : public QObject {
  Q_OBJECT

 public:
  // onSignal runs on this thread, once for each signal that came.
  explicit ExitSignals(std::function<void(int signal)> onSignal, QObject* parent = nullptr);
  ~ExitSignals() override;

 private:
  std::function<void(int)> onSignal_;
  std::unique_ptr<QSocketNotifier> notifier_;
};

// What the program does on such a signal: the open question answered no,
// the help window closed, then the main window closed as by its close box.
void CloseAsTheCloseBoxDoes();
