#pragma once
// The small UDP socket layer the synchronisation runs on. SocketApi is the
// seam tests replace; PosixSockets is the one real implementation.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace quorix::platform {

// Four address bytes in network order (a.b.c.d as written).
using Ipv4Address = std::array<std::uint8_t, 4>;

struct Endpoint {
  Ipv4Address address{};
  std::uint16_t port = 0;  // host order
  friend bool operator==(const Endpoint&, const Endpoint&) = default;
};

using SocketHandle = int;
// When a datagram reached this machine, on CLOCK_REALTIME's time line.
using ArrivalTime = std::chrono::sys_time<std::chrono::nanoseconds>;
// When a datagram left it, on the same time line.
using DepartureTime = std::chrono::sys_time<std::chrono::nanoseconds>;
inline constexpr SocketHandle kInvalidSocket = -1;

enum class WaitResult { kFailed, kTimedOut, kReadable };

class SocketApi {
 public:
  virtual ~SocketApi() = default;

  virtual bool Startup() = 0;
  // Releases the layer. A socket is not the layer's: the attempt that
  // opened it closes it, so one attempt never closes another's.
  virtual void Cleanup() = 0;
  // Arranges one release at process exit. Registering again is harmless.
  virtual bool RegisterCleanupAtExit() = 0;

  virtual SocketHandle OpenUdpSocket() = 0;
  // Binds to the port on all local addresses.
  virtual bool Bind(SocketHandle socket, std::uint16_t port) = 0;
  // Names and dotted-decimal text alike; the first IPv4 address found.
  virtual std::optional<Ipv4Address> LookupHost(const std::string& host) = 0;
  // Strict dotted-decimal parsing. Like the classic inet_addr, the all-ones
  // address cannot be told from a failure and gives no result.
  virtual std::optional<Ipv4Address> ParseDottedDecimal(const std::string& text) = 0;
  // The kernel's stamp of the datagram's departure goes to departure where
  // the socket and the network device give one by the time SendTo returns.
  virtual bool SendTo(SocketHandle socket, const std::uint8_t* data, std::size_t size,
                      const Endpoint& destination, std::optional<DepartureTime>& departure) = 0;
  // A departure stamp that comes while waiting, as it does when the request
  // waited in the send queue behind other data, goes to departure when it
  // has none yet; one that came before the reply is taken before returning.
  virtual WaitResult WaitReadable(SocketHandle socket, std::chrono::milliseconds limit,
                                  std::optional<DepartureTime>& departure) = 0;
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
  std::optional<Ipv4Address> LookupHost(const std::string& host) override;
  std::optional<Ipv4Address> ParseDottedDecimal(const std::string& text) override;
  bool SendTo(SocketHandle socket, const std::uint8_t* data, std::size_t size,
              const Endpoint& destination, std::optional<DepartureTime>& departure) override;
  WaitResult WaitReadable(SocketHandle socket, std::chrono::milliseconds limit,
                          std::optional<DepartureTime>& departure) override;
  long ReceiveFrom(SocketHandle socket, std::uint8_t* buffer, std::size_t capacity,
                   Endpoint& sender, std::optional<ArrivalTime>& arrival) override;
  void Close(SocketHandle socket) override;
};

// The layer the program uses when nothing else is passed in. It holds no
// state and is never destroyed, so an attempt still running while the
// process exits finds it whole.
PosixSockets& DefaultSockets();

}  // namespace quorix::platform
