// Servers of either address family. The tests for one family alone run by
// CTest through tests/support/with_loopback.sh, on a loopback of that family
// with a hosts file that names it.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "sync/sync_clock.h"
#include "tests/support/scoped_time_zone.h"
#include "tests/support/any_year.h"
#include "tests/support/sntp_responder.h"
#include "tests/support/synchronised.h"

namespace quorix::sync {
namespace {

using testing::SntpResponder;
using std::chrono::milliseconds;

// NTP counts seconds from 1900 and Unix time from 1970. The 70 years between hold 17 leap days, so
// 25567 days of 86400 seconds. A Unix time plus this is what goes into an NTP timestamp.
constexpr std::uint32_t kNtp1970 = 2208988800u;

// The lookup of the system, or the addresses given in its place.
class ListedSockets : public platform::PosixSockets {
 public:
  // While empty, lookups go to the system. Once filled, every host name gets exactly these
  // addresses in this order, and the time limit plays no part.
  std::vector<platform::IpAddress> listed;
  // Grows over all attempts of one test, as nothing clears it between them.
  std::vector<platform::Endpoint> sentTo;

  platform::HostLookup LookupHost(const std::string& host, std::chrono::milliseconds limit) override {
    return listed.empty() ? PosixSockets::LookupHost(host, limit)
                          : platform::HostLookup{platform::LookupOutcome::kFound, listed};
  }
  platform::SendResult SendTo(platform::SocketHandle socket, const std::uint8_t* data, std::size_t size,
                              const platform::Endpoint& destination,
                              platform::Departures& departures) override {
    // Recorded before the send is tried, so a destination the kernel refuses is counted too. The
    // fall-through test relies on this to see two sends where the responder got one request.
    sentTo.push_back(destination);
    return PosixSockets::SendTo(socket, data, size, destination, departures);
  }
};

// Runs SyncClock over real loopback sockets while the clock step is only recorded, so a test can
// check the log, the requests and the steps without setting this machine's clock.
class AddressFamilyTest : public ::testing::Test {
 protected:
  // The log shows local time, so the zone is pinned. In POSIX notation JST-9 lies nine hours east
  // of UTC.
  AddressFamilyTest() : zone_("JST-9") {
    services_.sockets = &sockets_;
    services_.stepClock = [this](platform::ClockOffset offset) {
      steps_.push_back(offset);
      return platform::ClockStep::kStepped;
    };
    settings_.localPort = 0;
    // Tests that expect a timeout wait this long, and the forger below has to get its reply in
    // before it ends.
    settings_.replyTimeLimit = milliseconds(500);
    testing::AllowAnyYear(settings_);
  }

  // Makes one whole attempt against the responder's port and returns the log lines in the order
  // they were written.
  std::vector<std::string> Attempt(const std::string& entry, const SntpResponder& responder) {
    settings_.serverPort = responder.port();
    std::vector<std::string> log;
    SyncClock(entry, [&log](const std::string& line) { log.push_back(line); }, services_, settings_);
    return log;
  }

  // The size is asserted first because the lines after it index up to log[3]. A failed ASSERT
  // leaves only this helper, so a caller's loop goes on to its next entry. Unix time 1135938094 is
  // 10:21:34 UTC, hence 19:21:34 in the pinned zone.
  static void Answers(const std::vector<std::string>& log, const std::string& entry) {
    ASSERT_EQ(log.size(), 4u) << entry << ": " << (log.empty() ? "" : log.front());
    EXPECT_EQ(log[1], "NTPサーバ時刻 Fri Dec 30 19:21:34 2005\n") << entry;
    EXPECT_TRUE(quorix::testing::Synchronised(log[3])) << entry;
  }

  // Hands back the same responder, so that a further setting can be chained onto the call.
  static SntpResponder& Answering(SntpResponder& responder) {
    responder.SetTransmit(kNtp1970 + 1135938094u, 0);
    return responder;
  }

