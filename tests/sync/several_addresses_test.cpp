// A name with several addresses, as a pool's name has: a responder on each
// of 127.0.0.11 to 127.0.0.14, all named pool.quorix.test in a private
// hosts file (tests/support/with_name_service.sh), some of them lying,
// silent or losing requests.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "sync/sync_clock.h"
#include "tests/support/scoped_time_zone.h"
#include "tests/support/sntp_responder.h"
#include "tests/support/synchronised.h"

namespace quorix::sync {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using std::chrono::seconds;
using testing::SntpResponder;

constexpr const char* kPool = "pool.quorix.test";

// What each address of the name does.
enum class Behaviour { kHonest, kLiar, kSilent, kLosesTheFirst, kRate, kSlow };

// Every request as it left, with when.
class RecordingSockets : public platform::PosixSockets {
 public:
  struct Sent {
    platform::Endpoint to;
    std::chrono::steady_clock::time_point at;
  };
  platform::SendResult SendTo(platform::SocketHandle socket, const std::uint8_t* data, std::size_t size,
                              const platform::Endpoint& destination, platform::Departures& departures) override {
    sent.push_back({destination, std::chrono::steady_clock::now()});
    return PosixSockets::SendTo(socket, data, size, destination, departures);
  }
  std::vector<Sent> sent;
};

class SeveralAddressesTest : public ::testing::Test {
 protected:
  SeveralAddressesTest() : zone_("JST-9") {
    services_.sockets = &sockets_;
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
      } else if (behaviours[i] == Behaviour::kSlow) {
        // Its answer to the first request comes after the second has left.
        responder.SetClockAhead(seconds(0), milliseconds(600));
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

  // The system keeps the clock: a step goes through the pause, which takes
  // the offset measured once it has taken effect and records it.
  void PauseAutomaticSync(std::vector<nanoseconds>& paused) {
    services_.stepClock = [](platform::ClockOffset) { return platform::ClockStep::kAutomaticSyncEnabled; };
    services_.stepClockPausingAutomaticSync = [&paused](const platform::OffsetOncePaused& offset, const auto&) {
      const auto measured = offset();
      if (!measured) {
        return platform::PausedStep{platform::ClockStep::kCancelled, true, true};
      }
      paused.push_back(*measured);
      return platform::PausedStep{platform::ClockStep::kStepped, true, true};
    };
  }

  std::vector<std::string> Attempt(const std::string& entry = kPool) {
    std::vector<std::string> log;
    SyncClock(entry, [&log](const std::string& line) { log.push_back(line); }, services_, settings_);
    return log;
  }

  testing::ScopedTimeZone zone_;
  RecordingSockets sockets_;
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

constexpr const char* kDecidedByThree = "(4 台に問い合わせ、3 台の一致で決定)\n";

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
  EXPECT_TRUE(quorix::testing::Synchronised(log.back()));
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
                 {kDecidedByThree, "(4 台中 4 台が応答、4 台が一致)\n"},
                 -1},
        PoolCase{"LiarFirst",
                 {Behaviour::kLiar, Behaviour::kHonest, Behaviour::kHonest, Behaviour::kHonest},
                 {"(4 台中 4 台が応答、3 台が一致)\n", kDecidedByThree},
                 0},
        PoolCase{"LiarLast",
                 {Behaviour::kHonest, Behaviour::kHonest, Behaviour::kHonest, Behaviour::kLiar},
                 {"(4 台中 4 台が応答、3 台が一致)\n", kDecidedByThree},
                 3},
        // Three agreeing answers settle it: the silent address is not
        // waited for, and not called silent.
        PoolCase{"OneSilent",
                 {Behaviour::kSilent, Behaviour::kHonest, Behaviour::kHonest, Behaviour::kHonest},
                 {kDecidedByThree},
                 -1},
        // A refusal is an answer without a time: it counts for nothing.
        PoolCase{"OneRefusesWithRate",
                 {Behaviour::kHonest, Behaviour::kRate, Behaviour::kHonest, Behaviour::kHonest},
                 {"(4 台中 4 台が応答、3 台が一致)\n", kDecidedByThree},
                 -1}),
    [](const ::testing::TestParamInfo<PoolCase>& info) { return info.param.name; });

