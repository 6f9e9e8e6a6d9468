// SyncClock against real NTP servers of today (tests/sync/
// with_real_ntp_servers.sh starts them): the request must be one they
// answer, and their answers must pass or fail the reply checks as they
// should.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "sync/sync_clock.h"
#include "tests/support/synchronised.h"

namespace quorix::sync {
namespace {

class RealNtpServerTest : public ::testing::Test {
 protected:
  std::vector<std::string> AttemptOnPort(const char* variable) {
    const char* port = std::getenv(variable);
    EXPECT_NE(port, nullptr) << "run through with_real_ntp_servers.sh";
    SyncServices services;
    services.stepClock = [this](platform::ClockOffset offset) {
      steps_.push_back(offset);
      return platform::ClockStep::kStepped;
    };
    SyncSettings settings;
    settings.serverPort = static_cast<std::uint16_t>(std::atoi(port ? port : "0"));
    settings.localPort = 0;
    std::vector<std::string> log;
    SyncClock("127.0.0.1", [&log](const std::string& message) { log.push_back(message); },
              services, settings);
    return log;
  }

  std::vector<platform::ClockOffset> steps_;
};

TEST_F(RealNtpServerTest, ChronyAnswersAndItsTimeSetsTheClock) {
  const auto log = AttemptOnPort("QUORIX_CHRONY_PORT");
  ASSERT_EQ(log.size(), 4u) << log.front();
  EXPECT_EQ(log[2].rfind("時刻のずれ ", 0), 0u) << log[2];
  EXPECT_TRUE(quorix::testing::Synchronised(log[3]));
  ASSERT_EQ(steps_.size(), 1u);
  // chronyd serves this machine's own clock.
  EXPECT_LT(std::chrono::abs(steps_[0]), std::chrono::milliseconds(5));
}

TEST_F(RealNtpServerTest, UnsynchronisedNtpsecIsNotBelieved) {
  const auto log = AttemptOnPort("QUORIX_NTPSEC_PORT");
  EXPECT_EQ(log, (std::vector<std::string>{"Error: 時刻の取得を失敗\n", "原因: サーバ自身の時計が同期していません\n"}));
  EXPECT_TRUE(steps_.empty());
}

}  // namespace
}  // namespace quorix::sync