  testing::ScopedTimeZone zone_;
  // Declared before services_, which keeps a pointer to it, so it is destroyed after it.
  ListedSockets sockets_;
  SyncServices services_;
  SyncSettings settings_;
  std::vector<platform::ClockOffset> steps_;
};

// A reply from elsewhere is passed over; the wait ends at its limit.
constexpr const char* kOnlyFromElsewhere = "原因: 問い合わせ先ではないアドレスからの応答だけが届きました\n";

TEST_F(AddressFamilyTest, AnIpv6AddressAnswersWrittenEitherWay) {
  SntpResponder responder("::1");
  Answering(responder);
  for (const char* entry : {"::1", "[::1]", "0:0:0:0:0:0:0:1"}) {
    Answers(Attempt(entry, responder), entry);
  }
  EXPECT_EQ(steps_.size(), 3u);
  EXPECT_EQ(responder.Requests().size(), 3u);
}

TEST_F(AddressFamilyTest, AReplyToAnIpv6RequestFromAnotherPortIsRefused) {
  SntpResponder responder("::1");
  // The reply keeps the right address and differs in its port alone, so this fails if only
  // addresses are compared.
  Answering(responder).SetMode(SntpResponder::Mode::kAnswerFromOtherPort);
  EXPECT_EQ(Attempt("::1", responder),
            (std::vector<std::string>{"Error: タイムアウトしました\n",
                                      "問い合わせ先: 「::1」 ポート " +
                                          std::to_string(responder.port()) + "\n",
                                      kOnlyFromElsewhere}));
  EXPECT_TRUE(steps_.empty());
}

TEST_F(AddressFamilyTest, AReplyToAnIpv6RequestFromAnotherAddressIsRefused) {
  // The server at ::1 stays silent; a forger at 127.0.0.1 sees the request
  // and answers it perfectly, to the port it came from.
  SntpResponder silent("::1");
  // Silent still records what arrives, and the forger takes the request from that record.
  silent.SetMode(SntpResponder::Mode::kSilent);
  // A port that was free a moment ago.
  const std::uint16_t localPort = testing::PortHolder().port();
  // The forger must know where to send, so the fixture's port 0, a port of the kernel's choosing,
  // will not do here.
  settings_.localPort = localPort;
  std::thread forger([&silent, localPort] {
    // Up to 200 waits of 5 ms, about a second: longer than the 500 ms reply limit, yet bounded, so
    // the join below cannot hang if no request comes.
    for (int tries = 0; tries < 200 && silent.Requests().empty(); ++tries) {
      std::this_thread::sleep_for(milliseconds(5));
    }
    if (silent.Requests().empty()) {
      return;
    }
    const std::string request = silent.Requests().front();
    std::array<std::uint8_t, 48> reply{};
    reply[0] = 0x1C;  // version 3, server
    reply[1] = 1;
    // The request's transmit timestamp (bytes 40 to 47) goes back as the originate timestamp (24
    // to 31), by which a client matches a reply to its request. Without it the reply could be
    // refused for that mismatch and the test would prove nothing about the sender.
    std::memcpy(&reply[24], request.data() + 40, 8);
    // Timestamps travel in network byte order. Only the whole seconds are filled in; the fractions
    // stay zero.
    const std::uint32_t seconds = htonl(kNtp1970 + 1135938094u);
    std::memcpy(&reply[32], &seconds, 4);
    std::memcpy(&reply[40], &seconds, 4);
    const int socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(localPort);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::sendto(socket, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    ::close(socket);
  });
  const auto log = Attempt("::1", silent);
  // Joined before any ASSERT, which may return early: destroying a thread that is still joinable
  // ends the program.
  forger.join();
  ASSERT_EQ(silent.Requests().size(), 1u);
  // The cause line shows that the forged reply did arrive and was passed over; it is not a plain
  // timeout.
  EXPECT_EQ(log, (std::vector<std::string>{"Error: タイムアウトしました\n",
                                           "問い合わせ先: 「::1」 ポート " +
                                               std::to_string(silent.port()) + "\n",
                                           kOnlyFromElsewhere}));
  EXPECT_TRUE(steps_.empty());
}

// On a loopback with IPv6 alone, as on a network without IPv4.
class Ipv6OnlyLoopback : public AddressFamilyTest {};

TEST_F(Ipv6OnlyLoopback, NamesWithIpv6AddressesAnswer) {
  // Exactly one address is expected from the hosts file of that script, so a run outside it stops
  // here with the hint.
  ASSERT_TRUE(platform::PosixSockets().LookupHost("only-ipv6.quorix.test", std::chrono::seconds(3)).addresses.size() == 1)
      << "run this through tests/support/with_loopback.sh ipv6-only";
  SntpResponder responder("::1");
  Answering(responder);
  for (const char* entry : {"only-ipv6.quorix.test", "both.quorix.test"}) {
    Answers(Attempt(entry, responder), entry);
  }
}

TEST_F(Ipv6OnlyLoopback, AnAddressWithoutARouteFallsThroughToTheNext) {
  const platform::IpAddress ipv6Loopback{platform::IpAddress::Family::kIpv6,
                                         {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}};
  SntpResponder responder("::1");
  Answering(responder);
  // As a resolver may order them: the IPv4 address first, with no route.
  sockets_.listed = {platform::IpAddress::Ipv4(127, 0, 0, 1), ipv6Loopback};
  Answers(Attempt("both.quorix.test", responder), "127.0.0.1 then ::1");
  // The failed IPv4 send and the IPv6 one that followed it within the same attempt.
  ASSERT_EQ(sockets_.sentTo.size(), 2u);
  EXPECT_EQ(sockets_.sentTo[1].address, ipv6Loopback);
  EXPECT_EQ(responder.Requests().size(), 1u);

  // With nowhere to send at all, the send's own message, and the kernel's
  // reason as a user reads it.
  sockets_.listed = {platform::IpAddress::Ipv4(127, 0, 0, 1)};
  // The cause here is a missing route, worded differently from the unusable address family in the
  // IPv4-only test.
  EXPECT_EQ(Attempt("127.0.0.1", responder),
            (std::vector<std::string>{"Error: サーバへの送信失敗\n",
                                      "問い合わせ先: 「127.0.0.1」 ポート " +
                                          std::to_string(responder.port()) + "\n",
                                      "原因: サーバのネットワークへの経路がありません。"
                                      "このパソコンがネットワークにつながっているか確かめてください\n"}));
}

// On a loopback with IPv4 alone, as on a machine without IPv6.
class Ipv4OnlyLoopback : public AddressFamilyTest {};

TEST_F(Ipv4OnlyLoopback, ANameWithBothAddressesAnswersOverIpv4) {
  // Both addresses must be found even though only IPv4 works here; otherwise the attempt below
  // would not have to choose between them.
  ASSERT_TRUE(platform::PosixSockets().LookupHost("both.quorix.test", std::chrono::seconds(3)).addresses.size() == 2)
      << "run this through tests/support/with_loopback.sh ipv4-only";
  SntpResponder responder("127.0.0.1");
  Answering(responder);
  Answers(Attempt("both.quorix.test", responder), "both.quorix.test");
  // An IPv6 address typed as such leaves no IPv4 address to fall back on, so the send's own
  // failure is what the user reads.
  EXPECT_EQ(Attempt("::1", responder),
            (std::vector<std::string>{"Error: サーバへの送信失敗\n",
                                      "問い合わせ先: 「::1」 ポート " + std::to_string(responder.port()) + "\n",
                                      "原因: このパソコンからは送れないアドレスです "
                                      "(このパソコンにないアドレスファミリーか、ブロードキャスト)\n"}));
}

}  // namespace
}  // namespace quorix::sync