// Honest servers on this machine's clock that state no error of their own
// are microseconds apart, their stamps and this side's a few microseconds
// out, with round trips of microseconds: they always agree, and the
// attempt never names one of them a liar.
TEST_F(SeveralAddressesTest, HonestServersStatingNoErrorAlwaysAgree) {
  Serve({Behaviour::kHonest, Behaviour::kHonest, Behaviour::kHonest, Behaviour::kHonest});
  for (const auto& responder : responders_) {
    responder->StateNoErrorOfItsOwn();
  }
  for (int attempt = 0; attempt < 20; ++attempt) {
    const auto log = Attempt();
    ASSERT_EQ(log.size(), 4u) << "attempt " << attempt << ": " << Joined(log);
    EXPECT_TRUE(quorix::testing::Synchronised(log.back())) << Joined(log);
  }
  EXPECT_EQ(steps_.size(), 20u);
}

// The least counted round trip is no room for a liar tens of milliseconds
// off, however quickly it answers. One honest address is silent, so no
// three answers agree before the wait ends: the liar's answer is always in
// hand, and always named.
TEST_F(SeveralAddressesTest, ALiarFiftyMillisecondsOffIsStillLeftOut) {
  ASSERT_NO_FATAL_FAILURE(Serve({Behaviour::kHonest, Behaviour::kHonest, Behaviour::kHonest, Behaviour::kSilent}));
  responders_[0]->SetClockAhead(milliseconds(50), milliseconds(0));
  for (std::size_t i = 0; i < 3; ++i) {
    responders_[i]->StateNoErrorOfItsOwn();
  }
  const auto log = Attempt();
  ASSERT_EQ(steps_.size(), 1u) << Joined(log);
  EXPECT_LT(std::chrono::abs(steps_[0]), milliseconds(10)) << Joined(log);
  ASSERT_GE(log.size(), 4u) << Joined(log);
  EXPECT_TRUE(log[2].ends_with("(4 台中 3 台が応答、2 台が一致)\n")) << log[2];
  EXPECT_EQ(log[3], "多数と一致しなかったアドレス (時刻の正しくないサーバかもしれません): " + addresses_[0] +
                        " (+0.050 秒)\n");
}

