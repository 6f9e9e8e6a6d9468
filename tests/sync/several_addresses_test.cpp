// A name with several addresses, as a pool's name has: a responder on each
// of 127.0.0.11 to 127.0.0.14, all named pool.quorix.test in a private
// hosts file (tests/support/with_name_service.sh), some of them lying,
// silent or losing requests.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "sync/sync_clock.h"
#include "tests/support/scoped_time_zone.h"
#include "tests/support/sntp_responder.h"

namespace quorix::sync {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using std::chrono::seconds;
using testing::SntpResponder;

constexpr const char* kPool = "pool.quorix.test";
constexpr const char* kSynchronised = "\r\nNTPサーバの時刻に同期しました";

// What each address of the name does.
enum class Behaviour { kHonest, kLiar, kSilent, kLosesTheFirst, kRate };

class SeveralAddressesTest : public ::testing::Test {
 protected:
  SeveralAddressesTest() : zone_("JST-9") {
    services_.stepClock = [this](platform::ClockOffset offset) {
      steps_.push_back(offset);
      return platform::ClockStep::kStepped;
    };
    settings_.localPort = 0;
    // Short, but with room for a loaded machine between the answers and
    // their checks; only the order of the limits matters here.
    settings_.replyTimeLimit = milliseconds(1500);
    settings_.retryAfter = milliseconds(1000);
  }

  // A responder on each of the name's addresses in the order the system
  // gives them, all on one port.
  void Serve(const std::vector<Behaviour>& behaviours) {
    const auto found = platform::PosixSockets().LookupHost(kPool, seconds(3));
    ASSERT_EQ(found.outcome, platform::LookupOutcome::kFound);
    ASSERT_EQ(found.addresses.size(), behaviours.size());
    std::uint16_t port = 0;
    for (std::size_t i = 0; i < behaviours.size(); ++i) {
      addresses_.push_back(platform::AddressText(found.addresses[i]));
      responders_.push_back(std::make_unique<SntpResponder>(addresses_.back().c_str(), port));
      SntpResponder& responder = *responders_.back();
      ASSERT_NE(responder.port(), 0) << addresses_.back();
      port = responder.port();
      responder.SetClockAhead(behaviours[i] == Behaviour::kLiar ? seconds(5) : seconds(0), milliseconds(0));
      if (behaviours[i] == Behaviour::kSilent) {
        responder.SetMode(SntpResponder::Mode::kSilent);
      } else if (behaviours[i] == Behaviour::kLosesTheFirst) {
        responder.LoseFirst(1);
      } else if (behaviours[i] == Behaviour::kRate) {
        responder.SetReplyEdit([](auto& reply) {
          reply[0] = 0xE4;  // leap 3, mode 4
          reply[1] = 0;     // Kiss-o'-Death
          reply[12] = 'R', reply[13] = 'A', reply[14] = 'T', reply[15] = 'E';
        });
      }
    }
    settings_.serverPort = port;
  }

  std::vector<std::string> Attempt(const std::string& entry = kPool) {
    std::vector<std::string> log;
    SyncClock(entry, [&log](const std::string& line) { log.push_back(line); }, services_, settings_);
    return log;
  }

