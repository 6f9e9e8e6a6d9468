#pragma once
// A synchronisation attempt blocks in the name lookup, the wait for the
// reply and the time service's password dialog. It runs on a thread of its
// own while the window stays fully in use: its lines reach the log as they
// are written, and a question it must ask the user is asked on the
// window's thread while the attempt waits for the answer.

#include <QObject>
#include <QString>

#include <exception>
#include <functional>
#include <memory>

#include "sync/sync_clock.h"

class AttemptChannel;
class QSocketNotifier;

// What the attempt is given besides its log: whether the user has asked
// to close, and a way to ask the user a question.
struct AttemptContext {
  quorix::sync::LogSink log;
  std::function<bool()> cancelled;
  std::function<bool(const quorix::sync::StepQuestion&)> ask;
};

// Runs one attempt at a time. The attempt's thread touches no Qt object:
// its lines and questions wait in a channel of their own and an eventfd
// wakes the window's thread. Once cancelled, or once the runner is gone,
// the attempt is left to end by itself: it hands nothing more over, and a
// question it had asked is answered no.
class AttemptRunner : public QObject {
  Q_OBJECT

 public:
  struct Handlers {
    std::function<void(const QString& line)> showLine;
    // Asked on this thread; true for yes.
    std::function<bool(const quorix::sync::StepQuestion&)> ask;
    // Once, on this thread, with what the attempt threw (null if nothing).
    std::function<void(std::exception_ptr failure)> ended;
  };

  explicit AttemptRunner(Handlers handlers, QObject* parent = nullptr);
  ~AttemptRunner() override;

  // False, starting nothing, while an attempt runs.
  bool Start(std::function<void(const AttemptContext&)> attempt);
  bool Running() const { return channel_ != nullptr; }
  void Cancel();

 private:
  void TakeFromChannel();
  void Release();

  Handlers handlers_;
  std::shared_ptr<AttemptChannel> channel_;
  std::unique_ptr<QSocketNotifier> notifier_;
};
