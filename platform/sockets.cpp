#include "sockets.h"

#include <arpa/inet.h>
#include <linux/net_tstamp.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

namespace quorix::platform {
namespace {

sockaddr_in ToSockaddr(const Endpoint& endpoint) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(endpoint.port);
  std::memcpy(&address.sin_addr.s_addr, endpoint.address.data(), 4);
  return address;
}

std::chrono::sys_time<std::chrono::nanoseconds> FromTimespec(const timespec& stamp) {
  return std::chrono::sys_time<std::chrono::nanoseconds>(std::chrono::seconds(stamp.tv_sec) +
                                                         std::chrono::nanoseconds(stamp.tv_nsec));
}

// Takes what waits on the socket's error queue: with no other error
// reporting asked for, that is the kernel's stamp of a departure. False
// when the queue was empty.
bool TakeQueuedDeparture(int socket, std::optional<DepartureTime>& departure) {
  // The stamp comes in the layout of this program's own timespec: with
  // 64-bit time on a 32-bit system, SO_TIMESTAMPING asks for the 64-bit one.
  alignas(cmsghdr) char control[CMSG_SPACE(3 * sizeof(timespec)) + 256];
  msghdr message{};
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  ssize_t taken;
  do {
    taken = ::recvmsg(socket, &message, MSG_ERRQUEUE | MSG_DONTWAIT);
  } while (taken < 0 && errno == EINTR);
  if (taken < 0) {
    return false;
  }
  for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr;
       header = CMSG_NXTHDR(&message, header)) {
    if (header->cmsg_level == SOL_SOCKET && header->cmsg_type == SCM_TIMESTAMPING &&
        header->cmsg_len >= CMSG_LEN(3 * sizeof(timespec))) {
      // The first of the three is the software stamp; the others are the
      // network card's, which are not asked for.
      timespec stamp{};
      std::memcpy(&stamp, CMSG_DATA(header), sizeof stamp);
      if (stamp.tv_sec != 0 || stamp.tv_nsec != 0) {
        departure = FromTimespec(stamp);
      }
    }
  }
  return true;
}

}  // namespace

bool PosixSockets::Startup() { return true; }

// There is no socket library to release on this system, and the sockets
// belong to the attempts that opened them.
void PosixSockets::Cleanup() {}

// Nothing to release at exit, so nothing to register.
bool PosixSockets::RegisterCleanupAtExit() { return true; }

SocketHandle PosixSockets::OpenUdpSocket() {
  const int socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (socket < 0) {
    return kInvalidSocket;
  }
  // The kernel notes each datagram's arrival as it comes off the wire, so
  // the time it waits for this process to be scheduled is not counted as
  // network delay.
  const int on = 1;
  (void)::setsockopt(socket, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
  // And each departure as the network device takes it, so that neither is
  // this process being scheduled out between reading the clock and sending.
  const int departures =
      SOF_TIMESTAMPING_TX_SOFTWARE | SOF_TIMESTAMPING_SOFTWARE | SOF_TIMESTAMPING_OPT_TSONLY;
  (void)::setsockopt(socket, SOL_SOCKET, SO_TIMESTAMPING, &departures, sizeof departures);
  return socket;
}

bool PosixSockets::Bind(SocketHandle socket, std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  return ::bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

std::optional<Ipv4Address> PosixSockets::LookupHost(const std::string& host) {
  if (host.empty()) {
    return std::nullopt;
  }
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) {
    return std::nullopt;
  }
  Ipv4Address address{};
  const auto* ipv4 = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
  std::memcpy(address.data(), &ipv4->sin_addr.s_addr, 4);
  ::freeaddrinfo(found);
  return address;
}

std::optional<Ipv4Address> PosixSockets::ParseDottedDecimal(const std::string& text) {
  const in_addr_t value = ::inet_addr(text.c_str());
  if (value == INADDR_NONE) {
    return std::nullopt;
  }
  Ipv4Address address{};
  std::memcpy(address.data(), &value, 4);
  return address;
}

bool PosixSockets::SendTo(SocketHandle socket, const std::uint8_t* data, std::size_t size,
                          const Endpoint& destination, std::optional<DepartureTime>& departure) {
  departure.reset();
  const sockaddr_in address = ToSockaddr(destination);
  const ssize_t sent = ::sendto(socket, data, size, 0,
                                reinterpret_cast<const sockaddr*>(&address), sizeof address);
  if (sent != static_cast<ssize_t>(size)) {
    return false;
  }
  // Most devices stamp the datagram before sendto returns. One whose
  // datagram waits in the send queue stamps it when it leaves, which
  // WaitReadable takes.
  TakeQueuedDeparture(socket, departure);
  return true;
}

WaitResult PosixSockets::WaitReadable(SocketHandle socket, std::chrono::milliseconds limit,
                                      std::optional<DepartureTime>& departure) {
  // poll rather than select: a descriptor number past FD_SETSIZE must not
  // corrupt the stack in a long-running process.
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    pollfd entry{socket, POLLIN, 0};
    const int ready = ::poll(&entry, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
    if (ready < 0 && errno == EINTR) {
      continue;
    }
    if (ready < 0) {
      return WaitResult::kFailed;
    }
    if (ready == 0) {
      return WaitResult::kTimedOut;
    }
    // The departure: a request leaves before its reply can come, so its
    // stamp is queued by the time the reply is readable.
    if ((entry.revents & POLLERR) != 0) {
      std::optional<DepartureTime> stamp;
      if (!TakeQueuedDeparture(socket, stamp)) {
        return WaitResult::kFailed;
      }
      if (!departure) {
        departure = stamp;
      }
    }
    if ((entry.revents & POLLIN) != 0) {
      return WaitResult::kReadable;
    }
    if ((entry.revents & POLLERR) == 0) {
      return WaitResult::kFailed;
    }
  }
}

long PosixSockets::ReceiveFrom(SocketHandle socket, std::uint8_t* buffer, std::size_t capacity,
                               Endpoint& sender, std::optional<ArrivalTime>& arrival) {
  sockaddr_in address{};
  iovec data{buffer, capacity};
  // Room for SCM_TIMESTAMPING too, which the kernel adds beside the stamp
  // asked for here because departures are stamped.
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec)) + CMSG_SPACE(3 * sizeof(timespec))];
  msghdr message{};
  message.msg_name = &address;
  message.msg_namelen = sizeof address;
  message.msg_iov = &data;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  ssize_t received;
  do {
    received = ::recvmsg(socket, &message, 0);
  } while (received < 0 && errno == EINTR);
  if (received < 0) {
    return -1;
  }
  arrival.reset();
  for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr;
       header = CMSG_NXTHDR(&message, header)) {
    if (header->cmsg_level == SOL_SOCKET && header->cmsg_type == SCM_TIMESTAMPNS &&
        header->cmsg_len >= CMSG_LEN(sizeof(timespec))) {
      timespec stamp{};
      std::memcpy(&stamp, CMSG_DATA(header), sizeof stamp);
      arrival = FromTimespec(stamp);
    }
  }
  if (message.msg_namelen >= sizeof address && address.sin_family == AF_INET) {
    std::memcpy(sender.address.data(), &address.sin_addr.s_addr, 4);
    sender.port = ntohs(address.sin_port);
  } else {
    sender = Endpoint{};
  }
  return static_cast<long>(received);
}

void PosixSockets::Close(SocketHandle socket) {
  if (socket != kInvalidSocket) {
    ::close(socket);
  }
}

PosixSockets& DefaultSockets() {
  static PosixSockets* const sockets = new PosixSockets;
  return *sockets;
}

}  // namespace quorix::platform
