#pragma once
// A stand-in SNTP server on loopback, run on a thread of the test process.
// It answers as real servers do: mode 4, stratum 1, the request's version,
// and the request's transmit timestamp copied into the originate timestamp.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quorix::testing {

class SntpResponder {
 public:
  enum class Mode {
    kAnswer,          // 48 bytes with the chosen transmit timestamp
    kAnswerLong,      // the same 48 bytes followed by extra bytes
    kAnswerShort,     // fewer than 48 bytes
    kAnswerFromOtherPort,
    // Before the answer, what a forger or a confused network could send:
    // the answer from another port, an answer to another request and a
    // short one, the last two from the server's own port.
    kForgeriesFirst,
    kSilent,
  };

  // Binds the loopback address, of either family, and port (by default
  // 127.0.0.1 on a free port) and starts serving.
  explicit SntpResponder(const char* address = "127.0.0.1", std::uint16_t port = 0);
  ~SntpResponder();
  SntpResponder(const SntpResponder&) = delete;
  SntpResponder& operator=(const SntpResponder&) = delete;

  std::uint16_t port() const { return port_; }

  void SetMode(Mode mode) { mode_ = mode; }
  void SetTransmit(std::uint32_t seconds, std::uint32_t fraction) {
    seconds_ = seconds;
    fraction_ = fraction;
  }
  // Answers as a server whose clock runs `ahead` of this machine's, across
  // a network that takes `oneWayDelay` each way: the request is stamped as
  // received oneWayDelay after it came, and the reply leaves at least
  // 2 * oneWayDelay after it came, stamped as sent oneWayDelay before it
  // leaves. The right offset is then exactly `ahead`, however late the reply
  // leaves; the transmit timestamp alone is at least oneWayDelay short of it.
  // Replaces SetTransmit's fixed time.
  void SetClockAhead(std::chrono::nanoseconds ahead, std::chrono::milliseconds oneWayDelay);
  // Changes each reply just before it is sent, to make it wrong in one way.
  using ReplyEdit = std::function<void(std::array<std::uint8_t, 48>& reply)>;
  void SetReplyEdit(ReplyEdit edit);
  // Answers as a stratum-1 server with a hardware reference may: no error
  // of its own stated, root delay and dispersion zero and a precision of
  // 2^-32 s (a PC's 2^-20 s otherwise). Replaces any other edit.
  void StateNoErrorOfItsOwn();
  // The first `requests` requests go unanswered, as if lost on the way.
  void LoseFirst(int requests) { lost_ = requests; }
  // Every datagram received so far, as raw bytes.
  std::vector<std::string> Requests() const;

 private:
  void AwaitArrivalStamps();
  void Serve();
  std::int64_t TypicalSendTime() const;

  int socket_ = -1;
  int otherSocket_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<Mode> mode_{Mode::kAnswer};
  std::atomic<std::uint32_t> seconds_{0};
  std::atomic<std::uint32_t> fraction_{0};
  std::atomic<bool> runsAClock_{false};
  std::atomic<std::int64_t> aheadNanoseconds_{0};
  std::atomic<std::int64_t> oneWayDelayMilliseconds_{0};
  std::atomic<int> lost_{0};
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
  ReplyEdit edit_;
  // How long the last replies took from their transmit stamp's clock read
  // to the kernel's stamp of their departure; the serving thread's alone.
  std::array<std::int64_t, 16> sendTimes_{};
  std::size_t sent_ = 0;
  std::thread thread_;
};

// Reply edits for servers that do not play fair: an NTP timestamp of the
// reply (at its byte offset) moved by units of 2^-32 s, and the root
// dispersion stated (16.16 seconds).
void AddToTimestamp(std::array<std::uint8_t, 48>& reply, std::size_t at, std::int64_t units);
void StateRootDispersion(std::array<std::uint8_t, 48>& reply, std::uint32_t value);

// Binds a UDP socket to the loopback port and keeps it, so that another
// bind to the same port fails.
class PortHolder {
 public:
  PortHolder();
  ~PortHolder();
  PortHolder(const PortHolder&) = delete;
  PortHolder& operator=(const PortHolder&) = delete;
  std::uint16_t port() const { return port_; }

 private:
  int socket_ = -1;
  std::uint16_t port_ = 0;
};

// Open descriptors of this process, from /proc/self/fd.
int CountOpenDescriptors();

}  // namespace quorix::testing
