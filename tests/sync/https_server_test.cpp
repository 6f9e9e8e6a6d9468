// Against the web servers of tests/sync/with_https_servers.sh, over real
// TLS with the test authority as the system's trusted one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sync/sync_clock.h"

namespace quorix::sync {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;

class HttpsServerTest : public ::testing::Test {
 protected:
  HttpsServerTest() {
    services_.systemClockSynchronised = [] { return false; };
    services_.stepClock = [this](platform::ClockOffset offset) {
      steps_.push_back(offset);
      return platform::ClockStep::kStepped;
    };
    settings_.localPort = 0;
  }

  std::string Attempt(const std::string& entry) {
    steps_.clear();
    std::string log;
    SyncClock(entry, [&log](const std::string& line) { log += line + "|"; }, services_, settings_);
    return log;
  }

  // The step is within the bound the measurement line told of the truth.
  void ExpectStepWithinBound(const std::string& log, nanoseconds truth) {
    ASSERT_EQ(steps_.size(), 1u) << log;
    const std::size_t plusMinus = log.find("±");
    ASSERT_NE(plusMinus, std::string::npos) << log;
    const double bound = std::stod(log.substr(plusMinus + 2));
    // The servers' Date is their clock's, read a little after Python's
    // request handling began: a millisecond of slack for the server.
    EXPECT_LE(std::chrono::abs(steps_[0] - truth).count() / 1e9, bound + 0.001) << log;
    EXPECT_LT(bound, 0.1) << log;
  }

  SyncServices services_;
  SyncSettings settings_;
  std::vector<nanoseconds> steps_;
};

TEST_F(HttpsServerTest, ALyingServerAmongThreeHonestOnesIsOutvoted) {
  const std::string log = Attempt("https://www.quorix.test");
  ExpectStepWithinBound(log, milliseconds(125'300));
  EXPECT_NE(log.find("時刻は HTTPS で www.quorix.test の Date ヘッダから測りました"), std::string::npos) << log;
  EXPECT_NE(log.find("(4 台中 4 台が応答、3 台が一致)"), std::string::npos) << log;
  EXPECT_NE(log.find("多数と一致しなかったアドレス (時刻の正しくないサーバかもしれません): 127.0.0.14 (+132."),
            std::string::npos)
      << log;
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

}  // namespace
}  // namespace quorix::sync
