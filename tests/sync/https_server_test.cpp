// Against the web servers of tests/sync/with_https_servers.sh, over real
// TLS with the test authority as the system's trusted one.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "sync/sync_clock.h"

namespace quorix::sync {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;

// Runs SyncClock from entry to log with three services replaced: whether the system clock is
// synchronised, the step itself and the environment. The offset that would have been set lands in
// steps_, so a run leaves the machine's clock alone.
class HttpsServerTest : public ::testing::Test {
 protected:
  HttpsServerTest() {
    services_.systemClockSynchronised = [] { return false; };
    services_.stepClock = [this](platform::ClockOffset offset) {
      steps_.push_back(offset);
      return platform::ClockStep::kStepped;
    };
    settings_.localPort = 0;
    // Reads the map at call time, so a test can swap proxy settings between attempts, and
    // variables of the shell that runs the tests have no effect.
    services_.environment = [this](const char* name) -> std::optional<std::string> {
      const auto found = environment_.find(name);
      return found != environment_.end() ? std::optional<std::string>(found->second) : std::nullopt;
    };
  }

  // Joins the log into one string, each line closed by "|", and forgets the steps of the attempt
  // before, so steps_ afterwards speaks of this entry alone.
  std::string Attempt(const std::string& entry) {
    steps_.clear();
    std::string log;
    SyncClock(entry, [&log](const std::string& line) { log += line + "|"; }, services_, settings_);
    return log;
  }

  // The step is within the bound the measurement line told of the truth.
  void ExpectStepWithinBound(const std::string& log, nanoseconds truth) {
    // A failed ASSERT leaves this helper but not the test that called it.
    ASSERT_EQ(steps_.size(), 1u) << log;
    const std::size_t plusMinus = log.find("±");
    ASSERT_NE(plusMinus, std::string::npos) << log;
    // "±" takes two bytes in UTF-8, hence the 2; stod then reads the number and stops at the first
    // character that is no part of it.
    const double bound = std::stod(log.substr(plusMinus + 2));
    // The servers' Date is their clock's, read a little after Python's
    // request handling began: a millisecond of slack for the server.
    EXPECT_LE(std::chrono::abs(steps_[0] - truth).count() / 1e9, bound + 0.001) << log;
    // Without a ceiling, a bound of many seconds would let the check above pass on a useless
    // measurement.
    EXPECT_LT(bound, 0.1) << log;
  }

