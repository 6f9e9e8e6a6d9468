#include "attempt_thread.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

// What the attempt's thread hands over, and what it waits for. Shared, so
// that it outlives whichever side lets go of it last.
class AttemptChannel {
 public:
  AttemptChannel() : wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  ~AttemptChannel() {
    if (wake_ >= 0) ::close(wake_);
  }
  AttemptChannel(const AttemptChannel&) = delete;
  AttemptChannel& operator=(const AttemptChannel&) = delete;

  int wakeDescriptor() const { return wake_; }

  void Post(std::string line) {
    {
      const std::lock_guard lock(mutex_);
      lines_.push_back(std::move(line));
    }
    Wake();
  }
  void End(std::exception_ptr failure) {
    {
      const std::lock_guard lock(mutex_);
      ended_ = true;
      failure_ = failure;
    }
    Wake();
  }

  // On the attempt's thread: waits for the window's answer, or for the
  // cancel that makes it a no.
  bool Ask(const quorix::sync::StepQuestion& question) {
    std::unique_lock lock(mutex_);
    if (cancelled_) {
      return false;
    }
    question_ = question;
    answer_.reset();
    lock.unlock();
    Wake();
    lock.lock();
    answered_.wait(lock, [this] { return answer_.has_value() || cancelled_; });
    question_.reset();
    return answer_.value_or(false) && !cancelled_;
  }

  void Answer(bool yes) {
    {
      const std::lock_guard lock(mutex_);
      answer_ = yes;
    }
    answered_.notify_all();
  }
  void Cancel() {
    {
      const std::lock_guard lock(mutex_);
      cancelled_ = true;
    }
    answered_.notify_all();
  }
  bool Cancelled() {
    const std::lock_guard lock(mutex_);
    return cancelled_;
  }

  struct Taken {
    std::deque<std::string> lines;
    std::optional<quorix::sync::StepQuestion> question;
    bool ended = false;
    std::exception_ptr failure;
  };
  Taken Take() {
    std::uint64_t count = 0;
    (void)!::read(wake_, &count, sizeof count);
    const std::lock_guard lock(mutex_);
    Taken taken;
    taken.lines.swap(lines_);
    // A question is handed over once; the thread waits until it is answered.
    if (question_ && !questionTaken_) {
      taken.question = question_;
      questionTaken_ = true;
    }
    if (!question_) {
      questionTaken_ = false;
    }
    taken.ended = ended_;
    taken.failure = failure_;
    return taken;
  }

 private:
  void Wake() {
    const std::uint64_t one = 1;
    (void)!::write(wake_, &one, sizeof one);
  }

  int wake_;
  std::mutex mutex_;
  std::condition_variable answered_;
  std::deque<std::string> lines_;
  std::optional<quorix::sync::StepQuestion> question_;
  bool questionTaken_ = false;
  std::optional<bool> answer_;
  bool cancelled_ = false;
  bool ended_ = false;
  std::exception_ptr failure_;
};

AttemptRunner::AttemptRunner(Handlers handlers, QObject* parent)
    : QObject(parent), handlers_(std::move(handlers)) {}

AttemptRunner::~AttemptRunner() {
  // A window closed mid-attempt: the thread ends by itself, handing
  // nothing over, and nothing here waits for it.
  if (channel_) {
    channel_->Cancel();
  }
}

bool AttemptRunner::Start(std::function<void(const AttemptContext&)> attempt) {
  if (channel_) {
    return false;
  }
  auto channel = std::make_shared<AttemptChannel>();
  if (channel->wakeDescriptor() < 0) {
    throw std::system_error(errno, std::generic_category(), "eventfd");
  }
  // Detached: a thread held in a lookup that cannot be cancelled must not
  // hold the window, nor the program's exit.
  std::thread([channel, attempt = std::move(attempt)] {
    std::exception_ptr thrown;
    try {
      AttemptContext context;
      context.log = [&channel](const std::string& line) { channel->Post(line); };
      context.cancelled = [&channel] { return channel->Cancelled(); };
      context.ask = [&channel](const quorix::sync::StepQuestion& question) {
        return channel->Ask(question);
      };
      attempt(context);
    } catch (...) {
      thrown = std::current_exception();
    }
    channel->End(thrown);
  }).detach();
  channel_ = std::move(channel);
  notifier_ = std::make_unique<QSocketNotifier>(channel_->wakeDescriptor(), QSocketNotifier::Read);
  connect(notifier_.get(), &QSocketNotifier::activated, this, [this] { TakeFromChannel(); });
  return true;
}

void AttemptRunner::Cancel() {
  if (channel_) {
    channel_->Cancel();
  }
}

void AttemptRunner::TakeFromChannel() {
  // The handlers may run nested event loops (a question's dialog), in which
  // this is entered again: hold the channel for the whole of this call.
  const std::shared_ptr<AttemptChannel> channel = channel_;
  if (!channel) {
    return;
  }
  AttemptChannel::Taken taken = channel->Take();
  for (const std::string& line : taken.lines) {
    handlers_.showLine(QString::fromStdString(line));
  }
  if (taken.question) {
    const bool yes = !channel->Cancelled() && handlers_.ask && handlers_.ask(*taken.question);
    channel->Answer(yes);
    return;  // the thread goes on, and wakes this side again
  }
  if (taken.ended && channel_ == channel) {
    Release();
    handlers_.ended(taken.failure);
  }
}

void AttemptRunner::Release() {
  notifier_.reset();
  channel_.reset();
}
