#include "sockets.h"

#include <arpa/inet.h>
#include <linux/errqueue.h>
#include <linux/net_tstamp.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <resolv.h>
#include <sys/socket.h>
#include <unistd.h>

#include <idn2.h>

#include "platform/descriptor.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace quorix::platform {
namespace {

int FamilyOf(int socket) {
  int family = AF_UNSPEC;
  socklen_t length = sizeof family;
  ::getsockopt(socket, SOL_SOCKET, SO_DOMAIN, &family, &length);
  return family;
}

// The socket address of an endpoint for a socket of the given family: an
// IPv4 endpoint goes to a dual-stack IPv6 socket as an IPv4-mapped address
// (::ffff:a.b.c.d). False where the socket cannot reach that family.
bool ToSockaddr(const Endpoint& endpoint, int socketFamily, sockaddr_storage& storage,
                socklen_t& length) {
  storage = {};
  const bool ipv4 = endpoint.address.family == IpAddress::Family::kIpv4;
  if (socketFamily == AF_INET) {
    if (!ipv4) {
      return false;
    }
    auto& address = reinterpret_cast<sockaddr_in&>(storage);
    address.sin_family = AF_INET;
    address.sin_port = htons(endpoint.port);
    std::memcpy(&address.sin_addr, endpoint.address.bytes.data(), 4);
    length = sizeof address;
    return true;
  }
  auto& address = reinterpret_cast<sockaddr_in6&>(storage);
  address.sin6_family = AF_INET6;
  address.sin6_port = htons(endpoint.port);
  if (ipv4) {
    address.sin6_addr.s6_addr[10] = 0xFF;
    address.sin6_addr.s6_addr[11] = 0xFF;
    std::memcpy(&address.sin6_addr.s6_addr[12], endpoint.address.bytes.data(), 4);
  } else {
    std::memcpy(&address.sin6_addr, endpoint.address.bytes.data(), 16);
  }
  length = sizeof address;
  return true;
}

// The address in a socket address, an IPv4-mapped one as the IPv4 address
// it stands for, so that a reply from an IPv4 server to a dual-stack socket
// is told to come from the address asked.
std::optional<IpAddress> FromSockaddr(const sockaddr_storage& storage, socklen_t length) {
  if (storage.ss_family == AF_INET && length >= sizeof(sockaddr_in)) {
    const auto& address = reinterpret_cast<const sockaddr_in&>(storage);
    IpAddress result;
    std::memcpy(result.bytes.data(), &address.sin_addr, 4);
    return result;
  }
  if (storage.ss_family == AF_INET6 && length >= sizeof(sockaddr_in6)) {
    const auto& address = reinterpret_cast<const sockaddr_in6&>(storage);
    IpAddress result;
    if (IN6_IS_ADDR_V4MAPPED(&address.sin6_addr)) {
      std::memcpy(result.bytes.data(), &address.sin6_addr.s6_addr[12], 4);
    } else {
      result.family = IpAddress::Family::kIpv6;
      std::memcpy(result.bytes.data(), &address.sin6_addr, 16);
    }
    return result;
  }
  return std::nullopt;
}

std::uint16_t PortOf(const sockaddr_storage& storage) {
  if (storage.ss_family == AF_INET) {
    return ntohs(reinterpret_cast<const sockaddr_in&>(storage).sin_port);
  }
  return ntohs(reinterpret_cast<const sockaddr_in6&>(storage).sin6_port);
}

std::chrono::sys_time<std::chrono::nanoseconds> FromTimespec(const timespec& stamp) {
  return std::chrono::sys_time<std::chrono::nanoseconds>(std::chrono::seconds(stamp.tv_sec) +
                                                         std::chrono::nanoseconds(stamp.tv_nsec));
}

// Takes what waits on the socket's error queue: with no other error
// reporting asked for, that is the kernel's stamp of a departure, which
// names the datagram by its number. False when the queue was empty.
bool TakeQueuedDeparture(int socket, Departures& departures) {
  // The stamp comes in the layout of this program's own timespec: with
  // 64-bit time on a 32-bit system, SO_TIMESTAMPING asks for the 64-bit one.
  alignas(cmsghdr) char control[CMSG_SPACE(3 * sizeof(timespec)) + CMSG_SPACE(sizeof(sock_extended_err)) +
                                256];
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
  std::optional<timespec> stamp;
  std::optional<std::uint32_t> datagram;
  for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr;
       header = CMSG_NXTHDR(&message, header)) {
    if (header->cmsg_level == SOL_SOCKET && header->cmsg_type == SCM_TIMESTAMPING &&
        header->cmsg_len >= CMSG_LEN(3 * sizeof(timespec))) {
      // The first of the three is the software stamp; the others are the
      // network card's, which are not asked for.
      timespec software{};
      std::memcpy(&software, CMSG_DATA(header), sizeof software);
      if (software.tv_sec != 0 || software.tv_nsec != 0) {
        stamp = software;
      }
    } else if (((header->cmsg_level == SOL_IP && header->cmsg_type == IP_RECVERR) ||
                (header->cmsg_level == SOL_IPV6 && header->cmsg_type == IPV6_RECVERR)) &&
               header->cmsg_len >= CMSG_LEN(sizeof(sock_extended_err))) {
      sock_extended_err error{};
      std::memcpy(&error, CMSG_DATA(header), sizeof error);
      if (error.ee_origin == SO_EE_ORIGIN_TIMESTAMPING && error.ee_info == SCM_TSTAMP_SND) {
        datagram = error.ee_data;
      }
    }
  }
  // A stamp that names no datagram cannot be told to be this request's.
  if (stamp && datagram) {
    departures.push_back({*datagram, FromTimespec(*stamp)});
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
  // One IPv6 socket that also reaches IPv4 addresses, whatever the system's
  // default for that (net.ipv6.bindv6only); IPv4 alone where the machine
  // has no IPv6 at all.
  int socket = ::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  const int off = 0;
  if (socket >= 0 && ::setsockopt(socket, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off) != 0) {
    ::close(socket);
    socket = -1;
  }
  if (socket < 0) {
    socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  }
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
  // Each stamp names the datagram it is for by its number, counted from 0
  // here: several requests leave one socket at once.
  const int departures = SOF_TIMESTAMPING_TX_SOFTWARE | SOF_TIMESTAMPING_SOFTWARE |
                         SOF_TIMESTAMPING_OPT_TSONLY | SOF_TIMESTAMPING_OPT_ID;
  (void)::setsockopt(socket, SOL_SOCKET, SO_TIMESTAMPING, &departures, sizeof departures);
  return socket;
}

bool PosixSockets::Bind(SocketHandle socket, std::uint16_t port) {
  // The any-address of the socket's own family: a dual-stack socket takes
  // both families on the port.
  const int family = FamilyOf(socket) == AF_INET6 ? AF_INET6 : AF_INET;
  Endpoint any{};
  any.address.family = family == AF_INET6 ? IpAddress::Family::kIpv6 : IpAddress::Family::kIpv4;
  any.port = port;
  sockaddr_storage storage{};
  socklen_t length = 0;
  ToSockaddr(any, family, storage, length);
  return ::bind(socket, reinterpret_cast<const sockaddr*>(&storage), length) == 0;
}

namespace {

HostLookup AddressesFound(const char* name, int flags) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  hints.ai_flags = flags;
  addrinfo* found = nullptr;
  HostLookup lookup;
  switch (::getaddrinfo(name, nullptr, &hints, &found)) {
    case 0:
      break;
    case EAI_NONAME:
    case EAI_NODATA:
    case EAI_ADDRFAMILY:
      lookup.outcome = LookupOutcome::kNoSuchName;
      return lookup;
    case EAI_AGAIN:
      // The resolver's own time limit passed with no answer.
      lookup.outcome = LookupOutcome::kNoAnswer;
      return lookup;
    default:
      lookup.outcome = LookupOutcome::kFailed;
      return lookup;
  }
  for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
    sockaddr_storage storage{};
    if (entry->ai_addr == nullptr || entry->ai_addrlen > sizeof storage) {
      continue;
    }
    std::memcpy(&storage, entry->ai_addr, entry->ai_addrlen);
    const auto address = FromSockaddr(storage, entry->ai_addrlen);
    if (address &&
        std::find(lookup.addresses.begin(), lookup.addresses.end(), *address) == lookup.addresses.end()) {
      lookup.addresses.push_back(*address);
    }
  }
  ::freeaddrinfo(found);
  lookup.outcome = lookup.addresses.empty() ? LookupOutcome::kNoSuchName : LookupOutcome::kFound;
  return lookup;
}