  SyncServices services_;
  SyncSettings settings_;
  std::vector<nanoseconds> steps_;
  std::map<std::string, std::string> environment_;
};

TEST_F(HttpsServerTest, ALyingServerAmongThreeHonestOnesIsOutvoted) {
  const std::string log = Attempt("https://www.quorix.test");
  ExpectStepWithinBound(log, milliseconds(125'300));
  EXPECT_NE(log.find("時刻は HTTPS で https://www.quorix.test の Date ヘッダから測りました"), std::string::npos) << log;
  // How many agree is not held here: on a loaded machine honest Date ranges
  // a few milliseconds wide can leave each other's middles outside their
  // intervals (the fake web of https_time_test holds the count). The liar
  // is always named, and the step is right.
  EXPECT_NE(log.find("(4 台中 4 台が応答、"), std::string::npos) << log;
  // The address is searched from this heading on, so a mention of it earlier in the log does not
  // count.
  const std::size_t outside = log.find("多数と一致しなかったアドレス (時刻の正しくないサーバかもしれません): ");
  ASSERT_NE(outside, std::string::npos) << log;
  EXPECT_NE(log.find("127.0.0.14 (+132.", outside), std::string::npos) << log;
}

TEST_F(HttpsServerTest, NginxAheadAndBehindIsMeasuredWithinTheBoundTold) {
  std::string log = Attempt("https://nginx.quorix.test");
  ExpectStepWithinBound(log, milliseconds(125'000));
  log = Attempt("https://nginx-behind.quorix.test");
  ExpectStepWithinBound(log, milliseconds(-3'000));
}

TEST_F(HttpsServerTest, EachObsoleteFormOfDateIsReadToo) {
  ExpectStepWithinBound(Attempt("https://behind.quorix.test"), milliseconds(-3000));
  ExpectStepWithinBound(Attempt("https://asctime.quorix.test"), milliseconds(0));
}

TEST_F(HttpsServerTest, WhatGivesNoTimeSaysWhyAndStepsNothing) {
  struct Case {
    const char* entry;
    const char* cause;
  };
  // The first cause stops before the server's own text. The three login page cases share one cause
  // line, and the last one, a port that takes no connection, must name both host and port.
  for (const Case& c : {Case{"https://malformed.quorix.test",
                             "原因: サーバの応答に使える Date ヘッダがありません (a Date not in a form HTTP allows: "},
                        Case{"https://portal.quorix.test", "ログインページかもしれません"},
                        Case{"https://untrusted.quorix.test", "ログインページかもしれません"},
                        Case{"https://other.quorix.test", "ログインページかもしれません"},
                        Case{"https://www.quorix.test:8443", "原因: www.quorix.test のポート 8443 (HTTPS) に接続できません"}}) {
    const std::string log = Attempt(c.entry);
    EXPECT_TRUE(steps_.empty()) << c.entry;
    EXPECT_NE(log.find("Error: HTTPS で時刻を得られませんでした"), std::string::npos) << log;
    EXPECT_NE(log.find(c.cause), std::string::npos) << log;
  }
}

TEST_F(HttpsServerTest, AProxyThatTakesConnectIsGoneThroughAndOneThatRefusesIsSaid) {
  // Each assignment replaces the whole map, so no variable of an earlier part lingers.
  environment_ = {{"https_proxy", "http://127.0.0.30:3128"}};
  std::string log = Attempt("https://www.quorix.test");
  EXPECT_NE(log.find("HTTPS はプロキシ 127.0.0.30:3128 を通します"), std::string::npos) << log;
  ExpectStepWithinBound(log, milliseconds(125'300));

  // The upper-case name and an address without a scheme are accepted as well.
  environment_ = {{"HTTPS_PROXY", "127.0.0.31:3128"}};
  log = Attempt("https://www.quorix.test");
  EXPECT_TRUE(steps_.empty()) << log;
  EXPECT_NE(log.find("原因: プロキシ 127.0.0.31:3128 が HTTPS の接続を断りました (HTTP/1.1 403 Forbidden)"),
            std::string::npos)
      << log;

  environment_ = {{"https_proxy", "http://127.0.0.31:3128"}, {"no_proxy", "localhost,.quorix.test"}};
  log = Attempt("https://www.quorix.test");
  EXPECT_EQ(log.find("プロキシ"), std::string::npos) << log;
  EXPECT_NE(log.find("(4 台中 4 台が応答、"), std::string::npos) << log;

  environment_ = {{"https_proxy", "http://127.0.0.32:3128"}};
  log = Attempt("https://www.quorix.test");
  EXPECT_NE(log.find("原因: プロキシ 127.0.0.32:3128 に接続できません"), std::string::npos) << log;
}

TEST_F(HttpsServerTest, WhereNtpGetsNothingTheFallbackListSetsTheClock) {
  services_.httpsFallback = [] {
    return std::vector<std::string>{"https://a.quorix.test", "https://b.quorix.test", "https://c.quorix.test"};
  };
  // Shortens the real time spent waiting for NTP answers that do not come.
  settings_.replyTimeLimit = milliseconds(600);
  settings_.retryAfter = milliseconds(300);
  const std::string log = Attempt("www.quorix.test");
  EXPECT_NE(log.find("Error: タイムアウトしました"), std::string::npos) << log;
  EXPECT_NE(log.find("NTP の応答がどのアドレスからもないため、HTTPS の Web サーバで時刻を測ります"), std::string::npos)
      << log;
  EXPECT_NE(log.find("(3 台中 3 台が応答、"), std::string::npos) << log;
  // Cut at the HTTPS heading so that the first "±" found belongs to the web measurement.
  ExpectStepWithinBound(log.substr(log.find("時刻は HTTPS で")), milliseconds(125'300));
}

}  // namespace
}  // namespace quorix::sync
