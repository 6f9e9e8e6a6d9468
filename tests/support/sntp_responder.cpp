#include "sntp_responder.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>
#include <stdexcept>

namespace quorix::testing {
namespace {

int BindLoopback(const char* host, std::uint16_t port, std::uint16_t& boundPort) {
  const int socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (socket < 0) {
    throw std::runtime_error("socket");
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  if (::inet_pton(AF_INET, host, &address.sin_addr) != 1 ||
      (ntohl(address.sin_addr.s_addr) >> 24) != 127) {
    ::close(socket);
    throw std::runtime_error(std::string("not a loopback address: ") + host);
  }
  if (::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(socket);
    throw std::runtime_error("bind");
  }
  socklen_t length = sizeof address;
  ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length);
  boundPort = ntohs(address.sin_port);
  return socket;
}

void PutBigEndian32(std::uint8_t* at, std::uint32_t value) {
  at[0] = static_cast<std::uint8_t>(value >> 24);
  at[1] = static_cast<std::uint8_t>(value >> 16);
  at[2] = static_cast<std::uint8_t>(value >> 8);
  at[3] = static_cast<std::uint8_t>(value);
}

}  // namespace

SntpResponder::SntpResponder(const char* address, std::uint16_t port) {
  socket_ = BindLoopback(address, port, port_);
  std::uint16_t ignored = 0;
  try {
    otherSocket_ = BindLoopback(address, 0, ignored);
  } catch (...) {
    ::close(socket_);
    throw;
  }
  const int on = 1;
  ::setsockopt(socket_, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
  thread_ = std::thread([this] { Serve(); });
}

SntpResponder::~SntpResponder() {
  stop_ = true;
  thread_.join();
  ::close(socket_);
  ::close(otherSocket_);
}

void SntpResponder::SetClockAhead(std::chrono::nanoseconds ahead,
                                  std::chrono::milliseconds oneWayDelay) {
  aheadNanoseconds_ = ahead.count();
  oneWayDelayMilliseconds_ = oneWayDelay.count();
  runsAClock_ = true;
}

void SntpResponder::SetReplyEdit(ReplyEdit edit) {
  std::lock_guard lock(mutex_);
  edit_ = std::move(edit);
}

std::vector<std::string> SntpResponder::Requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void SntpResponder::Serve() {
  while (!stop_) {
    pollfd entry{socket_, POLLIN, 0};
    if (::poll(&entry, 1, 20) <= 0) {
      continue;
    }
    std::array<std::uint8_t, 512> buffer{};
    sockaddr_in client{};
    iovec data{buffer.data(), buffer.size()};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
    msghdr message{};
    message.msg_name = &client;
    message.msg_namelen = sizeof client;
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const ssize_t received = ::recvmsg(socket_, &message, 0);
    if (received < 0) {
      continue;
    }
    const socklen_t length = message.msg_namelen;
    // The kernel's stamp of the request's arrival: a stamp read here would
    // add this thread's wake-up to the delay the client must take out.
    timespec arrived{};
    ::clock_gettime(CLOCK_REALTIME, &arrived);
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr;
         header = CMSG_NXTHDR(&message, header)) {
      if (header->cmsg_level == SOL_SOCKET && header->cmsg_type == SCM_TIMESTAMPNS) {
        std::memcpy(&arrived, CMSG_DATA(header), sizeof arrived);
      }
    }
    ReplyEdit edit;
    {
      std::lock_guard lock(mutex_);
      requests_.emplace_back(reinterpret_cast<const char*>(buffer.data()),
                             static_cast<std::size_t>(received));
      edit = edit_;
    }
    const Mode mode = mode_;
    if (mode == Mode::kSilent || received < 48) {
      continue;
    }
    std::uint32_t seconds = seconds_;
    std::uint32_t fraction = fraction_;
    if (runsAClock_) {
      constexpr std::int64_t kBillion = 1'000'000'000;
      const std::int64_t delay = oneWayDelayMilliseconds_ * 1'000'000;
      const std::int64_t came = std::int64_t{arrived.tv_sec} * kBillion + arrived.tv_nsec;
      const std::int64_t stamp = came + delay + aheadNanoseconds_;
      const std::int64_t stampSeconds = stamp / kBillion;
      seconds = static_cast<std::uint32_t>(stampSeconds + 2208988800);
      // Rounded up, so that the client's truncation reads the same
      // nanosecond back.
      fraction = static_cast<std::uint32_t>(
          ((static_cast<std::uint64_t>(stamp - stampSeconds * kBillion) << 32) + kBillion - 1) /
          kBillion);
      // The reply leaves exactly two delays after the request came: asleep
      // until just before, then watching the clock for the rest.
      const std::int64_t leave = came + 2 * delay;
      const std::int64_t wake = leave - 2'000'000;
      const timespec wakeAt{static_cast<std::time_t>(wake / kBillion), static_cast<long>(wake % kBillion)};
      while (::clock_nanosleep(CLOCK_REALTIME, TIMER_ABSTIME, &wakeAt, nullptr) == EINTR) {
      }
      for (timespec now{};;) {
        ::clock_gettime(CLOCK_REALTIME, &now);
        if (std::int64_t{now.tv_sec} * kBillion + now.tv_nsec >= leave) {
          break;
        }
      }
    }
    std::array<std::uint8_t, 48> answer{};
    const std::uint8_t version = (buffer[0] >> 3) & 0x07;
    answer[0] = static_cast<std::uint8_t>((version << 3) | 4);  // leap 0, mode 4 (server)
    answer[1] = 1;                                              // stratum 1
    std::memcpy(&answer[24], &buffer[40], 8);                   // originate = request's transmit
    // A server that answers the moment it receives: receive = transmit.
    PutBigEndian32(&answer[32], seconds);
    PutBigEndian32(&answer[36], fraction);
    PutBigEndian32(&answer[40], seconds);
    PutBigEndian32(&answer[44], fraction);
    if (edit) {
      edit(answer);
    }
    std::array<std::uint8_t, 64> reply{};
    std::memcpy(reply.data(), answer.data(), answer.size());
    std::size_t size = 48;
    if (mode == Mode::kAnswerLong) {
      size = reply.size();
    } else if (mode == Mode::kAnswerShort) {
      size = 44;
    }
    const int from = mode == Mode::kAnswerFromOtherPort ? otherSocket_ : socket_;
    ::sendto(from, reply.data(), size, 0, reinterpret_cast<sockaddr*>(&client), length);
  }
}

PortHolder::PortHolder() {
  sockaddr_in address{};
  socket_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  address.sin_family = AF_INET;
  address.sin_port = 0;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  ::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
}

PortHolder::~PortHolder() { ::close(socket_); }

int CountOpenDescriptors() {
  int count = 0;
  if (DIR* directory = ::opendir("/proc/self/fd")) {
    while (const dirent* entry = ::readdir(directory)) {
      if (entry->d_name[0] != '.') {
        ++count;
      }
    }
    ::closedir(directory);
  }
  return count;
}

}  // namespace quorix::testing