constexpr std::chrono::seconds kShortestResolverTry{1};


// What a lookup's thread and the attempt waiting for it share. The thread
// may outlive the wait: getaddrinfo cannot be cancelled, and a name server
// that does not answer holds it for the resolver's retries.
struct PendingLookup {
  std::mutex mutex;
  std::condition_variable done;
  std::optional<HostLookup> result;
};

}  // namespace

SendFailure SendFailureOf(int error) {
  switch (error) {
    case ENETUNREACH:
      return SendFailure::kNoNetwork;
    case EHOSTUNREACH:
      return SendFailure::kHostUnreachable;
    case EPERM:  // netfilter's answer to a packet a rule drops or rejects
      return SendFailure::kNotPermitted;
    case EACCES:  // a broadcast address, which only SO_BROADCAST may send to
    case EADDRNOTAVAIL:
    case EAFNOSUPPORT:
    case EINVAL:
      return SendFailure::kUnusableAddress;
    default:
      return SendFailure::kOther;
  }
}

std::optional<std::string> ToAsciiHostName(const std::string& utf8Name) {
  if (std::all_of(utf8Name.begin(), utf8Name.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    return utf8Name;
  }
  // glibc's AI_IDN asks libidn2 the same way: non-transitional first, then
  // transitional for the few names only the older rules allow.
  for (const int flags : {IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL, IDN2_NFC_INPUT | IDN2_TRANSITIONAL}) {
    char* ascii = nullptr;
    if (::idn2_to_ascii_8z(utf8Name.c_str(), &ascii, flags) == IDN2_OK && ascii != nullptr) {
      std::string result(ascii);
      ::idn2_free(ascii);
      return result;
    }
    ::idn2_free(ascii);
  }
  return std::nullopt;
}

namespace {

// Whether the system's name server, asked for the name once more, answers
// with a failure of its own (SERVFAIL, REFUSED) rather than not at all: the
// resolver says the same for both. IPv4 name servers only, each given a
// second; none that answers means none could be reached.
bool NameServerAnswersWithFailure(const std::string& asciiName) {
  struct __res_state state {};
  if (res_ninit(&state) != 0) {
    return false;
  }
  unsigned char query[512];
  const int length = res_nmkquery(&state, ns_o_query, asciiName.c_str(), ns_c_in, ns_t_a, nullptr, 0, nullptr,
                                  query, sizeof query);
  std::vector<sockaddr_in> servers;
  for (int i = 0; i < state.nscount && i < MAXNS; ++i) {
    if (state.nsaddr_list[i].sin_family == AF_INET) {
      servers.push_back(state.nsaddr_list[i]);
    }
  }
  res_nclose(&state);
  if (length < 12) {
    return false;
  }
  for (const sockaddr_in& server : servers) {
    const Descriptor socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (socket.get() < 0 ||
        ::connect(socket.get(), reinterpret_cast<const sockaddr*>(&server), sizeof server) != 0 ||
        ::send(socket.get(), query, static_cast<std::size_t>(length), 0) != length) {
      continue;
    }
    pollfd ready{socket.get(), POLLIN, 0};
    unsigned char answer[512];
    if (::poll(&ready, 1, 1000) == 1) {
      const ssize_t got = ::recv(socket.get(), answer, sizeof answer, 0);
      if (got >= 12 && answer[0] == query[0] && answer[1] == query[1] && (answer[2] & 0x80) != 0) {
        const int code = answer[3] & 0x0F;
        return code == ns_r_servfail || code == ns_r_refused;
      }
    }
  }
  return false;
}

}  // namespace

HostLookup PosixSockets::LookupHost(const std::string& host, std::chrono::milliseconds limit) {
  // "[::1]", as a URL writes an IPv6 address, names ::1.
  std::string name = host;
  if (name.size() > 2 && name.front() == '[' && name.back() == ']') {
    name = name.substr(1, name.size() - 2);
  }
  if (name.empty()) {
    return {LookupOutcome::kNotAName, {}};
  }
  // A numeric address asks no name server.
  if (HostLookup numeric = AddressesFound(name.c_str(), AI_NUMERICHOST);
      numeric.outcome == LookupOutcome::kFound) {
    return numeric;
  }
  const std::optional<std::string> ascii = ToAsciiHostName(name);
  if (!ascii) {
    return {LookupOutcome::kNotAName, {}};
  }
  const auto started = std::chrono::steady_clock::now();
  const auto pending = std::make_shared<PendingLookup>();
  try {
    std::thread([pending, name = *ascii] {
      HostLookup found = AddressesFound(name.c_str(), 0);
      const std::lock_guard lock(pending->mutex);
      pending->result = std::move(found);
      pending->done.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    return {LookupOutcome::kFailed, {}};
  }
  std::unique_lock lock(pending->mutex);
  if (!pending->done.wait_for(lock, limit, [&pending] { return pending->result.has_value(); })) {
    return {LookupOutcome::kNoAnswer, {}};
  }
  // The resolver waits at least a second for each try (resolv.conf's
  // "timeout" cannot go lower); giving up sooner, it waited for nothing:
  // the name server refused, or no datagram could be sent to it.
  if (pending->result->outcome == LookupOutcome::kNoAnswer &&
      std::chrono::steady_clock::now() - started < kShortestResolverTry) {
    lock.unlock();
    return {NameServerAnswersWithFailure(*ascii) ? LookupOutcome::kNameServerFailed
                                                 : LookupOutcome::kNameServerUnreachable,
            {}};
  }
  return std::move(*pending->result);
}

std::optional<IpAddress> PosixSockets::ParseNumericAddress(const std::string& text) {
  in6_addr ipv6{};
  if (::inet_pton(AF_INET6, text.c_str(), &ipv6) == 1) {
    sockaddr_storage storage{};
    auto& address = reinterpret_cast<sockaddr_in6&>(storage);
    address.sin6_family = AF_INET6;
    address.sin6_addr = ipv6;
    return FromSockaddr(storage, sizeof address);
  }
  IpAddress address;
  const in_addr_t value = ::inet_addr(text.c_str());
  if (value == INADDR_NONE) {
    return std::nullopt;
  }
  std::memcpy(address.bytes.data(), &value, 4);
  return address;
}

SendResult PosixSockets::SendTo(SocketHandle socket, const std::uint8_t* data, std::size_t size,
                                const Endpoint& destination, Departures& departures) {
  sockaddr_storage address{};
  socklen_t length = 0;
  // The all-ones address is a broadcast, never a server.
  if (destination.address == kUnparsedAddress || !ToSockaddr(destination, FamilyOf(socket), address, length)) {
    return {SendFailure::kUnusableAddress};
  }
  const ssize_t sent =
      ::sendto(socket, data, size, 0, reinterpret_cast<const sockaddr*>(&address), length);
  if (sent < 0) {
    return {SendFailureOf(errno)};
  }
  if (sent != static_cast<ssize_t>(size)) {
    return {SendFailure::kOther};
  }
  // Most devices stamp the datagram before sendto returns. One whose
  // datagram waits in the send queue stamps it when it leaves, which
  // WaitReadable takes.
  while (TakeQueuedDeparture(socket, departures)) {
  }
  return {};
}

WaitResult PosixSockets::WaitReadable(SocketHandle socket, std::chrono::milliseconds limit,
                                      Departures& departures) {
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
      if (!TakeQueuedDeparture(socket, departures)) {
        return WaitResult::kFailed;
      }
      while (TakeQueuedDeparture(socket, departures)) {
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
  sockaddr_storage address{};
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
  if (const auto from = FromSockaddr(address, message.msg_namelen)) {
    sender = Endpoint{*from, PortOf(address)};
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

std::string AddressText(const IpAddress& address) {
  char text[INET6_ADDRSTRLEN] = {};
  const int family = address.family == IpAddress::Family::kIpv6 ? AF_INET6 : AF_INET;
  return ::inet_ntop(family, address.bytes.data(), text, sizeof text) != nullptr ? text : "";
}

std::optional<DepartureTime> DepartureOf(const Departures& departures, std::uint32_t datagram) {
  for (const Departure& departure : departures) {
    if (departure.datagram == datagram) {
      return departure.time;
    }
  }
  return std::nullopt;
}

PosixSockets& DefaultSockets() {
  static PosixSockets* const sockets = new PosixSockets;
  return *sockets;
}

AwaitedDatagram AwaitDatagram(SocketApi& sockets, SocketHandle socket, const Endpoint& from,
                              std::chrono::milliseconds limit, Departures& departures,
                              std::size_t capacity,
                              const std::function<bool(std::span<const std::uint8_t>)>& accept) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + limit;
  AwaitedDatagram awaited;
  for (;;) {
    const auto left = std::max(std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()),
                               std::chrono::milliseconds(0));
    awaited.result = sockets.WaitReadable(socket, left, departures);
    if (awaited.result != WaitResult::kReadable) {
      return awaited;
    }
    awaited.bytes.resize(capacity);
    Endpoint sender;
    awaited.arrival.reset();
    const long received = sockets.ReceiveFrom(socket, awaited.bytes.data(), capacity, sender, awaited.arrival);
    if (received < 0) {
      awaited.result = WaitResult::kFailed;
      return awaited;
    }
    awaited.bytes.resize(static_cast<std::size_t>(received));
    if (sender != from) {
      ++awaited.fromElsewhere;
    } else if (!accept(awaited.bytes)) {
      ++awaited.refused;
    } else {
      return awaited;
    }
    if (Clock::now() >= deadline) {
      awaited.result = WaitResult::kTimedOut;
      return awaited;
    }
  }
}

SendResult ClockShiftedSockets::SendTo(SocketHandle socket, const std::uint8_t* data, std::size_t size,
                                       const Endpoint& destination, Departures& departures) {
  const std::size_t before = departures.size();
  const SendResult result = inner_.SendTo(socket, data, size, destination, departures);
  for (std::size_t i = before; i < departures.size(); ++i) {
    departures[i].time += shift_;
  }
  return result;
}

WaitResult ClockShiftedSockets::WaitReadable(SocketHandle socket, std::chrono::milliseconds limit,
                                             Departures& departures) {
  const std::size_t before = departures.size();
  const WaitResult result = inner_.WaitReadable(socket, limit, departures);
  for (std::size_t i = before; i < departures.size(); ++i) {
    departures[i].time += shift_;
  }
  return result;
}

long ClockShiftedSockets::ReceiveFrom(SocketHandle socket, std::uint8_t* buffer, std::size_t capacity,
                                      Endpoint& sender, std::optional<ArrivalTime>& arrival) {
  const long received = inner_.ReceiveFrom(socket, buffer, capacity, sender, arrival);
  if (arrival) {
    *arrival += shift_;
  }
  return received;
}

}  // namespace quorix::platform
