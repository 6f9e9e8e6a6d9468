#include "attempt_thread.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <QEventLoop>
#include <QSocketNotifier>

#include <cerrno>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

namespace {

// What the attempt's thread hands over. Shared, so that it outlives
// whichever side lets go of it last.
class Channel {
 public:
  Channel() : wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  ~Channel() {
    if (wake_ >= 0) ::close(wake_);
  }
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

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

  // Lines posted so far, and whether the attempt has ended.
  bool Take(std::deque<std::string>& lines, std::exception_ptr& failure) {
    std::uint64_t count = 0;
    (void)!::read(wake_, &count, sizeof count);
    const std::lock_guard lock(mutex_);
    lines.swap(lines_);
    failure = failure_;
    return ended_;
  }

 private:
  void Wake() {
    const std::uint64_t one = 1;
    (void)!::write(wake_, &one, sizeof one);
  }

  int wake_;
  std::mutex mutex_;
  std::deque<std::string> lines_;
  bool ended_ = false;
  std::exception_ptr failure_;
};

}  // namespace

void RunAttemptOnItsOwnThread(std::function<void(const quorix::sync::LogSink&)> attempt,
                              const std::function<void(const QString&)>& showLine) {
  const auto channel = std::make_shared<Channel>();
  if (channel->wakeDescriptor() < 0) {
    throw std::system_error(errno, std::generic_category(), "eventfd");
  }
  QEventLoop wait;
  bool ended = false;
  std::exception_ptr failure;
  const auto takeLines = [&] {
    std::deque<std::string> lines;
    ended = channel->Take(lines, failure);
    for (const std::string& line : lines) {
      showLine(QString::fromStdString(line));
    }
    if (ended) {
      wait.quit();
    }
  };
  QSocketNotifier notifier(channel->wakeDescriptor(), QSocketNotifier::Read);
  QObject::connect(&notifier, &QSocketNotifier::activated, &wait, takeLines);

  std::thread thread([channel, attempt = std::move(attempt)] {
    std::exception_ptr thrown;
    try {
      attempt([&channel](const std::string& line) { channel->Post(line); });
    } catch (...) {
      thrown = std::current_exception();
    }
    channel->End(thrown);
  });
  while (!ended) {
    wait.exec(QEventLoop::ExcludeUserInputEvents);
    if (!ended) {
      // The application was told to quit, which ends every event loop: the
      // attempt is still let finish, and its log completed.
      thread.join();
      takeLines();
    }
  }
  if (thread.joinable()) {
    thread.join();
  }
  if (failure) {
    std::rethrow_exception(failure);
  }
}
