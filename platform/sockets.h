#pragma once
// The small UDP socket layer the synchronisation runs on. SocketApi is the
// seam tests replace; PosixSockets is the one real implementation.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quorix::platform {

// An IPv4 or an IPv6 address. Nothing above this layer asks which: it
// looks addresses up, writes and parses their text, and compares them.
struct IpAddress {
  enum class Family { kIpv4, kIpv6 };
  Family family = Family::kIpv4;
  // Network order; an IPv4 address in the first four, the rest zero.
  std::array<std::uint8_t, 16> bytes{};

  static IpAddress Ipv4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
    return {Family::kIpv4, {a, b, c, d}};
  }
  friend bool operator==(const IpAddress&, const IpAddress&) = default;
};

// What the classic parse of a text leaves when it cannot parse it: the
// all-ones IPv4 address, which no send accepts.
inline const IpAddress kUnparsedAddress = IpAddress::Ipv4(0xFF, 0xFF, 0xFF, 0xFF);

// The address as text: a.b.c.d, or IPv6's own form (::1, 2001:db8::1).
std::string AddressText(const IpAddress& address);

struct Endpoint {
  IpAddress address{};
  std::uint16_t port = 0;  // host order
  friend bool operator==(const Endpoint&, const Endpoint&) = default;
};

using SocketHandle = int;
// When a datagram reached this machine, on CLOCK_REALTIME's time line.
using ArrivalTime = std::chrono::sys_time<std::chrono::nanoseconds>;
// When a datagram left it, on the same time line.
using DepartureTime = std::chrono::sys_time<std::chrono::nanoseconds>;
inline constexpr SocketHandle kInvalidSocket = -1;

// The kernel's stamp of one datagram's departure, with the datagram's
// number among those its socket has sent (the first is 0): one socket
// sends several requests at once, and each stamp must go to its own.
struct Departure {
  std::uint32_t datagram = 0;
  DepartureTime time{};
};
using Departures = std::vector<Departure>;

// The stamp of the socket's datagram of that number, where it has come.
std::optional<DepartureTime> DepartureOf(const Departures& departures, std::uint32_t datagram);

enum class WaitResult { kFailed, kTimedOut, kReadable };

// Why a datagram could not be sent, as the kernel said, in the terms a user
// can act on.
enum class SendFailure {
  kNone,
  kNoNetwork,         // no route to the network (ENETUNREACH): often not connected at all
  kHostUnreachable,   // the network is there, the host is not (EHOSTUNREACH)
  kNotPermitted,      // a firewall rule of this computer refused it (EPERM)
  kUnusableAddress,   // an address this computer cannot send to: another family, broadcast
  kOther,
};
// The kernel's errno for a send, as one of the above.
SendFailure SendFailureOf(int error);

struct SendResult {
  SendFailure failure = SendFailure::kNone;
  explicit operator bool() const { return failure == SendFailure::kNone; }
};

// How a name lookup ended, so that a name that does not exist is told from
// a name server that did not answer.
enum class LookupOutcome {
  kFound,
  kNoSuchName,  // the name server answered: there is no such name
  kNoAnswer,    // no answer within the limit, or the resolver gave up after waiting
  // The resolver gave up at once, before any of its tries could time out:
  // its name server could not be reached (no network, no route) or
  // turned the question away.
  kNameServerUnreachable,
  // The name server answered, with a failure of its own for this name
  // (SERVFAIL, REFUSED: a DNSSEC failure, a zone it cannot serve).
  kNameServerFailed,
  kNotAName,    // the text cannot be made into a name (IDNA refuses it)
  kFailed,      // any other failure of the resolver
};

struct HostLookup {
  LookupOutcome outcome = LookupOutcome::kFailed;
  std::vector<IpAddress> addresses;  // empty unless kFound
};

// The name as the DNS carries it: a name in Japanese or another script as
// its ASCII form (IDNA2008 with UTS #46's mapping, as getaddrinfo's AI_IDN
// gives it); ASCII text unchanged. No result when IDNA refuses the name.
std::optional<std::string> ToAsciiHostName(const std::string& utf8Name);

class SocketApi {
 public:
  virtual ~SocketApi() = default;

  virtual bool Startup() = 0;
  // Releases the layer. A socket is not the layer's: the attempt that
  // opened it closes it, so one attempt never closes another's.
  virtual void Cleanup() = 0;
  // Arranges one release at process exit. Registering again is harmless.
  virtual bool RegisterCleanupAtExit() = 0;

  // A socket that sends to and receives from both families where the
  // machine has both.
  virtual SocketHandle OpenUdpSocket() = 0;
  // Binds to the port on all local addresses of both families.
  virtual bool Bind(SocketHandle socket, std::uint16_t port) = 0;
  // Names and numeric text alike (a name, dotted decimal, "::1", and
  // "[::1]" as URLs write it): every address of either family, in the order
  // the system prefers them (RFC 6724, tunable in /etc/gai.conf). A name
  // server that does not answer within the limit ends the lookup with
  // kNoAnswer; the resolver's own retries can take far longer.
  virtual HostLookup LookupHost(const std::string& host, std::chrono::milliseconds limit) = 0;
  // Strict numeric parsing: dotted decimal, or an IPv6 address. Like the
  // classic inet_addr, the all-ones IPv4 address cannot be told from a
  // failure and gives no result.
  virtual std::optional<IpAddress> ParseNumericAddress(const std::string& text) = 0;
  // A failure when the datagram cannot be sent at all: no route to the
  // address, or no such family on this machine; such a datagram takes no
  // number. The kernel's stamps of departures that the socket and the
  // network device gave by the time SendTo returns are added to departures:
  // most devices stamp this datagram before then.
  virtual SendResult SendTo(SocketHandle socket, const std::uint8_t* data, std::size_t size,
                            const Endpoint& destination, Departures& departures) = 0;
  // A departure stamp that comes while waiting, as it does when a request
  // waited in the send queue behind other data, is added to departures;
  // one that came before the reply is taken before returning.
  virtual WaitResult WaitReadable(SocketHandle socket, std::chrono::milliseconds limit,
                                  Departures& departures) = 0;
  // Bytes received (a longer datagram is cut to capacity), or -1. The
  // kernel's receive stamp goes to arrival where the socket gives one.
  virtual long ReceiveFrom(SocketHandle socket, std::uint8_t* buffer, std::size_t capacity,
                           Endpoint& sender, std::optional<ArrivalTime>& arrival) = 0;
  virtual void Close(SocketHandle socket) = 0;
};

