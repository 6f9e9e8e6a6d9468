#include "platform/sockets.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>

#include "platform/clock.h"

namespace quorix::platform {
namespace {

std::uint16_t LocalPort(int socket) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length);
  return ntohs(address.sin_port);
}

sockaddr_in Loopback(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

class PosixSocketsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    socket_ = sockets_.OpenUdpSocket();
    ASSERT_NE(socket_, kInvalidSocket);
    ASSERT_TRUE(sockets_.Bind(socket_, 0));
    peer_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const sockaddr_in any = Loopback(0);
    ASSERT_EQ(::bind(peer_, reinterpret_cast<const sockaddr*>(&any), sizeof any), 0);
  }
  void TearDown() override { ::close(peer_); }

  void PeerAnswers() {
    const sockaddr_in to = Loopback(LocalPort(socket_));
    ASSERT_EQ(::sendto(peer_, data_.data(), data_.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                       sizeof to),
              static_cast<ssize_t>(data_.size()));
  }

  PosixSockets sockets_;
  SocketHandle socket_ = kInvalidSocket;
  int peer_ = -1;
  std::array<std::uint8_t, 48> data_{0x1B};
};

TEST_F(PosixSocketsTest, DepartureIsTheKernelsStampOfTheSendNamedByItsNumber) {
  const Endpoint peer{IpAddress::Ipv4(127, 0, 0, 1), LocalPort(peer_)};
  Departures departures;
  const ClockReading before = ReadRealtimeClock();
  ASSERT_TRUE(sockets_.SendTo(socket_, data_.data(), data_.size(), peer, departures));
  const ClockReading middle = ReadRealtimeClock();
  ASSERT_TRUE(sockets_.SendTo(socket_, data_.data(), data_.size(), peer, departures));
  const ClockReading after = ReadRealtimeClock();
  const auto first = DepartureOf(departures, 0);
  const auto second = DepartureOf(departures, 1);
  ASSERT_TRUE(first.has_value());
  ASSERT_TRUE(second.has_value());
  EXPECT_LE(before, *first);
  EXPECT_GE(middle, *first);
  EXPECT_LE(middle, *second);
  EXPECT_GE(after, *second);
  // The stamps were taken off the error queue, so the wait is for the reply.
  Departures later;
  EXPECT_EQ(sockets_.WaitReadable(socket_, std::chrono::milliseconds(50), later), WaitResult::kTimedOut);
  EXPECT_TRUE(later.empty());
}

TEST_F(PosixSocketsTest, StampsThatComeLaterAreTakenWhileWaitingEachForItsDatagram) {
  // Sends past SendTo leave their stamps queued, as a device stamps
  // datagrams that waited in the send queue.
  const sockaddr_in to = Loopback(LocalPort(peer_));
  std::array<ClockReading, 3> reads{};
  for (std::size_t i = 0; i < 2; ++i) {
    reads[i] = ReadRealtimeClock();
    ASSERT_EQ(::sendto(socket_, data_.data(), data_.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                       sizeof to),
              static_cast<ssize_t>(data_.size()));
  }
  reads[2] = ReadRealtimeClock();
  PeerAnswers();
  Departures departures;
  ASSERT_EQ(sockets_.WaitReadable(socket_, std::chrono::milliseconds(1000), departures), WaitResult::kReadable);
  for (std::uint32_t datagram = 0; datagram < 2; ++datagram) {
    const auto stamp = DepartureOf(departures, datagram);
    ASSERT_TRUE(stamp.has_value()) << datagram;
    EXPECT_LE(reads[datagram], *stamp);
    EXPECT_GE(reads[datagram + 1], *stamp);
  }
  EXPECT_FALSE(DepartureOf(departures, 2).has_value());
  std::array<std::uint8_t, 64> buffer{};
  Endpoint sender;
  std::optional<ArrivalTime> arrival;
  EXPECT_EQ(sockets_.ReceiveFrom(socket_, buffer.data(), buffer.size(), sender, arrival), 48);
  EXPECT_TRUE(arrival.has_value());
  EXPECT_EQ(sender.port, LocalPort(peer_));
}

// Run by CTest on a loopback shaped as a busy uplink is (800 kbit/s, a
// token bucket), in a network namespace of its own.
TEST(BusySendQueue, DepartureIsWhenTheRequestLeftTheQueueNotWhenItWasSent) {
  PosixSockets sockets;
  const SocketHandle socket = sockets.OpenUdpSocket();
  ASSERT_NE(socket, kInvalidSocket);
  ASSERT_TRUE(sockets.Bind(socket, 0));
  const int server = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  const int upload = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  const int sink = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  for (const int peer : {server, sink}) {
    const sockaddr_in any = Loopback(0);
    ASSERT_EQ(::bind(peer, reinterpret_cast<const sockaddr*>(&any), sizeof any), 0);
  }
  // 14 kB of someone's upload ahead of the request: about 110 ms at this rate.
  const std::array<char, 1000> filler{};
  const sockaddr_in toSink = Loopback(LocalPort(sink));
  for (int datagram = 0; datagram < 14; ++datagram) {
    ASSERT_EQ(::sendto(upload, filler.data(), filler.size(), 0,
                       reinterpret_cast<const sockaddr*>(&toSink), sizeof toSink),
              static_cast<ssize_t>(filler.size()));
  }
  const std::array<std::uint8_t, 48> request{0x1B};
  const ClockReading sent = ReadRealtimeClock();
  Departures departures;
  ASSERT_TRUE(sockets.SendTo(socket, request.data(), request.size(),
                             Endpoint{IpAddress::Ipv4(127, 0, 0, 1), LocalPort(server)}, departures));
  std::array<char, 64> received{};
  sockaddr_in from{};
  socklen_t fromLength = sizeof from;
  ASSERT_EQ(::recvfrom(server, received.data(), received.size(), 0,
                       reinterpret_cast<sockaddr*>(&from), &fromLength),
            48);
  const ClockReading arrived = ReadRealtimeClock();
  ASSERT_EQ(::sendto(server, received.data(), 48, 0, reinterpret_cast<const sockaddr*>(&from),
                     fromLength),
            48);
  ASSERT_EQ(sockets.WaitReadable(socket, std::chrono::milliseconds(3000), departures),
            WaitResult::kReadable);
  const auto departure = DepartureOf(departures, 0);
  ASSERT_TRUE(departure.has_value()) << "the departure stamp was lost";
  EXPECT_GE(*departure - sent, std::chrono::milliseconds(50)) << "the queue was not busy";
  EXPECT_LE(*departure, arrived);
  ::close(server);
  ::close(upload);
  ::close(sink);
  sockets.Close(socket);
}

}  // namespace
}  // namespace quorix::platform
