// The real clock setter, run by a process without the right to set the
// clock, against the system's time service as python3-dbusmock serves it on
// a private bus (tools/with-private-system-bus). CTest runs each suite on a bus
// of its own.

#include <gtest/gtest.h>
#include <systemd/sd-bus.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "sync/sync_clock.h"
#include "sync/time_conversion.h"
#include "tests/support/capabilities.h"
#include "tests/support/sntp_responder.h"

namespace quorix::sync {
namespace {

constexpr std::int64_t kServerTime = 1135938094;  // 2005-12-30 10:21:34 UTC
constexpr std::uint32_t kHalfSecond = 0x80000000u;

class TimeServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // With the right, the direct call would set this machine's clock; a bus
    // other than a private one could reach a real time service.
    ASSERT_FALSE(testing::MaySetClock()) << "run under setpriv without CAP_SYS_TIME";
    const char* bus = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    ASSERT_NE(bus, nullptr) << "run through tools/with-private-system-bus";
    ASSERT_EQ(std::string(bus).find("/run/dbus"), std::string::npos) << bus;

    responder_.SetTransmit(static_cast<std::uint32_t>(kServerTime + kSecondsFrom1900To1970),
                           kHalfSecond);
    settings_.serverPort = responder_.port();
    settings_.localPort = 0;
    settings_.replyTimeLimit = std::chrono::milliseconds(2000);
  }

  std::vector<std::string> Attempt() {
    std::vector<std::string> log;
    SyncClock("127.0.0.1", [&log](const std::string& message) { log.push_back(message); }, {},
              settings_);
    return log;
  }

  // The SetTime calls dbusmock logged: "<time> SetTime <usec> True True".
  static std::vector<std::string> SetTimeCalls() {
    std::vector<std::string> calls;
    std::ifstream log(std::getenv("QUORIX_TIMEDATE_LOG"));
    std::string line;
    while (std::getline(log, line)) {
      const std::size_t at = line.find(' ');
      // dbusmock adds a line of its own when the method raises.
      if (at != std::string::npos && line.compare(at, 9, " SetTime ") == 0 &&
          line.compare(at + 9, 7, "raised:") != 0) {
        calls.push_back(line.substr(at + 9));
      }
    }
    return calls;
  }

  static std::int64_t MicrosecondsNow() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  }

  testing::SntpResponder responder_;
  SyncSettings settings_;
};

TEST_F(TimeServiceTest, SetsTheClockByTheDifferenceToTheServersInstant) {
  const std::int64_t before = MicrosecondsNow();
  const auto log = Attempt();
  const std::int64_t after = MicrosecondsNow();
  ASSERT_EQ(log.size(), 3u) << log.front();
  EXPECT_EQ(log[2], "\r\nNTPサーバの時刻に同期しました");

  const auto calls = SetTimeCalls();
  ASSERT_EQ(calls.size(), 1u);
  std::istringstream fields(calls[0]);
  std::int64_t difference = 0;
  std::string relative;
  std::string interactive;
  fields >> difference >> relative >> interactive;
  EXPECT_EQ(relative, "True");
  EXPECT_EQ(interactive, "True");
  // The difference was taken against the clock just before the call, which
  // lies within the attempt.
  const std::int64_t serverMicroseconds = kServerTime * 1'000'000 + 500'000;
  const std::int64_t clockAtCall = serverMicroseconds - difference;
  EXPECT_GE(clockAtCall, before - 1000);
  EXPECT_LE(clockAtCall, after + 1000);
}

TEST_F(TimeServiceTest, RefusalIsAFailedClockSetting) {
  sd_bus* bus = nullptr;
  ASSERT_GE(sd_bus_open_system(&bus), 0);
  sd_bus_error error = SD_BUS_ERROR_NULL;
  const int added = sd_bus_call_method(
      bus, "org.freedesktop.timedate1", "/org/freedesktop/timedate1",
      "org.freedesktop.DBus.Mock", "AddMethod", &error, nullptr, "sssss",
      "org.freedesktop.timedate1", "SetTime", "xbb", "",
      "raise dbus.exceptions.DBusException('Automatic time synchronization is enabled', "
      "name='org.freedesktop.timedate1.AutomaticTimeSyncEnabled')");
  sd_bus_error_free(&error);
  sd_bus_flush_close_unref(bus);
  ASSERT_GE(added, 0);

  const auto log = Attempt();
  ASSERT_EQ(log.size(), 3u) << log.front();
  EXPECT_EQ(log[2], "\nError: 時刻の設定に失敗\n");
  EXPECT_EQ(SetTimeCalls().size(), 1u);
}

TEST_F(TimeServiceTest, MissingServiceIsAFailedClockSetting) {
  const auto log = Attempt();
  ASSERT_EQ(log.size(), 3u) << log.front();
  EXPECT_EQ(log[2], "\nError: 時刻の設定に失敗\n");
}

}  // namespace
}  // namespace quorix::sync