class PosixSockets : public SocketApi {
 public:
  PosixSockets() = default;

  bool Startup() override;
  void Cleanup() override;
  bool RegisterCleanupAtExit() override;
  SocketHandle OpenUdpSocket() override;
  bool Bind(SocketHandle socket, std::uint16_t port) override;
  HostLookup LookupHost(const std::string& host, std::chrono::milliseconds limit) override;
  std::optional<IpAddress> ParseNumericAddress(const std::string& text) override;
  SendResult SendTo(SocketHandle socket, const std::uint8_t* data, std::size_t size,
                    const Endpoint& destination, Departures& departures) override;
  WaitResult WaitReadable(SocketHandle socket, std::chrono::milliseconds limit,
                          Departures& departures) override;
  long ReceiveFrom(SocketHandle socket, std::uint8_t* buffer, std::size_t capacity,
                   Endpoint& sender, std::optional<ArrivalTime>& arrival) override;
  void Close(SocketHandle socket) override;
};

// The answer to a request sent from the socket to the endpoint: the first
// datagram that comes from the endpoint and that accept takes. Any other is
// discarded and the wait goes on until the limit: one datagram forged from
// elsewhere, or that fails the caller's checks, must not end the exchange.
struct AwaitedDatagram {
  WaitResult result = WaitResult::kFailed;  // kReadable when one was taken
  std::vector<std::uint8_t> bytes;
  std::optional<ArrivalTime> arrival;
  int fromElsewhere = 0;  // discarded for their sender
  int refused = 0;        // discarded by accept
};
AwaitedDatagram AwaitDatagram(SocketApi& sockets, SocketHandle socket, const Endpoint& from,
                              std::chrono::milliseconds limit, Departures& departures,
                              std::size_t capacity,
                              const std::function<bool(std::span<const std::uint8_t>)>& accept);

// A socket of the layer, closed by its owner on every way out: no other
// attempt, and no clean-up of the layer, can close it.
class OwnedUdpSocket {
 public:
  explicit OwnedUdpSocket(SocketApi& sockets) : sockets_(sockets), handle_(sockets.OpenUdpSocket()) {}
  ~OwnedUdpSocket() { Close(); }
  OwnedUdpSocket(const OwnedUdpSocket&) = delete;
  OwnedUdpSocket& operator=(const OwnedUdpSocket&) = delete;

  SocketHandle handle() const { return handle_; }
  void Close() {
    if (handle_ != kInvalidSocket) {
      sockets_.Close(handle_);
      handle_ = kInvalidSocket;
    }
  }

 private:
  SocketApi& sockets_;
  SocketHandle handle_;
};

// Another layer read through a clock `shift` off this computer's: every
// kernel stamp of a departure or an arrival comes shifted, as the readings
// of a clock seam set the same amount off do. A run that reads this
// computer's clock years off (to try the way a computer whose clock really
// is years off is set) then takes all of an attempt's readings from one
// clock, as such a computer would.
class ClockShiftedSockets : public SocketApi {
 public:
  ClockShiftedSockets(SocketApi& inner, std::chrono::nanoseconds shift) : inner_(inner), shift_(shift) {}

  bool Startup() override { return inner_.Startup(); }
  void Cleanup() override { inner_.Cleanup(); }
  bool RegisterCleanupAtExit() override { return inner_.RegisterCleanupAtExit(); }
  SocketHandle OpenUdpSocket() override { return inner_.OpenUdpSocket(); }
  bool Bind(SocketHandle socket, std::uint16_t port) override { return inner_.Bind(socket, port); }
  HostLookup LookupHost(const std::string& host, std::chrono::milliseconds limit) override {
    return inner_.LookupHost(host, limit);
  }
  std::optional<IpAddress> ParseNumericAddress(const std::string& text) override {
    return inner_.ParseNumericAddress(text);
  }
  SendResult SendTo(SocketHandle socket, const std::uint8_t* data, std::size_t size, const Endpoint& destination,
                    Departures& departures) override;
  WaitResult WaitReadable(SocketHandle socket, std::chrono::milliseconds limit, Departures& departures) override;
  long ReceiveFrom(SocketHandle socket, std::uint8_t* buffer, std::size_t capacity, Endpoint& sender,
                   std::optional<ArrivalTime>& arrival) override;
  void Close(SocketHandle socket) override { inner_.Close(socket); }

 private:
  SocketApi& inner_;
  std::chrono::nanoseconds shift_;
};

// The layer the program uses when nothing else is passed in. It holds no
// state and is never destroyed, so an attempt still running while the
// process exits finds it whole.
PosixSockets& DefaultSockets();

}  // namespace quorix::platform