  testing::ScopedTimeZone zone_;
  SyncServices services_;
  SyncSettings settings_;
  std::vector<std::string> addresses_;
  std::vector<std::unique_ptr<SntpResponder>> responders_;
  std::vector<nanoseconds> steps_;
};

// The responders share this machine's clock: the right offset is 0, give
// or take loopback's round trip; a liar's is 5 s.
bool NearZero(nanoseconds offset) { return std::chrono::abs(offset) < milliseconds(100); }

std::string Joined(const std::vector<std::string>& log) {
  std::string all;
  for (const std::string& line : log) {
    all += line;
  }
  return all;
}

struct PoolCase {
  const char* name;
  std::vector<Behaviour> behaviours;
  // How the measurement line ends: answers that came after three agreeing
  // ones are not waited for, so what came first decides the counts.
  std::vector<std::string> counts;
  int liar;  // the address to be named outside the majority if heard, or -1
};

void PrintTo(const PoolCase& c, std::ostream* out) { *out << c.name; }

class SeveralAddressesPoolTest : public SeveralAddressesTest, public ::testing::WithParamInterface<PoolCase> {};

TEST_P(SeveralAddressesPoolTest, TheAgreeingMajoritySetsTheClock) {
  const PoolCase& c = GetParam();
  Serve(c.behaviours);
  const auto log = Attempt();
  ASSERT_EQ(steps_.size(), 1u) << Joined(log);
  EXPECT_TRUE(NearZero(steps_[0])) << Joined(log);
  ASSERT_GE(log.size(), 4u) << Joined(log);
  EXPECT_TRUE(std::any_of(c.counts.begin(), c.counts.end(),
                          [&log](const std::string& counts) { return log[2].ends_with(counts); }))
      << log[2];
  const bool liarHeard = log[2].ends_with("4 台が応答、3 台が一致)\n");
  if (c.liar >= 0 && liarHeard) {
    ASSERT_EQ(log.size(), 5u) << Joined(log);
    EXPECT_EQ(log[3], "多数と一致しなかったアドレス (時刻の正しくないサーバかもしれません): " + addresses_[c.liar] +
                          " (+5.000 秒)\n");
  } else {
    EXPECT_EQ(log.size(), 4u) << Joined(log);
  }
  EXPECT_EQ(log.back(), kSynchronised);
  // Each request carried its own nonce.
  std::vector<std::string> nonces;
  for (const auto& responder : responders_) {
    for (const std::string& request : responder->Requests()) {
      nonces.push_back(request.substr(40));
    }
  }
  std::sort(nonces.begin(), nonces.end());
  EXPECT_EQ(std::adjacent_find(nonces.begin(), nonces.end()), nonces.end());
}

INSTANTIATE_TEST_SUITE_P(
    SeveralAddresses, SeveralAddressesPoolTest,
    ::testing::Values(
        PoolCase{"AllHonest",
                 {Behaviour::kHonest, Behaviour::kHonest, Behaviour::kHonest, Behaviour::kHonest},
                 {"(4 台中 3 台が応答、3 台が一致)\n", "(4 台中 4 台が応答、4 台が一致)\n"},
                 -1},
        PoolCase{"LiarFirst",
                 {Behaviour::kLiar, Behaviour::kHonest, Behaviour::kHonest, Behaviour::kHonest},
                 {"(4 台中 4 台が応答、3 台が一致)\n", "(4 台中 3 台が応答、3 台が一致)\n"},
                 0},
        PoolCase{"LiarLast",
                 {Behaviour::kHonest, Behaviour::kHonest, Behaviour::kHonest, Behaviour::kLiar},
                 {"(4 台中 4 台が応答、3 台が一致)\n", "(4 台中 3 台が応答、3 台が一致)\n"},
                 3},
        // Three agreeing answers settle it: the silent address is not
        // waited for.
        PoolCase{"OneSilent",
                 {Behaviour::kSilent, Behaviour::kHonest, Behaviour::kHonest, Behaviour::kHonest},
                 {"(4 台中 3 台が応答、3 台が一致)\n"},
                 -1},
        // A refusal is an answer without a time: it counts for nothing.
        PoolCase{"OneRefusesWithRate",
                 {Behaviour::kHonest, Behaviour::kRate, Behaviour::kHonest, Behaviour::kHonest},
                 {"(4 台中 4 台が応答、3 台が一致)\n", "(4 台中 3 台が応答、3 台が一致)\n"},
                 -1}),
    [](const ::testing::TestParamInfo<PoolCase>& info) { return info.param.name; });

TEST_F(SeveralAddressesTest, TwoLiarsOfFourAreNoMajorityAndSetNothing) {
  Serve({Behaviour::kLiar, Behaviour::kHonest, Behaviour::kLiar, Behaviour::kHonest});
  const auto log = Attempt();
  EXPECT_TRUE(steps_.empty());
  ASSERT_EQ(log.size(), 2u) << Joined(log);
  EXPECT_EQ(log[0], "Error: サーバのアドレスごとの時刻が一致しません\n");
  // Every address is named with its offset.
  EXPECT_EQ(log[1].rfind("原因: 応答したアドレスの過半数が一致する時刻がないため、時計は変更しません: ", 0), 0u);
  for (std::size_t i = 0; i < addresses_.size(); ++i) {
    EXPECT_NE(log[1].find(addresses_[i] + (i % 2 == 0 ? " (+5.000 秒)" : " (")), std::string::npos) << log[1];
  }
}

TEST_F(SeveralAddressesTest, ALostFirstRequestIsMadeUpForByASecondAndIsNoError) {
  Serve({Behaviour::kLosesTheFirst, Behaviour::kSilent, Behaviour::kSilent, Behaviour::kSilent});
  const auto log = Attempt(addresses_[0]);
  ASSERT_EQ(log.size(), 4u) << Joined(log);
  EXPECT_EQ(log.back(), kSynchronised);
  ASSERT_EQ(steps_.size(), 1u);
  EXPECT_TRUE(NearZero(steps_[0]));
  const auto requests = responders_[0]->Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_NE(requests[0].substr(40), requests[1].substr(40));  // a fresh nonce
}

TEST_F(SeveralAddressesTest, OneAnswerOfTwoAddressesIsUsedAfterTheOtherHadItsChance) {
  settings_.mostAddresses = 2;
  Serve({Behaviour::kSilent, Behaviour::kHonest, Behaviour::kSilent, Behaviour::kSilent});
  const auto log = Attempt();
  ASSERT_EQ(log.size(), 4u) << Joined(log);
  EXPECT_NE(log[2].find("(2 台中 1 台が応答、1 台が一致)\n"), std::string::npos) << log[2];
  EXPECT_EQ(steps_.size(), 1u);
  // The silent one was asked twice; the others were not asked at all.
  EXPECT_EQ(responders_[0]->Requests().size(), 2u);
  EXPECT_EQ(responders_[1]->Requests().size(), 1u);
  EXPECT_TRUE(responders_[2]->Requests().empty());
}

TEST_F(SeveralAddressesTest, AKissOfDeathEndsThatAddressWithoutAnotherRequest) {
  Serve({Behaviour::kRate, Behaviour::kSilent, Behaviour::kSilent, Behaviour::kSilent});
  const auto log = Attempt(addresses_[0]);
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0], "Error: 時刻の取得を失敗\n");
  EXPECT_EQ(log[1].rfind("原因: 問い合わせが多すぎるとサーバに断られました (Kiss-o'-Death RATE)", 0), 0u) << log[1];
  EXPECT_EQ(responders_[0]->Requests().size(), 1u);
}

TEST_F(SeveralAddressesTest, EveryAddressSilentTimesOutNamingThemAll) {
  Serve({Behaviour::kSilent, Behaviour::kSilent, Behaviour::kSilent, Behaviour::kSilent});
  const auto log = Attempt();
  ASSERT_EQ(log.size(), 2u) << Joined(log);
  EXPECT_EQ(log[0], "Error: タイムアウトしました\n");
  EXPECT_EQ(log[1], "問い合わせ先: 「pool.quorix.test」 (" + addresses_[0] + ", " + addresses_[1] + ", " +
                        addresses_[2] + ", " + addresses_[3] + ") ポート " + std::to_string(settings_.serverPort) +
                        "\n");
  for (const auto& responder : responders_) {
    EXPECT_EQ(responder->Requests().size(), 2u);  // each had its second chance
  }
}

}  // namespace
}  // namespace quorix::sync
