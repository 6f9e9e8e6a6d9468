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

TEST_F(PosixSocketsTest, DepartureIsTheKernelsStampOfTheSend) {
  const Endpoint peer{{127, 0, 0, 1}, LocalPort(peer_)};
  std::optional<DepartureTime> departure;
  const ClockReading before = ReadRealtimeClock();
  ASSERT_TRUE(sockets_.SendTo(socket_, data_.data(), data_.size(), peer, departure));
  const ClockReading after = ReadRealtimeClock();
  ASSERT_TRUE(departure.has_value());
  EXPECT_LE(before, *departure);
  EXPECT_GE(after, *departure);
  // The stamp was taken off the error queue, so the wait is for the reply.
  EXPECT_EQ(sockets_.WaitReadable(socket_, std::chrono::milliseconds(50)), WaitResult::kTimedOut);
}

TEST_F(PosixSocketsTest, AStampLeftWaitingDoesNotEndTheWaitForTheReply) {
  // A send past SendTo leaves its stamp queued, as a device slower to
  // stamp than SendTo waits for would.
  const sockaddr_in to = Loopback(LocalPort(peer_));
  ASSERT_EQ(::sendto(socket_, data_.data(), data_.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                     sizeof to),
            static_cast<ssize_t>(data_.size()));
  EXPECT_EQ(sockets_.WaitReadable(socket_, std::chrono::milliseconds(50)), WaitResult::kTimedOut);

  ASSERT_EQ(::sendto(socket_, data_.data(), data_.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                     sizeof to),
            static_cast<ssize_t>(data_.size()));
  PeerAnswers();
  ASSERT_EQ(sockets_.WaitReadable(socket_, std::chrono::milliseconds(1000)), WaitResult::kReadable);
  std::array<std::uint8_t, 64> buffer{};
  Endpoint sender;
  std::optional<ArrivalTime> arrival;
  EXPECT_EQ(sockets_.ReceiveFrom(socket_, buffer.data(), buffer.size(), sender, arrival), 48);
  EXPECT_TRUE(arrival.has_value());
  EXPECT_EQ(sender.port, LocalPort(peer_));
}

}  // namespace
}  // namespace quorix::platform
