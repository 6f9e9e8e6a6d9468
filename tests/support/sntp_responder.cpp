#include "sntp_responder.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <linux/net_tstamp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>
#include <stdexcept>

namespace quorix::testing {
namespace {

// Binds a socket to a loopback address of either family (127.0.0.0/8 or
// ::1): the tests never answer anywhere else.
int BindLoopback(const char* host, std::uint16_t port, std::uint16_t& boundPort) {
  sockaddr_storage storage{};
  socklen_t length = 0;
  in_addr ipv4{};
  in6_addr ipv6{};
  if (::inet_pton(AF_INET, host, &ipv4) == 1 && (ntohl(ipv4.s_addr) >> 24) == 127) {
    auto& address = reinterpret_cast<sockaddr_in&>(storage);
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr = ipv4;
    length = sizeof address;
  } else if (::inet_pton(AF_INET6, host, &ipv6) == 1 && IN6_IS_ADDR_LOOPBACK(&ipv6)) {
    auto& address = reinterpret_cast<sockaddr_in6&>(storage);
    address.sin6_family = AF_INET6;
    address.sin6_port = htons(port);
    address.sin6_addr = ipv6;
    length = sizeof address;
  } else {
    throw std::runtime_error(std::string("not a loopback address: ") + host);
  }
  const int socket = ::socket(storage.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (socket < 0) {
    throw std::runtime_error("socket");
  }
  if (::bind(socket, reinterpret_cast<sockaddr*>(&storage), length) != 0) {
    ::close(socket);
    throw std::runtime_error(std::string("bind ") + host);
  }
  ::getsockname(socket, reinterpret_cast<sockaddr*>(&storage), &length);
  boundPort = ntohs(storage.ss_family == AF_INET ? reinterpret_cast<sockaddr_in&>(storage).sin_port
                                                 : reinterpret_cast<sockaddr_in6&>(storage).sin6_port);
  return socket;
}

void PutBigEndian32(std::uint8_t* at, std::uint32_t value) {
  at[0] = static_cast<std::uint8_t>(value >> 24);
  at[1] = static_cast<std::uint8_t>(value >> 16);
  at[2] = static_cast<std::uint8_t>(value >> 8);
  at[3] = static_cast<std::uint8_t>(value);
}

constexpr std::int64_t kBillion = 1'000'000'000;

// An NTP timestamp of nanoseconds since 1970, its fraction rounded up so
// that the client's truncation reads the same nanosecond back.
void PutTimestamp(std::uint8_t* at, std::int64_t nanoseconds) {
  const std::int64_t seconds = nanoseconds / kBillion;
  PutBigEndian32(at, static_cast<std::uint32_t>(seconds + 2208988800));
  PutBigEndian32(at + 4, static_cast<std::uint32_t>(
                             ((static_cast<std::uint64_t>(nanoseconds - seconds * kBillion) << 32) +
                              kBillion - 1) /
                             kBillion));
}

std::int64_t Nanoseconds(const timespec& time) {
  return std::int64_t{time.tv_sec} * kBillion + time.tv_nsec;
}

std::int64_t NowNanoseconds() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return Nanoseconds(now);
}

// The kernel's stamp of the given type in a received message, in
// nanoseconds since 1970, or 0. Read here rather than through the socket
// layer under test: a fault in how both read the kernel's stamps would
// cancel out of the offset.
std::int64_t StampOf(msghdr& message, int type) {
  for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr;
       header = CMSG_NXTHDR(&message, header)) {
    if (header->cmsg_level == SOL_SOCKET && header->cmsg_type == type) {
      timespec stamp{};
      std::memcpy(&stamp, CMSG_DATA(header), sizeof stamp);
      return Nanoseconds(stamp);
    }
  }
  return 0;
}

// The kernel's stamp of a departure from the socket's error queue, or 0.
std::int64_t TakeDeparture(int socket) {
  alignas(cmsghdr) char control[512];
  msghdr message{};
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  if (::recvmsg(socket, &message, MSG_ERRQUEUE | MSG_DONTWAIT) < 0) {
    return 0;
  }
  return StampOf(message, SCM_TIMESTAMPING);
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
  AwaitArrivalStamps();
  thread_ = std::thread([this] { Serve(); });
}

// The first socket on the machine to ask for arrival stamps turns them on
// through a kernel worker, which a busy machine may run milliseconds later;
// until then a datagram is stamped when it is read, not when it came, and
// the request's wait for this thread would count as network delay. Datagrams
// sent to itself show when the kernel stamps them as they come.
void SntpResponder::AwaitArrivalStamps() {
  sockaddr_storage self{};
  socklen_t length = sizeof self;
  ::getsockname(socket_, reinterpret_cast<sockaddr*>(&self), &length);
  bool stampedAsTheyCome = false;
  for (int tries = 0; tries < 500 && !stampedAsTheyCome; ++tries) {
    const std::int64_t sent = NowNanoseconds();
    const char probe = 0;
    ::sendto(otherSocket_, &probe, 1, 0, reinterpret_cast<sockaddr*>(&self), length);
    const timespec pause{0, 2'000'000};
    ::nanosleep(&pause, nullptr);
    char byte = 0;
    iovec data{&byte, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    if (::recvmsg(socket_, &message, MSG_DONTWAIT) >= 0) {
      const std::int64_t stamped = StampOf(message, SCM_TIMESTAMPNS);
      stampedAsTheyCome = stamped != 0 && stamped - sent < 1'000'000;
    }
  }
  // No probe may be taken for a request.
  char byte = 0;
  while (::recv(socket_, &byte, 1, MSG_DONTWAIT) >= 0) {
  }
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
  const int departures =
      SOF_TIMESTAMPING_TX_SOFTWARE | SOF_TIMESTAMPING_SOFTWARE | SOF_TIMESTAMPING_OPT_TSONLY;
  ::setsockopt(socket_, SOL_SOCKET, SO_TIMESTAMPING, &departures, sizeof departures);
  runsAClock_ = true;
}

void SntpResponder::SetReplyEdit(ReplyEdit edit) {
  std::lock_guard lock(mutex_);
  edit_ = std::move(edit);
}

void SntpResponder::StateNoErrorOfItsOwn() {
  SetReplyEdit([](std::array<std::uint8_t, 48>& reply) { reply[3] = 0xE0; });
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
    if ((entry.revents & POLLIN) == 0) {
      TakeDeparture(socket_);  // a late one; a receive would block on it
      continue;
    }
    std::array<std::uint8_t, 512> buffer{};
    sockaddr_storage client{};
    iovec data{buffer.data(), buffer.size()};
    // Room for SCM_TIMESTAMPING too, which comes beside it once departures
    // are stamped.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec)) + CMSG_SPACE(3 * sizeof(timespec))];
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
    std::int64_t came = StampOf(message, SCM_TIMESTAMPNS);
    if (came == 0) {
      came = NowNanoseconds();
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
    if (lost_ > 0) {
      --lost_;
      continue;
    }
    std::int64_t stampRead = 0;
    std::array<std::uint8_t, 48> answer{};
    const std::uint8_t version = (buffer[0] >> 3) & 0x07;
    answer[0] = static_cast<std::uint8_t>((version << 3) | 4);  // leap 0, mode 4 (server)
    answer[1] = 1;                                              // stratum 1
    answer[3] = 0xEC;                                           // precision 2^-20 s, as a PC's clock
    std::memcpy(&answer[24], &buffer[40], 8);                   // originate = request's transmit
    if (runsAClock_) {
      const std::int64_t delay = oneWayDelayMilliseconds_ * 1'000'000;
      const std::int64_t ahead = aheadNanoseconds_;
      PutTimestamp(&answer[32], came + delay + ahead);
      // The reply leaves two delays after the request came, or later when
      // this thread wakes late on a busy machine. Its transmit stamp is read
      // just before it leaves, so a late wake-up looks like a server that
      // held the request longer, which the client's offset takes out; a
      // stamp fixed in advance would make the return path look slower.
      const std::int64_t leave = came + 2 * delay;
      const timespec leaveAt{static_cast<std::time_t>(leave / kBillion),
                             static_cast<long>(leave % kBillion)};
      while (::clock_nanosleep(CLOCK_REALTIME, TIMER_ABSTIME, &leaveAt, nullptr) == EINTR) {
      }
      stampRead = NowNanoseconds();
      // Between that read and the kernel's stamp of the departure, which
      // the client's arrival stamp matches on loopback, lies this thread's
      // way through sendto: tens of microseconds, counted as the typical
      // one of the replies before, as a server that stamps in its network
      // card would not need to.
      PutTimestamp(&answer[40], stampRead + TypicalSendTime() - delay + ahead);
    } else {
      // A server that answers the moment it receives: receive = transmit.
      PutBigEndian32(&answer[32], seconds_);
      PutBigEndian32(&answer[36], fraction_);
      PutBigEndian32(&answer[40], seconds_);
      PutBigEndian32(&answer[44], fraction_);
    }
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
    if (mode == Mode::kForgeriesFirst) {
      auto forged = reply;
      forged[31] ^= 0x01;
      const auto to = reinterpret_cast<sockaddr*>(&client);
      ::sendto(otherSocket_, reply.data(), size, 0, to, length);
      ::sendto(socket_, forged.data(), size, 0, to, length);
      ::sendto(socket_, reply.data(), 44, 0, to, length);
    }
    const int from = mode == Mode::kAnswerFromOtherPort ? otherSocket_ : socket_;
    ::sendto(from, reply.data(), size, 0, reinterpret_cast<sockaddr*>(&client), length);
    if (runsAClock_ && from == socket_) {
      pollfd stamped{socket_, 0, 0};
      if (::poll(&stamped, 1, 5) > 0) {
        if (const std::int64_t left = TakeDeparture(socket_); left > stampRead) {
          sendTimes_[sent_++ % sendTimes_.size()] = left - stampRead;
        }
      }
    }
  }
}

std::int64_t SntpResponder::TypicalSendTime() const {
  const std::size_t known = std::min(sent_, sendTimes_.size());
  if (known == 0) {
    return 0;
  }
  std::array<std::int64_t, 16> times = sendTimes_;
  std::nth_element(times.begin(), times.begin() + known / 2, times.begin() + known);
  return times[known / 2];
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

void AddToTimestamp(std::array<std::uint8_t, 48>& reply, std::size_t at, std::int64_t units) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < 8; ++i) {
    value = value << 8 | reply[at + i];
  }
  value += static_cast<std::uint64_t>(units);
  for (std::size_t i = 0; i < 8; ++i) {
    reply[at + 7 - i] = static_cast<std::uint8_t>(value >> (8 * i));
  }
}

void StateRootDispersion(std::array<std::uint8_t, 48>& reply, std::uint32_t value) {
  for (std::size_t i = 0; i < 4; ++i) {
    reply[8 + i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
  }
}

}  // namespace quorix::testing