// A server 1.49 s ahead that states as much error of its own (or 16 s),
// and stamps its transmit time 0.5 s after its receive time, so that its
// round trip computes below zero, beside honest servers on a symmetric
// 30 ms round trip that state 11 ms: never the step, however its answer
// comes, first or not at all in time.
TEST_F(SeveralAddressesTest, TheCunningLiarNeverMovesTheClock) {
  struct Case {
    const char* name;
    std::vector<Behaviour> behaviours;
    std::uint32_t statedDispersion;  // 16.16 seconds
    const char* refusedLine;
  };
  const char* contradicting = "時刻印が往復の時間と矛盾するアドレス (正しく動いていないサーバです。使いません): ";
  const char* unfit = "時刻の誤差 (往復の半分とサーバ自身が示す誤差) が 1.5 秒を超えるアドレス "
                      "(時計を合わせられるほど時刻を知らないサーバです。使いません): ";
  for (const Case& c :
       {Case{"AmongThreeHonest", {Behaviour::kLiar, Behaviour::kHonest, Behaviour::kHonest, Behaviour::kHonest},
             97'649, contradicting},
        Case{"AmongTwoHonest", {Behaviour::kLiar, Behaviour::kHonest, Behaviour::kHonest, Behaviour::kSilent}, 97'649,
             contradicting},
        Case{"StatingSixteenSeconds", {Behaviour::kLiar, Behaviour::kHonest, Behaviour::kHonest, Behaviour::kHonest},
             16 * 65'536, unfit}}) {
    SCOPED_TRACE(c.name);
    responders_.clear();
    addresses_.clear();
    steps_.clear();
    Serve(c.behaviours);
    for (std::size_t i = 0; i < responders_.size(); ++i) {
      if (c.behaviours[i] == Behaviour::kLiar) {
        // At once, 30 ms before any honest answer: always in hand.
        responders_[i]->SetClockAhead(milliseconds(1490), milliseconds(0));
        responders_[i]->SetReplyEdit([&c](auto& reply) {
          testing::StateRootDispersion(reply, c.statedDispersion);
          testing::AddToTimestamp(reply, 32, -(std::int64_t{1} << 30));  // a quarter second earlier
          testing::AddToTimestamp(reply, 40, std::int64_t{1} << 30);     // a quarter second later
        });
      } else if (c.behaviours[i] == Behaviour::kHonest) {
        responders_[i]->SetClockAhead(milliseconds(0), milliseconds(15));
        responders_[i]->SetReplyEdit([](auto& reply) { testing::StateRootDispersion(reply, 721); });  // 11 ms
      }
    }
    for (int click = 0; click < 3; ++click) {
      const auto log = Attempt();
      ASSERT_EQ(steps_.size(), static_cast<std::size_t>(click + 1)) << Joined(log);
      EXPECT_TRUE(NearZero(steps_.back())) << Joined(log);
      EXPECT_TRUE(quorix::testing::Synchronised(log.back()));
      // The liar's answer is named and not counted.
      const std::string all = Joined(log);
      EXPECT_NE(all.find(c.refusedLine + addresses_[0]), std::string::npos) << all;
    }
  }
}

// A tight honest server (30 ms round trip), an honest one stating 1.4 s of
// its own error, and a liar 1.38 s ahead stating nothing and answering at
// once: the wide interval reaches both the truth and the liar, so a
// majority allows either. Whichever answers come first, the bound told
// holds the truth (0), and the liar is not said to agree with a step it
// does not hold.
TEST_F(SeveralAddressesTest, WhereOneLiesTheBoundToldHoldsTheTruth) {
  settings_.mostAddresses = 3;
  ASSERT_NO_FATAL_FAILURE(Serve({Behaviour::kHonest, Behaviour::kHonest, Behaviour::kHonest, Behaviour::kHonest}));
  responders_[0]->SetClockAhead(milliseconds(0), milliseconds(15));
  responders_[0]->StateNoErrorOfItsOwn();
  responders_[1]->SetClockAhead(milliseconds(0), milliseconds(15));
  responders_[1]->SetReplyEdit([](auto& reply) { testing::StateRootDispersion(reply, 91'750); });  // 1.4 s
  responders_[2]->SetClockAhead(milliseconds(1380), milliseconds(0));
  responders_[2]->StateNoErrorOfItsOwn();
  AttemptReport report;
  services_.report = [&report](const AttemptReport& made) { report = made; };
  for (int click = 0; click < 5; ++click) {
    const auto log = Attempt();
    ASSERT_EQ(steps_.size(), static_cast<std::size_t>(click + 1)) << Joined(log);
    ASSERT_TRUE(report.chosen) << Joined(log);
    EXPECT_LE(std::chrono::abs(steps_.back()), report.bound) << Joined(log);
    const auto within = quorix::testing::SynchronisedWithin(log.back());
    ASSERT_TRUE(within) << log.back();
    EXPECT_GE(*within, std::chrono::duration<double>(std::chrono::abs(steps_.back())).count()) << Joined(log);
    // The tight honest server and the liar share no point: never both agree.
    EXPECT_FALSE(report.addresses[0].agreed && report.addresses[2].agreed) << Joined(log);
  }
}

// A step long after its measurement is measured again at every address,
// and chosen again by the same rule.
TEST_F(SeveralAddressesTest, TheFreshMeasurementAsksEveryAddressAgain) {
  Serve({Behaviour::kHonest, Behaviour::kHonest, Behaviour::kHonest, Behaviour::kHonest});
  platform::BootClock::time_point boot{};
  services_.bootClockNow = [&boot] { return boot; };
  services_.confirmPausingAutomaticSync = [&boot](const StepQuestion&) {
    boot += seconds(6);
    return true;
  };
  std::vector<nanoseconds> paused;
  PauseAutomaticSync(paused);
  // Every server 2 s ahead: a step large enough to be asked about.
  for (const auto& responder : responders_) {
    responder->SetClockAhead(seconds(2), milliseconds(0));
  }
  const auto requestCounts = [this] {
    std::vector<std::size_t> counts;
    for (const auto& responder : responders_) {
      counts.push_back(responder->Requests().size());
    }
    return counts;
  };
  auto log = Attempt();
  ASSERT_EQ(paused.size(), 1u) << Joined(log);
  EXPECT_TRUE(log[3].starts_with("測り直した結果: 時刻のずれ +2.0")) << log[3];
  // Three agreeing answers decide before the fourth comes: its request
  // was sent, and its responder may not have read it yet.
  auto counts = requestCounts();
  for (int wait = 0; wait < 100 && std::ranges::any_of(counts, [](std::size_t n) { return n < 2; }); ++wait) {
    std::this_thread::sleep_for(milliseconds(20));
    counts = requestCounts();
  }
  for (std::size_t i = 0; i < counts.size(); ++i) {
    EXPECT_GE(counts[i], 2u) << addresses_[i];
  }

  // Asked again, only one of the four answers: no majority, nothing set.
  paused.clear();
  services_.confirmPausingAutomaticSync = [&boot, this](const StepQuestion&) {
    boot += seconds(6);
    for (std::size_t i = 1; i < responders_.size(); ++i) {
      responders_[i]->SetMode(testing::SntpResponder::Mode::kSilent);
    }
    return true;
  };
  log = Attempt();
  EXPECT_TRUE(paused.empty()) << Joined(log);
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[log.size() - 2], "Error: 測り直すと、最初に応答したアドレスの過半数から一致する時刻が得られなかったため、時計は変更しません: " +
                                     addresses_[0] + " (+2.000 秒)\n")
      << Joined(log);
  EXPECT_EQ(log.back(), "自動時刻同期は有効に戻しました\n");
}

// The fresh agreement is made by the addresses that answered the first
// time: one silent then may add to it but never make it alone, and half of
// those that answered is no majority.
TEST_F(SeveralAddressesTest, TheFreshAgreementIsMadeByThoseThatAnsweredTheFirstTime) {
  struct Case {
    const char* name;
    std::size_t asked;
    std::vector<bool> answerFirst;
    std::vector<bool> answerAgain;
    bool stepped;
  };
  // Of four, the first two agree and the third is 11 ms off them: no three
  // agree before the fourth, 300 ms away with an interval reaching all of
  // them, has answered, so all four answered the first time, whatever the
  // timing.
  const std::vector<int> aheadMilliseconds = {2000, 2000, 2011, 2000};
  const std::vector<int> oneWayDelayMilliseconds = {0, 0, 0, 300};
  for (const Case& c : {Case{"a newcomer alone", 2, {true, false}, {false, true}, false},
                        Case{"a newcomer beside the first", 2, {true, false}, {true, true}, true},
                        Case{"two of four", 4, {true, true, true, true}, {true, true, false, false}, false},
                        Case{"three of four", 4, {true, true, true, true}, {true, true, false, true}, true}}) {
    SCOPED_TRACE(c.name);
    responders_.clear();
    addresses_.clear();
    ASSERT_NO_FATAL_FAILURE(Serve({Behaviour::kHonest, Behaviour::kHonest, Behaviour::kHonest, Behaviour::kHonest}));
    settings_.mostAddresses = c.asked;
    platform::BootClock::time_point boot{};
    services_.bootClockNow = [&boot] { return boot; };
    const auto answering = [&](const std::vector<bool>& which) {
      for (std::size_t i = 0; i < which.size(); ++i) {
        responders_[i]->SetMode(which[i] ? SntpResponder::Mode::kAnswer : SntpResponder::Mode::kSilent);
        responders_[i]->SetClockAhead(milliseconds(c.asked == 4 ? aheadMilliseconds[i] : 2000),
                                      milliseconds(c.asked == 4 ? oneWayDelayMilliseconds[i] : 0));
      }
    };
    answering(c.answerFirst);
    services_.confirmPausingAutomaticSync = [&](const StepQuestion&) {
      boot += seconds(6);
      answering(c.answerAgain);
      return true;
    };
    std::vector<nanoseconds> paused;
    PauseAutomaticSync(paused);
    const auto log = Attempt();
    if (c.asked == 4) {
      ASSERT_NE(log[2].find("(4 台中 4 台が応答"), std::string::npos) << Joined(log);
    }
    EXPECT_EQ(paused.size(), c.stepped ? 1u : 0u) << Joined(log);
    if (!c.stepped) {
      ASSERT_GE(log.size(), 2u);
      EXPECT_TRUE(log[log.size() - 2].starts_with("Error: 測り直すと、最初に応答したアドレスの過半数から"))
          << Joined(log);
    }
  }
}

// An address whose datagrams came and answered none of its requests (a
// reply that fails authentication, one to another request) is not silent:
// it is named apart, with why.
TEST_F(SeveralAddressesTest, AnAddressWhoseDatagramsAnswerNothingIsNamedWithWhyNotAsSilent) {
  Serve({Behaviour::kHonest, Behaviour::kHonest, Behaviour::kHonest, Behaviour::kSilent});
  responders_[2]->SetReplyEdit([](auto& reply) {
    for (std::size_t i = 24; i < 32; ++i) {
      reply[i] = 0;  // the originate stamp: no request's nonce
    }
  });
  const auto log = Attempt();
  ASSERT_EQ(steps_.size(), 1u) << Joined(log);
  EXPECT_NE(Joined(log).find("応答は届いたが使えなかったアドレス: " + addresses_[2] +
                             " (この要求への応答ではないデータグラムだけが届きました)\n"),
            std::string::npos)
      << Joined(log);
  EXPECT_NE(Joined(log).find("応答しなかったアドレス: " + addresses_[3] + "\n"), std::string::npos) << Joined(log);
}

// Two addresses that both answered agreed as all there were, not as an
// early decision; where no majority agrees, the silent ones are still named.
TEST_F(SeveralAddressesTest, AllAnsweredIsNoEarlyDecisionAndSilentAddressesAreNamedWithoutAMajority) {
  settings_.mostAddresses = 2;
  Serve({Behaviour::kHonest, Behaviour::kHonest, Behaviour::kSilent, Behaviour::kSilent});
  auto log = Attempt();
  ASSERT_GE(log.size(), 3u) << Joined(log);
  EXPECT_TRUE(log[2].ends_with("(2 台中 2 台が応答、2 台が一致)\n")) << log[2];

  settings_.mostAddresses = 4;
  responders_.clear();
  addresses_.clear();
  Serve({Behaviour::kLiar, Behaviour::kHonest, Behaviour::kSilent, Behaviour::kSilent});
  log = Attempt();
  EXPECT_EQ(log[0], "Error: サーバのアドレスごとの時刻が一致しません\n") << Joined(log);
  EXPECT_EQ(log.back(), "応答しなかったアドレス: " + addresses_[2] + ", " + addresses_[3] + "\n") << Joined(log);
}

// A refusal is the server's own answer: the address is up, and counted so.
TEST_F(SeveralAddressesTest, ARefusingAddressCountsAsOneThatAnswered) {
  settings_.mostAddresses = 2;
  Serve({Behaviour::kRate, Behaviour::kHonest, Behaviour::kSilent, Behaviour::kSilent});
  const auto log = Attempt();
  ASSERT_EQ(log.size(), 4u) << Joined(log);
  EXPECT_TRUE(log[2].ends_with("(2 台中 2 台が応答、1 台が一致)\n")) << log[2];
}

// The answer to the first request is as good as one to the second, however
// late it comes.
TEST_F(SeveralAddressesTest, AnAnswerToTheFirstRequestAfterTheSecondLeftIsTaken) {
  Serve({Behaviour::kSlow, Behaviour::kSilent, Behaviour::kSilent, Behaviour::kSilent});
  const auto log = Attempt(addresses_[0]);
  ASSERT_EQ(log.size(), 4u) << Joined(log);
  EXPECT_TRUE(quorix::testing::Synchronised(log.back()));
  // The second request left before the first's answer came (1.2 s after
  // it); the second's own answer would come only after the limit.
  EXPECT_EQ(sockets_.sent.size(), 2u);
  // The responder, busy holding back that answer, reads the second request
  // only after it has sent the answer: the attempt may have ended first.
  for (int i = 0; i < 200 && responders_[0]->Requests().size() < 2; ++i) {
    std::this_thread::sleep_for(milliseconds(10));
  }
  EXPECT_EQ(responders_[0]->Requests().size(), 2u);
}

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
  EXPECT_TRUE(quorix::testing::Synchronised(log.back()));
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
  ASSERT_EQ(log.size(), 5u) << Joined(log);
  EXPECT_NE(log[2].find("(2 台中 1 台が応答、1 台が一致)\n"), std::string::npos) << log[2];
  // Silent to the end, after its second request: named.
  EXPECT_EQ(log[3], "応答しなかったアドレス: " + addresses_[0] + "\n");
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
  ASSERT_EQ(log.size(), 3u) << Joined(log);
  EXPECT_EQ(log[0], "Error: タイムアウトしました\n");
  const std::string port = std::to_string(settings_.serverPort);
  EXPECT_EQ(log[1], "問い合わせ先: 「pool.quorix.test」 (" + addresses_[0] + ", " + addresses_[1] + ", " +
                        addresses_[2] + ", " + addresses_[3] + ") ポート " + port + "\n");
  // The name was found and nothing at all came back: the network may be
  // what keeps NTP out, and the line says what to try.
  EXPECT_EQ(log[2], "原因: どのアドレスからも応答がありません。このネットワークが NTP (UDP ポート " + port +
                        ") を通さないのかもしれません (公衆無線 LAN や会社のファイアウォールなど)。"
                        "別のネットワークで試すか、ネットワークの管理者に尋ねてください\n");
  for (const auto& responder : responders_) {
    EXPECT_EQ(responder->Requests().size(), 2u);  // each had its second chance
  }
  // Each second request left retryAfter after the first to that address,
  // never sooner: servers' rate limits guard that much.
  ASSERT_EQ(sockets_.sent.size(), 8u);
  for (std::size_t first = 0; first < 4; ++first) {
    const auto second = std::find_if(sockets_.sent.begin() + 4, sockets_.sent.end(),
                                     [&](const auto& sent) { return sent.to == sockets_.sent[first].to; });
    ASSERT_NE(second, sockets_.sent.end());
    EXPECT_GE(second->at - sockets_.sent[first].at, settings_.retryAfter);
  }
}

}  // namespace
}  // namespace quorix::sync
