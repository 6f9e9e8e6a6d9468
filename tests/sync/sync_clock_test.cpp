#include "sync/sync_clock.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "sync/ntp_packet.h"
#include "sync/time_conversion.h"
#include "tests/support/any_year.h"
#include "tests/support/scoped_time_zone.h"
#include "tests/support/sntp_responder.h"
#include "tests/support/synchronised.h"

namespace quorix::sync {
namespace {

using testing::SntpResponder;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using std::chrono::seconds;

constexpr std::uint32_t kNtp1970 = 2208988800u;
constexpr platform::TimeValue kEvening = 1135938094;  // 2005-12-30 19:21:34 JST
// The step's line for the responder's answer: half the least counted round
// trip and the stated precisions, rounded up.
constexpr const char* kSynchronisedNow = "\r\nNTPサーバの時刻に同期しました。時計は今 ±0.006 秒以内で正確です";

// Real sockets, with single operations made to fail on demand.
class ScriptedSockets : public platform::PosixSockets {
 public:
  bool failStartup = false;
  bool failRegister = false;
  bool failSocket = false;
  platform::SendFailure failSend = platform::SendFailure::kNone;
  // Where set, the failure of a send to each destination.
  std::function<platform::SendFailure(const platform::Endpoint&)> failSendTo;
  std::optional<platform::WaitResult> waitResult;
  // The kernel's stamps are of the real clock; most tests read a fake one,
  // and the two must not mix.
  bool keepKernelStamp = false;
  bool sawDepartureStamp = false;
  std::function<bool(const std::string&)> lookupFails = [](const std::string&) { return false; };
  platform::LookupOutcome lookupFailure = platform::LookupOutcome::kNoSuchName;
  std::vector<std::chrono::milliseconds> lookupLimits;
  // Addresses the lookup gives in place of the system's, where set.
  std::function<std::vector<platform::IpAddress>(const std::string&)> lookupGives;
  int cleanups = 0;

  bool Startup() override { return !failStartup; }
  void Cleanup() override {
    ++cleanups;
    PosixSockets::Cleanup();
  }
  bool RegisterCleanupAtExit() override {
    return !failRegister && PosixSockets::RegisterCleanupAtExit();
  }
  platform::SocketHandle OpenUdpSocket() override {
    return failSocket ? platform::kInvalidSocket : PosixSockets::OpenUdpSocket();
  }
  platform::HostLookup LookupHost(const std::string& host, std::chrono::milliseconds limit) override {
    lookupLimits.push_back(limit);
    if (lookupFails(host)) {
      return {lookupFailure, {}};
    }
    return lookupGives ? platform::HostLookup{platform::LookupOutcome::kFound, lookupGives(host)}
                       : PosixSockets::LookupHost(host, limit);
  }
  platform::SendResult SendTo(platform::SocketHandle socket, const std::uint8_t* data, std::size_t size,
                              const platform::Endpoint& destination, platform::Departures& departures) override {
    const platform::SendFailure failure = failSendTo ? failSendTo(destination) : failSend;
    const platform::SendResult sent = failure != platform::SendFailure::kNone
                                          ? platform::SendResult{failure}
                                          : PosixSockets::SendTo(socket, data, size, destination, departures);
    sawDepartureStamp = sawDepartureStamp || !departures.empty();
    if (!keepKernelStamp) {
      departures.clear();
    }
    return sent;
  }
  platform::WaitResult WaitReadable(platform::SocketHandle socket, std::chrono::milliseconds limit,
                                    platform::Departures& departures) override {
    if (waitResult) {
      return *waitResult;
    }
    const platform::WaitResult result = PosixSockets::WaitReadable(socket, limit, departures);
    sawDepartureStamp = sawDepartureStamp || !departures.empty();
    if (!keepKernelStamp) {
      departures.clear();
    }
    return result;
  }
  long ReceiveFrom(platform::SocketHandle socket, std::uint8_t* buffer, std::size_t capacity,
                   platform::Endpoint& sender, std::optional<platform::ArrivalTime>& arrival) override {
    const long received = PosixSockets::ReceiveFrom(socket, buffer, capacity, sender, arrival);
    if (!keepKernelStamp) {
      arrival.reset();
    }
    return received;
  }
};

constexpr platform::ClockReading kComputerClock{seconds(kEvening - 5)};

class SyncClockTest : public ::testing::Test {
 protected:
  SyncClockTest() : zone_("JST-9") {
    services_.sockets = &sockets_;
    services_.readClock = [] { return kComputerClock; };
    // Never the machine's own time service.
    services_.systemClockSynchronised = [this] { return systemSynchronised_; };
    services_.stepClock = [this](platform::ClockOffset offset) {
      clockSteps_.push_back(offset);
      return stepOutcome_;
    };
    settings_.serverPort = responder_.port();
    settings_.localPort = 0;
    settings_.replyTimeLimit = std::chrono::milliseconds(300);
    // The evening of these tests is long before this program was built.
    settings_.earliestTime = platform::ClockReading(seconds(kEvening - 86'400));
    responder_.SetTransmit(static_cast<std::uint32_t>(kNtp1970 + kEvening), 0x80000000u);
  }

  std::vector<std::string> Attempt(const std::string& entry = "127.0.0.1") {
    std::vector<std::string> log;
    SyncClock(entry, [&log](const std::string& message) { log.push_back(message); }, services_,
              settings_);
    return log;
  }

  testing::ScopedTimeZone zone_;
  SntpResponder responder_;
  ScriptedSockets sockets_;
  SyncServices services_;
  SyncSettings settings_;
  std::vector<nanoseconds> clockSteps_;
  platform::ClockStep stepOutcome_ = platform::ClockStep::kStepped;
  bool systemSynchronised_ = false;
};

TEST_F(SyncClockTest, SuccessLogsBothClocksAndTheMeasurementThenSetsTheServerTime) {
  const auto log = Attempt();
  EXPECT_EQ(log, (std::vector<std::string>{"ローカル時刻     Fri Dec 30 19:21:29 2005\n",
                                           "NTPサーバ時刻 Fri Dec 30 19:21:34 2005\n",
                                           "時刻のずれ +5.500 秒 (±0.006 秒)  往復 0.000 秒  応答 127.0.0.1\n",
                                           kSynchronisedNow}));
  // The server answered at once over a network that took no time: the
  // step is the whole difference, 5.5 s.
  EXPECT_EQ(clockSteps_, std::vector<nanoseconds>{milliseconds(5500)});
}

TEST_F(SyncClockTest, StepsByTheOffsetWithTheRoundTripTakenOut) {
  // The request leaves at C and the reply arrives at C + 200 ms by this
  // clock; the server, exactly an hour ahead, stamps it at C + 1 h + 100 ms.
  int reads = 0;
  services_.readClock = [&reads] {
    return kComputerClock + (reads++ == 0 ? milliseconds(0) : milliseconds(200));
  };
  responder_.SetTransmit(static_cast<std::uint32_t>(kNtp1970 + kEvening - 5 + 3600),
                         0x1999999Au);  // 0.1 s, rounded up to the next 2^-32 s
  settings_.askBeyond = std::chrono::hours(2);  // the far step's question is not this test's
  const auto log = Attempt();
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(reads, 2);
  ASSERT_EQ(clockSteps_.size(), 1u);
  EXPECT_EQ(clockSteps_[0], seconds(3600));
  // The bound: half the round trip, and the server's and this side's
  // microseconds, rounded up.
  EXPECT_EQ(log[2], "時刻のずれ +3600.000 秒 (±0.101 秒)  往復 0.200 秒  応答 127.0.0.1\n");
}

TEST_F(SyncClockTest, KernelStampsOfDepartureAndArrivalWinOverClockReads) {
  // A clock read before the send would be 10 s early, one after the receive
  // 10 s late; the kernel's stamps are neither, so the step stays within the
  // real round trip of loopback.
  sockets_.keepKernelStamp = true;
  int reads = 0;
  services_.readClock = [&reads] {
    return platform::ReadRealtimeClock() + (reads++ == 0 ? seconds(-10) : seconds(10));
  };
  const auto serverTime = std::chrono::floor<seconds>(platform::ReadRealtimeClock()) + seconds(60);
  responder_.SetTransmit(
      static_cast<std::uint32_t>(kNtp1970 + serverTime.time_since_epoch().count()), 0);
  const platform::ClockReading before = platform::ReadRealtimeClock();
  ASSERT_EQ(Attempt().size(), 4u);
  const platform::ClockReading after = platform::ReadRealtimeClock();
  EXPECT_TRUE(sockets_.sawDepartureStamp);
  ASSERT_EQ(clockSteps_.size(), 1u);
  EXPECT_EQ(reads, 1);
  EXPECT_LE(serverTime - after, clockSteps_[0]);
  EXPECT_GE(serverTime - before, clockSteps_[0]);
}

TEST_F(SyncClockTest, EachRequestCarriesAFreshUnpredictableTransmitTimestamp) {
  services_.requestNonce = platform::RandomUint64;
  Attempt();
  Attempt();
  const auto requests = responder_.Requests();
  ASSERT_EQ(requests.size(), 2u);
  for (const std::string& request : requests) {
    ASSERT_EQ(request.size(), 48u);
    EXPECT_EQ(request[0], '\x1B');
    EXPECT_EQ(request.substr(1, 39), std::string(39, '\0'));
    EXPECT_NE(request.substr(40), std::string(8, '\0'));
  }
  EXPECT_NE(requests[0].substr(40), requests[1].substr(40));
  EXPECT_EQ(clockSteps_.size(), 2u);  // each reply answered its own request
}

// The log shows local civil time; what reaches the clock is the server's
// instant, also in the hour that daylight saving repeats or skips.
struct ZoneCase {
  const char* name;
  const char* zone;
  std::int64_t serverTime;  // seconds since 1970, UTC
  const char* serverLine;
};

void PrintTo(const ZoneCase& c, std::ostream* out) { *out << c.name; }

class SyncClockZoneTest : public SyncClockTest, public ::testing::WithParamInterface<ZoneCase> {};

TEST_P(SyncClockZoneTest, SetsTheServersInstantAndLogsItsLocalTime) {
  const ZoneCase& c = GetParam();
  testing::ScopedTimeZone zone(c.zone);
  testing::AllowAnyYear(settings_);  // years from this test's evening
  const std::int64_t ntpSeconds = c.serverTime + kSecondsFrom1900To1970;
  responder_.SetTransmit(static_cast<std::uint32_t>(ntpSeconds), 0x20000000u);  // .125 s
  const auto log = Attempt();
  ASSERT_EQ(log.size(), 4u) << log.front();
  EXPECT_EQ(log[1], std::string("NTPサーバ時刻 ") + c.serverLine);
  EXPECT_EQ(clockSteps_, std::vector<nanoseconds>{seconds(c.serverTime) + milliseconds(125) -
                                                  kComputerClock.time_since_epoch()});
}

INSTANTIATE_TEST_SUITE_P(
    Zones, SyncClockZoneTest,
    ::testing::Values(
        // 2025-11-02 06:30 UTC is the second 01:30 in New York (EST).
        ZoneCase{"NewYorkRepeatedHourSecond", "America/New_York", 1762065000,
                 "Sun Nov 02 01:30:00 2025\n"},
        ZoneCase{"NewYorkRepeatedHourFirst", "America/New_York", 1762061400,
                 "Sun Nov 02 01:30:00 2025\n"},
        // 2025-03-09 07:30 UTC: 02:30 does not exist there; it is 03:30 EDT.
        ZoneCase{"NewYorkSkippedHour", "America/New_York", 1741505400,
                 "Sun Mar 09 03:30:00 2025\n"},
        ZoneCase{"BerlinRepeatedHour", "Europe/Berlin", 1761438600,
                 "Sun Oct 26 02:30:00 2025\n"},
        ZoneCase{"SydneyRepeatedHour", "Australia/Sydney", 1743870600,
                 "Sun Apr 06 02:30:00 2025\n"},
        ZoneCase{"TokyoWithoutDaylightSaving", "Asia/Tokyo", 1135938094,
                 "Fri Dec 30 19:21:34 2005\n"},
        // Past the 32-bit wrap: 2040-06-01 12:00:00 UTC.
        ZoneCase{"After2038", "UTC0", 2222164800, "Fri Jun 01 12:00:00 2040\n"}),
    [](const ::testing::TestParamInfo<ZoneCase>& info) { return info.param.name; });

TEST_F(SyncClockTest, ComputerTimePast2038IsLoggedAsItIs) {
  services_.readClock = [] { return platform::ClockReading(seconds(2222164800)); };
  testing::ScopedTimeZone zone("UTC0");
  const auto log = Attempt();
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[0], "ローカル時刻     Fri Jun 01 12:00:00 2040\n");
}

TEST_F(SyncClockTest, NameAndNumericAddressReachTheSameServer) {
  const auto addresses = platform::PosixSockets().LookupHost("localhost", seconds(3)).addresses;
  if (addresses.empty()) {
    GTEST_SKIP() << "this machine has no name for loopback (no localhost in /etc/hosts)";
  }
  // The name's first address in the system's order is the one asked: ::1
  // where /etc/hosts names it for localhost too, as Debian's does.
  const std::string first = platform::AddressText(addresses.front());
  SntpResponder server(first.c_str());
  server.SetTransmit(static_cast<std::uint32_t>(kNtp1970 + kEvening), 0x80000000u);
  settings_.serverPort = server.port();
  // Where localhost names 127.0.0.1 as well, that address is asked too,
  // stays silent, and is named so on a line of its own.
  for (const std::string& entry : {std::string("localhost"), first}) {
    clockSteps_.clear();
    const auto log = Attempt(entry);
    ASSERT_GE(log.size(), 4u) << entry;
    EXPECT_EQ(log.size(), addresses.size() == 1 || entry == first ? 4u : 5u) << entry << ": " << log[3];
    EXPECT_TRUE(quorix::testing::Synchronised(log.back())) << entry;
    EXPECT_EQ(clockSteps_.size(), 1u) << entry;
  }
  EXPECT_EQ(server.Requests().size(), 2u);
}

TEST_F(SyncClockTest, ANameCopiedWithItsLineEndIsAskedAsTheNameAlone) {
  const auto log = Attempt("127.0.0.1\r\n");
  ASSERT_EQ(log.size(), 4u) << log.front();
  EXPECT_EQ(clockSteps_.size(), 1u);
}

TEST_F(SyncClockTest, LongerReplyIsReadForItsFirst48Bytes) {
  responder_.SetMode(SntpResponder::Mode::kAnswerLong);
  EXPECT_EQ(Attempt().size(), 4u);
  EXPECT_EQ(clockSteps_.size(), 1u);
}

// Where the time service named its reason, one more line says it.
struct StepFailureCase {
  const char* name;
  platform::ClockStep outcome;
  const char* reason;  // nullptr: no further line
};

void PrintTo(const StepFailureCase& c, std::ostream* out) { *out << c.name; }

class SyncClockStepFailureTest : public SyncClockTest,
                                 public ::testing::WithParamInterface<StepFailureCase> {};

TEST_P(SyncClockStepFailureTest, IsLoggedAfterBothTimeLinesWithItsReason) {
  stepOutcome_ = GetParam().outcome;
  const auto log = Attempt();
  ASSERT_GE(log.size(), 4u);
  EXPECT_EQ(log[0].rfind("ローカル時刻     ", 0), 0u);
  EXPECT_EQ(log[1], "NTPサーバ時刻 Fri Dec 30 19:21:34 2005\n");
  EXPECT_EQ(log[2].rfind("時刻のずれ +5.500 秒", 0), 0u) << log[2];
  EXPECT_EQ(log[3], "\nError: 時刻の設定に失敗\n");
  if (GetParam().reason == nullptr) {
    EXPECT_EQ(log.size(), 4u);
  } else {
    ASSERT_EQ(log.size(), 5u);
    EXPECT_EQ(log[4], GetParam().reason);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, SyncClockStepFailureTest,
    ::testing::Values(
        StepFailureCase{"Unknown", platform::ClockStep::kFailed, nullptr},
        StepFailureCase{"NotAuthorised", platform::ClockStep::kNotAuthorised,
                        "原因: 認証が取り消されたか、時刻を変更する権限がありません\n"},
        StepFailureCase{"ServiceNotPermitted", platform::ClockStep::kServiceNotPermitted,
                        "原因: 時刻サービス自身に時計を変更する権限がありません (コンテナの中など)\n"},
        StepFailureCase{"NoTimeService", platform::ClockStep::kNoTimeService,
                        "原因: システムバスに時刻サービス (org.freedesktop.timedate1) "
                        "がありません\n"},
        StepFailureCase{"NoAnswer", platform::ClockStep::kNoAnswer,
                        "原因: 時刻サービスが時間内に応答しませんでした\n"}),
    [](const ::testing::TestParamInfo<StepFailureCase>& info) { return info.param.name; });

// Where the time service refuses because the system keeps the clock
// itself (automatic synchronisation on).
struct AutomaticSyncCase {
  const char* name;
  milliseconds computerAhead;  // of the default clock, 5.5 s behind the server
  std::optional<bool> answer;  // none: the user must not be asked
  bool closedWhileAsked;
  platform::PausedStep paused;
  std::vector<std::string> outcome;  // the lines after the measurement
};

void PrintTo(const AutomaticSyncCase& c, std::ostream* out) { *out << c.name; }

class SyncClockAutomaticSyncTest : public SyncClockTest,
                                   public ::testing::WithParamInterface<AutomaticSyncCase> {};

constexpr const char* kLeftToSystem = "補正しませんでした。時計は自動時刻同期に任せたままです\n";
constexpr const char* kLeftOff =
    "Error: 自動時刻同期を有効に戻せませんでした。デスクトップの「日付と時刻」の設定で時刻の自動設定を有効にしてください "
    "(端末では timedatectl set-ntp true)\n";

TEST_P(SyncClockAutomaticSyncTest, SmallOffsetsAreLeftToItAndLargeOnesSetOnlyWithConsent) {
  const AutomaticSyncCase& c = GetParam();
  services_.readClock = [&c] { return kComputerClock + c.computerAhead; };
  stepOutcome_ = platform::ClockStep::kAutomaticSyncEnabled;
  bool closing = false;
  services_.cancelled = [&closing] { return closing; };
  std::vector<StepQuestion> asked;
  services_.confirmPausingAutomaticSync = [&](const StepQuestion& question) {
    asked.push_back(question);
    closing = c.closedWhileAsked;
    return c.answer.value_or(false);
  };
  std::vector<nanoseconds> pausedSteps;
  services_.stepClockPausingAutomaticSync = [&](const platform::OffsetOncePaused& offset,
                                                const std::function<bool()>& stillWanted) {
    EXPECT_TRUE(stillWanted());
    pausedSteps.push_back(offset().value());
    return c.paused;
  };

  const auto log = Attempt();
  ASSERT_GE(log.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(log.begin() + 3, log.end()), c.outcome);
  const nanoseconds offset = milliseconds(5500) - c.computerAhead;
  EXPECT_EQ(clockSteps_, std::vector<nanoseconds>{offset});
  ASSERT_EQ(asked.size(), c.answer ? 1u : 0u);
  if (c.answer) {
    EXPECT_EQ(asked[0].offset, offset);
    EXPECT_EQ(asked[0].server, "127.0.0.1");
    EXPECT_EQ(asked[0].address, "127.0.0.1");
  }
  const bool paused = c.answer.value_or(false) && !c.closedWhileAsked;
  EXPECT_EQ(pausedSteps, paused ? std::vector<nanoseconds>{offset} : std::vector<nanoseconds>{});
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, SyncClockAutomaticSyncTest,
    ::testing::Values(
        AutomaticSyncCase{"SmallOffsetIsRight", milliseconds(5200), std::nullopt, false, {},
                          {"時計は正確です (ずれは 0.5 秒未満)。このまま自動時刻同期が時計を合わせ続けます\n"}},
        AutomaticSyncCase{"SmallOffsetBehind", milliseconds(5900), std::nullopt, false, {},
                          {"時計は正確です (ずれは 0.5 秒未満)。このまま自動時刻同期が時計を合わせ続けます\n"}},
        AutomaticSyncCase{"LargeOffsetYes", milliseconds(0), true, false,
                          {platform::ClockStep::kStepped, true, true},
                          {kSynchronisedNow}},
        AutomaticSyncCase{"HalfASecondIsNotSmall", milliseconds(5000), false, false, {},
                          {kLeftToSystem}},
        // A clock a second fast is as wrong as one a second slow.
        AutomaticSyncCase{"ASecondFastIsNotSmall", milliseconds(6500), false, false, {}, {kLeftToSystem}},
        AutomaticSyncCase{"LargeOffsetNo", milliseconds(0), false, false, {}, {kLeftToSystem}},
        AutomaticSyncCase{"YesThenPasswordRefused", milliseconds(0), true, false,
                          {platform::ClockStep::kNotAuthorised, true, true},
                          {"\nError: 時刻の設定に失敗\n",
                           "原因: 認証が取り消されたか、時刻を変更する権限がありません\n",
                           "自動時刻同期は有効に戻しました\n"}},
        // The password for the pause itself refused: nothing was turned off,
        // so nothing was turned back on.
        AutomaticSyncCase{"YesThenThePauseRefused", milliseconds(0), true, false,
                          {platform::ClockStep::kNotAuthorised, true, false},
                          {"\nError: 時刻の設定に失敗\n",
                           "原因: 認証が取り消されたか、時刻を変更する権限がありません\n",
                           "自動時刻同期は有効のままです\n"}},
        AutomaticSyncCase{"YesThenRefusedAndNotTurnedBackOn", milliseconds(0), true, false,
                          {platform::ClockStep::kNotAuthorised, false, true},
                          {"\nError: 時刻の設定に失敗\n",
                           "原因: 認証が取り消されたか、時刻を変更する権限がありません\n", kLeftOff}},
        AutomaticSyncCase{"YesButNotTurnedBackOn", milliseconds(0), true, false,
                          {platform::ClockStep::kStepped, false, true},
                          {kSynchronisedNow, kLeftOff}},
        AutomaticSyncCase{"WindowClosedWhileAsked", milliseconds(0), true, true, {},
                          {"補正を取りやめました (ウィンドウが閉じられました)\n"}}),
    [](const ::testing::TestParamInfo<AutomaticSyncCase>& info) { return info.param.name; });

// A step past NTP's panic threshold is asked about first, with the time it
// would set, also where this program may set the clock itself (root) or
// the system's automatic synchronisation is off; where it is on, that one
// question is the consent to pause it.
TEST_F(SyncClockTest, AFarStepIsAskedAboutFirstWhoeverMaySetTheClock) {
  struct Case {
    const char* name;
    seconds ahead;  // the server, of the evening; this computer is 5.5 s behind that
    platform::ClockStep direct;
    bool yes;
    bool asked;
    const char* last;
  };
  const seconds fortyYears(1'262'304'000);
  const char* synchronised = kSynchronisedNow;
  const char* notStepped = "補正しませんでした。時計は変更していません\n";
  for (const Case& c : {Case{"TwoHoursAsRoot", std::chrono::hours(2), platform::ClockStep::kStepped, true, true,
                             synchronised},
                        Case{"TwoHoursSaidNo", std::chrono::hours(2), platform::ClockStep::kStepped, false, true,
                             notStepped},
                        Case{"FortyYearsSynchronisationOff", fortyYears, platform::ClockStep::kStepped, true, true,
                             synchronised},
                        Case{"FortyYearsSynchronisationOn", fortyYears, platform::ClockStep::kAutomaticSyncEnabled,
                             true, true, synchronised},
                        Case{"JustPastTheThreshold", seconds(995), platform::ClockStep::kStepped, true, true,
                             synchronised},
                        Case{"JustWithinTheThreshold", seconds(994), platform::ClockStep::kStepped, true, false,
                             synchronised},
                        // This computer ahead of the server: asked alike.
                        Case{"TwoHoursAheadSaidNo", -std::chrono::hours(2), platform::ClockStep::kStepped, false, true,
                             notStepped},
                        Case{"JustPastTheThresholdAhead", seconds(-1006), platform::ClockStep::kStepped, true, true,
                             synchronised},
                        Case{"JustWithinTheThresholdAhead", seconds(-1005), platform::ClockStep::kStepped, true, false,
                             synchronised}}) {
    SCOPED_TRACE(c.name);
    clockSteps_.clear();
    stepOutcome_ = c.direct;
    responder_.SetTransmit(static_cast<std::uint32_t>(kNtp1970 + kEvening + c.ahead.count()), 0x80000000u);
    std::vector<StepQuestion> questions;
    services_.confirmPausingAutomaticSync = [&](const StepQuestion& question) {
      questions.push_back(question);
      return c.yes;
    };
    std::vector<nanoseconds> paused;
    services_.stepClockPausingAutomaticSync = [&](const platform::OffsetOncePaused& offset, const auto&) {
      paused.push_back(offset().value());
      return platform::PausedStep{platform::ClockStep::kStepped, true, true};
    };
    const auto log = Attempt();
    EXPECT_EQ(log.back(), c.last) << log.back();
    const nanoseconds offset = c.ahead + milliseconds(5500);
    ASSERT_EQ(questions.size(), c.asked ? 1u : 0u);
    if (c.asked) {
      EXPECT_TRUE(questions[0].farStep);
      EXPECT_EQ(questions[0].offset, offset);
      EXPECT_EQ(questions[0].timeToSet, kEvening + c.ahead.count());
    }
    EXPECT_EQ(clockSteps_, c.yes ? std::vector<nanoseconds>{offset} : std::vector<nanoseconds>{});
    EXPECT_EQ(paused, c.direct == platform::ClockStep::kAutomaticSyncEnabled ? std::vector<nanoseconds>{offset}
                                                                               : std::vector<nanoseconds>{});
  }
}

// A far step answered after a while is measured again first; a window
// closed meanwhile hands nothing over, and pauses nothing.
TEST_F(SyncClockTest, AWindowClosedDuringTheFreshMeasurementSetsAndPausesNothing) {
  responder_.SetTransmit(static_cast<std::uint32_t>(kNtp1970 + kEvening + 7200), 0x80000000u);
  platform::BootClock::time_point boot{};
  services_.bootClockNow = [&boot] { return boot; };
  services_.confirmPausingAutomaticSync = [&boot](const StepQuestion&) {
    boot += seconds(6);
    return true;
  };
  services_.cancelled = [this] { return responder_.Requests().size() >= 2; };
  bool paused = false;
  services_.stepClockPausingAutomaticSync = [&paused](const platform::OffsetOncePaused&, const auto&) {
    paused = true;
    return platform::PausedStep{};
  };
  for (const platform::ClockStep direct : {platform::ClockStep::kStepped, platform::ClockStep::kAutomaticSyncEnabled}) {
    stepOutcome_ = direct;
    const auto log = Attempt();
    EXPECT_EQ(log.back(), "補正を取りやめました (ウィンドウが閉じられました)\n");
  }
  EXPECT_TRUE(clockSteps_.empty());
  EXPECT_FALSE(paused);
}

// A measurement alone (quorix --check): chosen and reported as for a
// step, and nothing set, asked, paused or read of the time service, for a
// small step or a far one.
TEST_F(SyncClockTest, AMeasurementAloneSetsAsksAndReadsNothingAndReportsTheChoice) {
  settings_.measureOnly = true;
  int calls = 0;
  services_.confirmPausingAutomaticSync = [&calls](const StepQuestion&) { return ++calls > 0; };
  services_.systemClockSynchronised = [&calls] { return ++calls > 0; };
  services_.stepClockPausingAutomaticSync = [&calls](const auto&, const auto&) {
    ++calls;
    return platform::PausedStep{};
  };
  AttemptReport report;
  services_.report = [&report](const AttemptReport& found) { report = found; };
  for (const std::int64_t ahead : {std::int64_t{0}, std::int64_t{7200}}) {
    responder_.SetTransmit(static_cast<std::uint32_t>(kNtp1970 + kEvening + ahead), 0x80000000u);
    const auto log = Attempt();
    ASSERT_EQ(log.size(), 3u) << log.back();
    EXPECT_EQ(report.outcome, AttemptReport::Outcome::kChosen);
    ASSERT_EQ(report.addresses.size(), 1u);
    EXPECT_EQ(report.chosen, 0u);
    EXPECT_EQ(report.addresses[0].address, "127.0.0.1");
    EXPECT_TRUE(report.addresses[0].agreed);
    ASSERT_TRUE(report.addresses[0].sample);
    EXPECT_EQ(report.addresses[0].sample->offset, seconds(ahead) + milliseconds(5500));
  }
  EXPECT_TRUE(clockSteps_.empty());
  EXPECT_EQ(calls, 0);
  // What failed is reported as such.
  responder_.SetMode(SntpResponder::Mode::kSilent);
  Attempt();
  EXPECT_EQ(report.outcome, AttemptReport::Outcome::kNoAnswer);
  EXPECT_FALSE(report.chosen);
  Attempt("");
  EXPECT_EQ(report.outcome, AttemptReport::Outcome::kNotAsked);
}

// No time before this program was built can be right: such an answer is
// not asked about, and sets nothing.
TEST_F(SyncClockTest, ATimeBeforeTheProgramWasBuiltIsRefused) {
  responder_.SetTransmit(static_cast<std::uint32_t>(kNtp1970 + kEvening - 2 * 86'400), 0x80000000u);
  bool asked = false;
  services_.confirmPausingAutomaticSync = [&asked](const StepQuestion&) { return asked = true; };
  const auto log = Attempt();
  EXPECT_EQ(log.back(), "Error: サーバの時刻 (Wed Dec 28 19:21:34 2005) はこのプログラムが作られた時刻 "
                        "(Thu Dec 29 19:21:34 2005) より前なので、正しい時刻ではありません。時計は変更しません\n");
  EXPECT_FALSE(asked);
  EXPECT_TRUE(clockSteps_.empty());
  // By default, the time of the sources this program was built from, less
  // two days for the clock of the machine that stamped them.
  EXPECT_EQ(SyncSettings().earliestTime,
            platform::ClockReading(seconds(QUORIX_EXPECTED_BUILD_TIME) - std::chrono::hours(48)));
}

// A step long after its measurement (the question, the pause's password)
// is measured anew once the pause has taken effect.
class SyncClockLongQuestionTest : public SyncClockTest {
 protected:
  SyncClockLongQuestionTest() {
    stepOutcome_ = platform::ClockStep::kAutomaticSyncEnabled;
    services_.bootClockNow = [this] { return boot_; };
    services_.stepClockPausingAutomaticSync = [this](const platform::OffsetOncePaused& offset,
                                                     const std::function<bool()>&) {
      whilePausing_();
      const std::optional<platform::ClockOffset> measured = offset();
      if (!measured) {
        return platform::PausedStep{platform::ClockStep::kCancelled, true, true};
      }
      pausedSteps_.push_back(*measured);
      return platform::PausedStep{platform::ClockStep::kStepped, true, true};
    };
  }
  // Answers yes after the time given, the server changed meanwhile as told.
  void WhileAsked(std::function<void()> change, nanoseconds open = seconds(6)) {
    services_.confirmPausingAutomaticSync = [this, change, open](const StepQuestion& question) {
      questions_.push_back(question);
      change();
      boot_ += open;
      return true;
    };
  }
  // The server's transmit time, this long after the evening's.
  void ServerLater(nanoseconds later) {
    const auto whole = std::chrono::floor<seconds>(later + milliseconds(500));
    const auto fraction = (later + milliseconds(500) - whole).count() * (std::int64_t{1} << 32) / 1'000'000'000;
    responder_.SetTransmit(static_cast<std::uint32_t>(kNtp1970 + kEvening + whole.count()),
                           static_cast<std::uint32_t>(fraction));
  }
  platform::BootClock::time_point boot_{};
  std::function<void()> whilePausing_ = [] {};
  std::vector<StepQuestion> questions_;
  std::vector<nanoseconds> pausedSteps_;
};

constexpr const char* kFresh = "測り直した結果: ";

TEST_F(SyncClockLongQuestionTest, AFreshMeasurementThatAgreesIsTheOneStepped) {
  // Each exchange takes 20 ms by this computer's clock.
  int reads = 0;
  services_.readClock = [&reads] { return kComputerClock + (reads++ % 2 == 0 ? milliseconds(0) : milliseconds(20)); };
  WhileAsked([this] {
    // Half a millisecond later by the server: within the measurements' reach.
    responder_.SetTransmit(static_cast<std::uint32_t>(kNtp1970 + kEvening), 0x80000000u + 0x00200000u);
  });
  const auto log = Attempt();
  ASSERT_EQ(log.size(), 5u) << log.back();
  EXPECT_EQ(log[3].rfind(std::string(kFresh) + "時刻のずれ +5.49", 0), 0u) << log[3];
  EXPECT_TRUE(quorix::testing::Synchronised(log[4]));
  ASSERT_EQ(pausedSteps_.size(), 1u);
  EXPECT_NE(pausedSteps_[0], clockSteps_[0]);  // the fresh one
  EXPECT_EQ(responder_.Requests().size(), 2u);
}

// Both measurements are right at their own time: a server drifting 400 ppm
// (or a clock the system slews) is 24 ms further after a minute, beyond
// either measurement's own reach, and within what a minute's drift allows.
TEST_F(SyncClockLongQuestionTest, AMinuteOfDriftBetweenTheTwoStillStepsByTheFreshOne) {
  WhileAsked([this] { ServerLater(milliseconds(24)); }, seconds(60));
  const auto log = Attempt();
  ASSERT_EQ(log.size(), 5u) << log.back();
  EXPECT_EQ(log[3].rfind(std::string(kFresh) + "時刻のずれ +5.524 秒", 0), 0u) << log[3];
  EXPECT_TRUE(quorix::testing::Synchronised(log[4]));
  ASSERT_EQ(pausedSteps_.size(), 1u);
  EXPECT_EQ(std::chrono::round<milliseconds>(pausedSteps_[0]), milliseconds(5524));
}

// Beyond the drift allowed, something set a clock, or the server changed
// its mind: the log names both offsets and the time between, and nothing
// the user was not asked about is set.
TEST_F(SyncClockLongQuestionTest, AClockThatJumpedMeanwhileIsNotSteppedUnasked) {
  for (const nanoseconds jump : {nanoseconds(milliseconds(100)), nanoseconds(seconds(10))}) {
    pausedSteps_.clear();
    responder_.SetTransmit(static_cast<std::uint32_t>(kNtp1970 + kEvening), 0x80000000u);
    WhileAsked([this, jump] { ServerLater(jump); }, seconds(12));
    const auto log = Attempt();
    ASSERT_EQ(log.size(), 7u) << log.back();
    const std::string fresh = SignedSeconds(milliseconds(5500) + jump);
    EXPECT_EQ(log[3].rfind(std::string(kFresh) + "時刻のずれ " + fresh + " 秒", 0), 0u) << log[3];
    EXPECT_EQ(log[4], "測り直したずれ (" + fresh + " 秒) は 12.000 秒前の最初のずれ (+5.500 秒) と、"
                      "その間に時計が進み方の違いでずれうる幅を超えて食い違います。その間に時計が合わせられたようです\n");
    EXPECT_EQ(log[5], "Error: 確かめたずれとは違うずれで時計を合わせることはしないので、時計は変更しません。"
                      "もう一度 補正 を押すと、今のずれで改めて確かめます\n");
    EXPECT_EQ(log[6], "自動時刻同期は有効に戻しました\n");
    EXPECT_TRUE(pausedSteps_.empty());
  }
}

// Asked about 2 hours, answered yes 8 s later, by which time the server
// says 3 years (or 40): the far step asked about is not the one it would
// now make, and nothing is set.
TEST_F(SyncClockLongQuestionTest, AFarStepAskedAboutIsNeverTradedForAnother) {
  stepOutcome_ = platform::ClockStep::kStepped;
  for (const std::int64_t years : {3, 40}) {
    clockSteps_.clear();
    questions_.clear();
    ServerLater(std::chrono::hours(2) - milliseconds(5500));
    WhileAsked([this, years] { ServerLater(std::chrono::hours(24 * 365 * years) - milliseconds(5500)); },
               seconds(8));
    const auto log = Attempt();
    ASSERT_EQ(questions_.size(), 1u);
    EXPECT_EQ(std::chrono::round<std::chrono::hours>(questions_[0].offset), std::chrono::hours(2));
    EXPECT_TRUE(clockSteps_.empty()) << log.back();
    EXPECT_TRUE(pausedSteps_.empty());
    EXPECT_TRUE(log.back().starts_with("Error: 確かめたずれとは違うずれで")) << log.back();
  }
}

// The question answered at once, and the pause's password typed for 8 s,
// during which the system's own synchronisation set the clock right: the
// old offset would now set it wrong, and nothing is set.
TEST_F(SyncClockLongQuestionTest, TheClockSetWhileThePasswordWasTypedIsLeftAsItIs) {
  WhileAsked([] {}, seconds(0));
  whilePausing_ = [this] {
    boot_ += seconds(8);
    ServerLater(milliseconds(-5500));  // the server's view of this clock: right
  };
  const auto log = Attempt();
  ASSERT_EQ(log.size(), 7u) << log.back();
  EXPECT_EQ(log[3].rfind(std::string(kFresh) + "時刻のずれ +0.000 秒", 0), 0u) << log[3];
  EXPECT_EQ(log[4].rfind("測り直したずれ (+0.000 秒) は 8.000 秒前の最初のずれ (+5.500 秒) と", 0), 0u) << log[4];
  EXPECT_EQ(log[5], "測り直すと、時計はすでに正確でした (ずれは 0.5 秒未満)。"
                    "待っている間に時計が合わせられたので、変更しません\n");
  EXPECT_EQ(log[6], "自動時刻同期は有効に戻しました\n");
  EXPECT_TRUE(pausedSteps_.empty());
  EXPECT_EQ(responder_.Requests().size(), 2u);
}

// A fresh answer that bears the first out and still names a time before
// this program was built is refused as the first would be: here the first
// is 5 ms after the floor and the fresh one 10 ms earlier.
TEST_F(SyncClockLongQuestionTest, AFreshAnswerBeforeTheBuildIsNotStepped) {
  settings_.earliestTime = kComputerClock + milliseconds(5495);
  WhileAsked([this] { ServerLater(milliseconds(-10)); }, seconds(12));
  const auto log = Attempt();
  ASSERT_EQ(log.size(), 6u) << log.back();
  EXPECT_EQ(log[3].rfind(std::string(kFresh) + "時刻のずれ +5.490 秒", 0), 0u) << log[3];
  EXPECT_EQ(log[4].rfind("Error: サーバの時刻 (", 0), 0u) << log[4];
  EXPECT_EQ(log[5], "自動時刻同期は有効に戻しました\n");
  EXPECT_TRUE(pausedSteps_.empty());
}

// A suspend while the question is open counts: the boot clock goes on.
TEST_F(SyncClockLongQuestionTest, AQuestionHeldAcrossASleepIsMeasuredAgain) {
  WhileAsked([this] { ServerLater(milliseconds(1)); }, std::chrono::hours(9));
  const auto log = Attempt();
  ASSERT_EQ(log.size(), 5u) << log.back();
  EXPECT_EQ(log[3].rfind(std::string(kFresh), 0), 0u) << log[3];
  EXPECT_EQ(responder_.Requests().size(), 2u);
  // How right the clock is now counts from the fresh measurement, not the
  // nine hours' drift since the first.
  EXPECT_EQ(log[4], kSynchronisedNow);
}

// A question answered within the time a measurement stays fresh steps by
// the first: the clock is then as right as that answer, less what it may
// have drifted in the four seconds (4 ms at the most a clock drifts).
TEST_F(SyncClockLongQuestionTest, AStepByTheFirstMeasurementCountsTheDriftSinceIt) {
  WhileAsked([] {}, seconds(4));
  const auto log = Attempt();
  ASSERT_EQ(log.size(), 4u) << log.back();
  EXPECT_EQ(quorix::testing::SynchronisedWithin(log[3]), 0.010) << log[3];
  EXPECT_NE(log[2].find("(±0.006 秒)"), std::string::npos) << log[2];
  EXPECT_EQ(responder_.Requests().size(), 1u);
}

// The boot clock, which a sleep does not stop, counts by default.
TEST(SyncServicesTest, CountTimeOnTheBootClock) {
  const auto now = platform::BootClock::now().time_since_epoch();
  EXPECT_EQ(SyncServices().bootClockNow().time_since_epoch() / seconds(1), now / seconds(1));
}

// The step is counted from its measurement: one made within remeasureAfter
// of it is made by that measurement alone.
TEST_F(SyncClockLongQuestionTest, OnlyAStepLongerThanTheLimitAfterItsMeasurementIsMeasuredAgain) {
  WhileAsked([] {}, seconds(4));
  ASSERT_TRUE(quorix::testing::Synchronised(Attempt().back()));
  EXPECT_EQ(responder_.Requests().size(), 1u);
  WhileAsked([] {}, seconds(6));
  ASSERT_TRUE(quorix::testing::Synchronised(Attempt().back()));
  EXPECT_EQ(responder_.Requests().size(), 3u);
}

TEST_F(SyncClockLongQuestionTest, NoFreshMeasurementSetsNothing) {
  WhileAsked([this] { responder_.SetMode(SntpResponder::Mode::kSilent); });
  const auto log = Attempt();
  ASSERT_EQ(log.size(), 5u) << log.back();
  EXPECT_EQ(log[3], "Error: 時刻を測り直せなかったため、時計は変更しません\n");
  EXPECT_EQ(log[4], "自動時刻同期は有効に戻しました\n");
  EXPECT_TRUE(pausedSteps_.empty());
}

TEST_F(SyncClockLongQuestionTest, TheQuestionSaysWhetherTheSystemCallsItsClockSynchronised) {
  WhileAsked([] {}, seconds(0));
  for (const bool synchronised : {false, true}) {
    systemSynchronised_ = synchronised;
    Attempt();
    ASSERT_FALSE(questions_.empty());
    EXPECT_EQ(questions_.back().systemSynchronised, synchronised);
  }
  // Answered at once: no second measurement.
  EXPECT_EQ(responder_.Requests().size(), 2u);
}

// A firewall refusing IPv4 while IPv6 has no route: each reason is told,
// with the addresses it stopped, not only the last.
TEST_F(SyncClockTest, SendsThatFailedForDifferentReasonsSayEachWithItsAddresses) {
  sockets_.lookupGives = [](const std::string&) {
    return std::vector<platform::IpAddress>{*platform::PosixSockets().ParseNumericAddress("127.0.0.1"),
                                            *platform::PosixSockets().ParseNumericAddress("::1"),
                                            *platform::PosixSockets().ParseNumericAddress("127.0.0.3")};
  };
  sockets_.failSendTo = [](const platform::Endpoint& to) {
    return to.address.family == platform::IpAddress::Family::kIpv4 ? platform::SendFailure::kNotPermitted
                                                                   : platform::SendFailure::kNoNetwork;
  };
  const auto log = Attempt("mixed.quorix.test");
  const std::string port = std::to_string(settings_.serverPort);
  EXPECT_EQ(log, (std::vector<std::string>{
                     "Error: サーバへの送信失敗\n",
                     "問い合わせ先: 「mixed.quorix.test」 (127.0.0.1, ::1, 127.0.0.3) ポート " + port + "\n",
                     "127.0.0.1, 127.0.0.3 への送信:\n",
                     "原因: このパソコンのファイアウォールが送信を許していません\n",
                     "::1 への送信:\n",
                     "原因: サーバのネットワークへの経路がありません。"
                     "このパソコンがネットワークにつながっているか確かめてください\n"}));
  // Where they all failed alike, the one reason alone.
  sockets_.failSendTo = nullptr;
  sockets_.failSend = platform::SendFailure::kHostUnreachable;
  EXPECT_EQ(Attempt("mixed.quorix.test").back(), "原因: サーバに届きません (ホストに到達できません)\n");
}

// The clock may drift from the moment the chosen answer arrived, not from
// the end of the exchange: here the answer comes at once and the exchange
// waits 2 s more for a second address that never answers.
TEST_F(SyncClockTest, TheDriftAfterAStepIsCountedFromTheAnswersArrival) {
  sockets_.lookupGives = [](const std::string&) {
    return std::vector<platform::IpAddress>{*platform::PosixSockets().ParseNumericAddress("127.0.0.1"),
                                            *platform::PosixSockets().ParseNumericAddress("127.0.0.3")};
  };
  settings_.replyTimeLimit = std::chrono::milliseconds(2000);
  const auto log = Attempt("two.quorix.test");
  ASSERT_EQ(log.size(), 5u) << log.back();
  const std::size_t bound = log[2].find("(±");
  ASSERT_NE(bound, std::string::npos) << log[2];
  const double measured = std::stod(log[2].substr(bound + 3));
  // 2 ms at 1000 ppm, and the rounding up of both figures.
  EXPECT_GE(quorix::testing::SynchronisedWithin(log.back()).value_or(0), measured + 0.002 - 1e-9) << log.back();
}

// An offset that rounds to zero has no sign to show but +.
TEST(SignedSecondsTest, ToTheMillisecondWithTheSignOfWhatIsShown) {
  EXPECT_EQ(SignedSeconds(std::chrono::microseconds(-400)), "+0.000");
  EXPECT_EQ(SignedSeconds(std::chrono::microseconds(-600)), "-0.001");
  EXPECT_EQ(SignedSeconds(std::chrono::milliseconds(-1262303999996)), "-1262303999.996");
  EXPECT_EQ(SignedSeconds(std::chrono::milliseconds(5500)), "+5.500");
}

// The precision is the least step two readings show, not the largest (a
// reading the scheduler held up would make every interval wider).
TEST(PrecisionTest, IsTheLeastStepBetweenReadings) {
  const std::chrono::nanoseconds steps[] = {std::chrono::nanoseconds(900), std::chrono::nanoseconds(0),
                                            std::chrono::nanoseconds(40), std::chrono::microseconds(700)};
  int reads = 0;
  platform::ClockReading now{};
  EXPECT_EQ(platform::PrecisionOf([&] { return now += steps[reads++ % 4]; }), std::chrono::nanoseconds(40));
  EXPECT_LE(platform::RealtimeClockPrecision(), std::chrono::milliseconds(1));
}

// The kernel's errno for a send, in the terms a user can act on.
TEST(SendFailureTest, EachErrnoIsToldAsWhatTheUserCanActOn) {
  struct Case {
    int error;
    platform::SendFailure failure;
  };
  for (const Case& c : {Case{ENETUNREACH, platform::SendFailure::kNoNetwork},
                        Case{EHOSTUNREACH, platform::SendFailure::kHostUnreachable},
                        Case{EPERM, platform::SendFailure::kNotPermitted},
                        Case{EACCES, platform::SendFailure::kUnusableAddress},
                        Case{EADDRNOTAVAIL, platform::SendFailure::kUnusableAddress},
                        Case{EAFNOSUPPORT, platform::SendFailure::kUnusableAddress},
                        Case{EINVAL, platform::SendFailure::kUnusableAddress},
                        Case{EIO, platform::SendFailure::kOther}, Case{ENOBUFS, platform::SendFailure::kOther}}) {
    EXPECT_EQ(platform::SendFailureOf(c.error), c.failure) << c.error;
  }
}

// Names pasted at once show joined by spaces: the field is said to hold
// several, not a code point of a line end, and none of them is asked.
TEST_F(SyncClockTest, SeveralPastedNamesAreSaidAsSuchAndNoneIsAsked) {
  struct Case {
    const char* entry;
    const char* lines;
  };
  for (const Case& c : {Case{"a.example\nb.example", "2"}, Case{"a.example\r\n\r\nb.example\r\nc.example\n", "3"}}) {
    EXPECT_EQ(Attempt(c.entry),
              (std::vector<std::string>{"名前の解決に失敗\n",
                                        std::string("原因: 入力欄に ") + c.lines +
                                            " 行のサーバ名が入っています。問い合わせるサーバを 1 つだけ入れてください "
                                            "(追加 なら 1 行ずつ一覧に加えます)\n"}));
  }
  EXPECT_TRUE(sockets_.lookupLimits.empty());
  // One name with a line end after it is that name.
  EXPECT_TRUE(quorix::testing::Synchronised(Attempt("127.0.0.1\n").back()));
}

// A port typed after the name would be looked up as part of it: the entry
// is refused before anything is asked, saying which port is always asked
// and what to type instead. An IPv6 address is no host with a port.
TEST_F(SyncClockTest, AnEntryWithAPortIsRefusedSayingHowToEnterTheNameAlone) {
  const std::string always = "原因: このプログラムはいつもポート " + std::to_string(settings_.serverPort) +
                             " (UDP) に問い合わせるため、ポート番号は付けられません。";
  struct Case {
    const char* entry;
    const char* host;
  };
  // A port with no name before it is no name at all.
  EXPECT_EQ(Attempt(":123"), (std::vector<std::string>{"名前の解決に失敗\n", "原因: サーバ名が入力されていません\n"}));
  for (const Case& c : {Case{"127.0.0.1:123", "「127.0.0.1」"}, Case{"[::1]:123", "「::1」"},
                        Case{"time.example:123", "「time.example」"},
                        Case{"ｔｉｍｅ．ｅｘａｍｐｌｅ：１２３", "「time.example」"}}) {
    EXPECT_EQ(Attempt(c.entry), (std::vector<std::string>{"名前の解決に失敗\n",
                                                          always + c.host + " とだけ入力してください\n"}))
        << c.entry;
  }
  EXPECT_TRUE(sockets_.lookupLimits.empty());
  EXPECT_TRUE(responder_.Requests().empty());
  // Colons that are no port separator pass on to the lookup.
  for (const char* entry : {"::1", "[::1]", "2001:db8::123", "time.example:abc"}) {
    EXPECT_NE(Attempt(entry).at(1).rfind(always, 0), 0u) << entry;
  }
}

TEST_F(SyncClockTest, NothingIsHandedOverOnceTheUserAskedToClose) {
  services_.cancelled = [] { return true; };
  const auto log = Attempt();
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[3], "補正を取りやめました (ウィンドウが閉じられました)\n");
  EXPECT_TRUE(clockSteps_.empty());
}

TEST_F(SyncClockTest, TheLookupGetsItsOwnLimit) {
  settings_.lookupTimeLimit = milliseconds(1234);
  ASSERT_EQ(Attempt().size(), 4u);
  ASSERT_FALSE(sockets_.lookupLimits.empty());
  EXPECT_EQ(sockets_.lookupLimits[0], milliseconds(1234));
}

TEST_F(SyncClockTest, TakenLocalPortIsLoggedFirstAndTheAttemptCompletes) {
  testing::PortHolder holder;
  settings_.localPort = holder.port();
  const auto log = Attempt();
  ASSERT_EQ(log.size(), 5u);
  EXPECT_EQ(log[0], "受信ポート番号の指定に失敗\n");
  EXPECT_TRUE(quorix::testing::Synchronised(log[4]));
}

TEST_F(SyncClockTest, DatagramsThatAreNotTheAnswerArePassedOverAndTheAnswerStillSetsTheClock) {
  responder_.SetMode(SntpResponder::Mode::kForgeriesFirst);
  const auto log = Attempt();
  ASSERT_EQ(log.size(), 4u) << log.front();
  EXPECT_TRUE(quorix::testing::Synchronised(log[3]));
  EXPECT_EQ(clockSteps_.size(), 1u);
}

struct FailureCase {
  const char* name;
  std::function<void(SyncClockTest&, SntpResponder&, ScriptedSockets&, std::string&)> arrange;
  const char* message;
  // How the line after it begins: what was asked, where no reply came, or
  // why a reply carried no time.
  const char* asked = nullptr;
  // What came instead of the answer, after a wait that ended without one.
  const char* instead = nullptr;
};

constexpr const char* kAskedLoopback = "問い合わせ先: 「127.0.0.1」 ポート ";
constexpr const char* kOnlyOtherAnswers = "原因: この要求への応答ではないデータグラムだけが届きました\n";
constexpr const char* kNoTimeInReply = "原因: 応答にこのパソコンで使える時刻が入っていません\n";
constexpr const char* kNotSynchronised = "原因: サーバ自身の時計が同期していません\n";
constexpr const char* kUnusableAddress =
    "原因: このパソコンからは送れないアドレスです (このパソコンにないアドレスファミリーか、ブロードキャスト)\n";

void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }

class SyncClockFailureTest : public SyncClockTest,
                             public ::testing::WithParamInterface<FailureCase> {};

TEST_P(SyncClockFailureTest, EndsWithItsMessageLeavingClockAndDescriptorsAlone) {
  std::string entry = "127.0.0.1";
  GetParam().arrange(*this, responder_, sockets_, entry);
  const int descriptorsBefore = testing::CountOpenDescriptors();
  const auto log = Attempt(entry);
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log[0], GetParam().message);
  if (GetParam().asked == nullptr) {
    EXPECT_EQ(log.size(), 1u) << log.back();
  } else {
    ASSERT_EQ(log.size(), GetParam().instead == nullptr ? 2u : 3u);
    EXPECT_EQ(log[1].rfind(GetParam().asked, 0), 0u) << log[1];
    if (GetParam().instead != nullptr) {
      // Whole, or as far as the port, which is the test's own.
      EXPECT_EQ(log[2].rfind(GetParam().instead, 0), 0u) << log[2];
    }
  }
  EXPECT_TRUE(clockSteps_.empty());
  EXPECT_EQ(testing::CountOpenDescriptors(), descriptorsBefore);
  EXPECT_GE(sockets_.cleanups, 1);
}

using Responder = SntpResponder::Mode;

INSTANTIATE_TEST_SUITE_P(
    Outcomes, SyncClockFailureTest,
    ::testing::Values(
        // Nothing came back at all, where the name was found: most often a
        // network that lets no NTP through, and the line says what to try.
        FailureCase{"Timeout", [](auto&, auto& r, auto&, auto&) { r.SetMode(Responder::kSilent); },
                    "Error: タイムアウトしました\n", kAskedLoopback,
                    "原因: どのアドレスからも応答がありません。このネットワークが NTP (UDP ポート "},
        // What is not this request's answer is passed over; the wait goes
        // on to its limit, and then says what came.
        FailureCase{"ShortReply",
                    [](auto&, auto& r, auto&, auto&) { r.SetMode(Responder::kAnswerShort); },
                    "Error: タイムアウトしました\n", kAskedLoopback, kOnlyOtherAnswers},
        FailureCase{"WrongSenderPort",
                    [](auto&, auto& r, auto&, auto&) { r.SetMode(Responder::kAnswerFromOtherPort); },
                    "Error: タイムアウトしました\n", kAskedLoopback,
                    "原因: 問い合わせ先ではないアドレスからの応答だけが届きました\n"},
        FailureCase{"ZeroTransmitTimestamp",
                    [](auto&, auto& r, auto&, auto&) { r.SetTransmit(0, 0); },
                    "Error: 時刻の取得を失敗\n", kNoTimeInReply},
        FailureCase{"RefusalCarryingATime",
                    [](auto&, auto& r, auto&, auto&) {
                      r.SetReplyEdit([](auto& reply) {
                        reply[0] = 0xE4;  // leap 3, mode 4
                        reply[1] = 0;     // Kiss-o'-Death
                        reply[12] = 'R', reply[13] = 'A', reply[14] = 'T', reply[15] = 'E';
                      });
                    },
                    "Error: 時刻の取得を失敗\n",
                    "原因: 問い合わせが多すぎるとサーバに断られました (Kiss-o'-Death RATE)。"
                    "しばらく待ってから補正してください\n"},
        FailureCase{"RefusedWithDeny",
                    [](auto&, auto& r, auto&, auto&) {
                      r.SetReplyEdit([](auto& reply) {
                        reply[1] = 0;
                        reply[12] = 'D', reply[13] = 'E', reply[14] = 'N', reply[15] = 'Y';
                      });
                    },
                    "Error: 時刻の取得を失敗\n",
                    "原因: このサーバはこのパソコンからの問い合わせを断っています (Kiss-o'-Death DENY)。"
                    "別のサーバを選んでください\n"},
        FailureCase{"RefusedWithRstr",
                    [](auto&, auto& r, auto&, auto&) {
                      r.SetReplyEdit([](auto& reply) {
                        reply[1] = 0;
                        reply[12] = 'R', reply[13] = 'S', reply[14] = 'T', reply[15] = 'R';
                      });
                    },
                    "Error: 時刻の取得を失敗\n",
                    "原因: このサーバはこのパソコンからの問い合わせを断っています (Kiss-o'-Death RSTR)。"
                    "別のサーバを選んでください\n"},
        // Not synchronised by its leap indicator, whatever its kiss code.
        FailureCase{"UnsynchronisedWithAnotherKissCode",
                    [](auto&, auto& r, auto&, auto&) {
                      r.SetReplyEdit([](auto& reply) {
                        reply[0] = 0xE4;
                        reply[1] = 0;
                        reply[12] = 'A', reply[13] = 'C', reply[14] = 'S', reply[15] = 'T';
                      });
                    },
                    "Error: 時刻の取得を失敗\n", kNotSynchronised},
        // A server not synchronised yet says so with a kiss code.
        FailureCase{"NotSynchronisedYet",
                    [](auto&, auto& r, auto&, auto&) {
                      r.SetReplyEdit([](auto& reply) {
                        reply[1] = 0;
                        reply[12] = 'I', reply[13] = 'N', reply[14] = 'I', reply[15] = 'T';
                      });
                    },
                    "Error: 時刻の取得を失敗\n", kNotSynchronised},
        // A kiss code goes into the log only as printable letters.
        FailureCase{"RefusedWithAnUnprintableCode",
                    [](auto&, auto& r, auto&, auto&) {
                      r.SetReplyEdit([](auto& reply) {
                        reply[1] = 0;
                        reply[12] = 'X', reply[13] = '\n', reply[14] = 0, reply[15] = 0xE3;
                      });
                    },
                    "Error: 時刻の取得を失敗\n", "原因: サーバが時刻を返さずに断りました (Kiss-o'-Death X?" "?" "?)\n"},
        // An answer whose own figures say not to believe it is no answer
        // where it is the only one: nothing is set, and the line says why.
        FailureCase{"TheOnlyAnswerStatesSixteenSeconds",
                    [](auto&, auto& r, auto&, auto&) {
                      r.SetReplyEdit([](auto& reply) { testing::StateRootDispersion(reply, 16 * 65'536); });
                    },
                    "Error: 時刻の取得を失敗\n",
                    "時刻の誤差 (往復の半分とサーバ自身が示す誤差) が 1.5 秒を超えるアドレス "
                    "(時計を合わせられるほど時刻を知らないサーバです。使いません): 127.0.0.1 (誤差 16.00"},
        FailureCase{"TheOnlyAnswersStampsContradictTheExchange",
                    [](auto&, auto& r, auto&, auto&) {
                      r.SetReplyEdit([](auto& reply) {
                        testing::AddToTimestamp(reply, 32, -(std::int64_t{1} << 30));
                        testing::AddToTimestamp(reply, 40, std::int64_t{1} << 30);
                      });
                    },
                    "Error: 時刻の取得を失敗\n",
                    "時刻印が往復の時間と矛盾するアドレス (正しく動いていないサーバです。使いません): 127.0.0.1 (往復 -0.5"},
        FailureCase{"ClientModePacket",
                    [](auto&, auto& r, auto&, auto&) {
                      r.SetReplyEdit([](auto& reply) { reply[0] = 0x1B; });
                    },
                    "Error: 時刻の取得を失敗\n", kNoTimeInReply},
        FailureCase{"UnsynchronisedStratum",
                    [](auto&, auto& r, auto&, auto&) {
                      r.SetReplyEdit([](auto& reply) { reply[1] = 16; });
                    },
                    "Error: 時刻の取得を失敗\n", kNotSynchronised},
        FailureCase{"LeapIndicatorUnsynchronised",
                    [](auto&, auto& r, auto&, auto&) {
                      r.SetReplyEdit([](auto& reply) { reply[0] = 0xE4; });
                    },
                    "Error: 時刻の取得を失敗\n", kNotSynchronised},
        FailureCase{"AnswerToAnotherRequest",
                    [](auto&, auto& r, auto&, auto&) {
                      r.SetReplyEdit([](auto& reply) { reply[31] ^= 0x01; });
                    },
                    "Error: タイムアウトしました\n", kAskedLoopback, kOnlyOtherAnswers},
        FailureCase{"ServerTimeBefore1970Locally",
                    [](auto&, auto& r, auto&, auto&) { r.SetTransmit(kNtp1970 - 32401, 0); },
                    "Error: 時刻の取得を失敗\n", kNoTimeInReply},
        FailureCase{"UnknownHost",
                    [](auto&, auto&, auto& s, auto& entry) {
                      entry = "no-such-server";
                      s.lookupFails = [](const std::string& host) {
                        return host == "no-such-server";
                      };
                    },
                    "名前の解決に失敗\n", "原因: 「no-such-server」 という名前は見つかりません\n"},
        FailureCase{"NameServerSilent",
                    [](auto&, auto&, auto& s, auto& entry) {
                      entry = "slow.example";
                      s.lookupFails = [](const std::string&) { return true; };
                      s.lookupFailure = platform::LookupOutcome::kNoAnswer;
                    },
                    "名前の解決に失敗\n",
                    "原因: 「slow.example」 を問い合わせたネームサーバが 3 秒以内に応答しませんでした\n"},
        FailureCase{"ControlCharacterPasted",
                    [](auto&, auto&, auto&, auto& entry) { entry = "127.0.0\x07.1"; },
                    "名前の解決に失敗\n", "原因: サーバ名に制御文字 (U+0007) が含まれています\n"},
        // A line break splits it into two names, as the user sees them.
        FailureCase{"LineBreakInside",
                    [](auto&, auto&, auto&, auto& entry) { entry = "127.0.0\n.1"; },
                    "名前の解決に失敗\n",
                    "原因: 入力欄に 2 行のサーバ名が入っています。問い合わせるサーバを 1 つだけ入れてください "
                    "(追加 なら 1 行ずつ一覧に加えます)\n"},
        FailureCase{"EmptyEntry", [](auto&, auto&, auto&, auto& entry) { entry.clear(); },
                    "名前の解決に失敗\n", "原因: サーバ名が入力されていません\n"},
        FailureCase{"EntryLongerThanTheHostText",
                    [](auto&, auto&, auto& s, auto& entry) {
                      // The first 255 characters would resolve; the whole never must.
                      entry = std::string(255, 'a') + "b";
                      s.lookupFails = [](const std::string& host) { return host.size() > 255; };
                    },
                    "名前の解決に失敗\n", "原因: 「aaaa"},
        FailureCase{"EntryWithATerminatorInside",
                    [](auto&, auto&, auto&, auto& entry) { entry = std::string("127.0.0.1\0x", 11); },
                    "名前の解決に失敗\n", "原因: サーバ名に制御文字 (U+0000) が含まれています\n"},
        FailureCase{"SecondLookupFails",
                    [](auto&, auto&, auto& s, auto& entry) {
                      entry = "255.255.255.255";
                      int calls = 0;
                      s.lookupFails = [calls](const std::string&) mutable { return ++calls > 1; };
                    },
                    "Error: ホストアドレス取得失敗\r\n", "問い合わせ先: 「255.255.255.255」 ポート "},
        // The kernel refuses a broadcast from a socket not made for one.
        FailureCase{"AllOnesDestinationCannotBeSentTo",
                    [](auto&, auto&, auto&, auto& entry) { entry = "255.255.255.255"; },
                    "Error: サーバへの送信失敗\n", "問い合わせ先: 「255.255.255.255」 ポート ", kUnusableAddress},
        // Offline, the most common reason a click fails, is told as such.
        FailureCase{"SendWithNoRoute",
                    [](auto&, auto&, auto& s, auto&) { s.failSend = platform::SendFailure::kNoNetwork; },
                    "Error: サーバへの送信失敗\n", kAskedLoopback,
                    "原因: サーバのネットワークへの経路がありません。"
                    "このパソコンがネットワークにつながっているか確かめてください\n"},
        FailureCase{"SendToAnUnreachableHost",
                    [](auto&, auto&, auto& s, auto&) { s.failSend = platform::SendFailure::kHostUnreachable; },
                    "Error: サーバへの送信失敗\n", kAskedLoopback,
                    "原因: サーバに届きません (ホストに到達できません)\n"},
        FailureCase{"SendRefusedByAFirewall",
                    [](auto&, auto&, auto& s, auto&) { s.failSend = platform::SendFailure::kNotPermitted; },
                    "Error: サーバへの送信失敗\n", kAskedLoopback,
                    "原因: このパソコンのファイアウォールが送信を許していません\n"},
        FailureCase{"SendFailsOtherwise",
                    [](auto&, auto&, auto& s, auto&) { s.failSend = platform::SendFailure::kOther; },
                    "Error: サーバへの送信失敗\n", kAskedLoopback, "原因: システムが送信を断りました\n"},
        FailureCase{"WaitFails",
                    [](auto&, auto&, auto& s, auto&) {
                      s.waitResult = platform::WaitResult::kFailed;
                    },
                    "Error: サーバからの受信失敗\n", kAskedLoopback},
        FailureCase{"SocketFails", [](auto&, auto&, auto& s, auto&) { s.failSocket = true; },
                    "Error: Socket作成失敗\n"},
        FailureCase{"StartupFails", [](auto&, auto&, auto& s, auto&) { s.failStartup = true; },
                    "Error: WinSockの初期化失敗\n"},
        FailureCase{"ExitRegistrationFails",
                    [](auto&, auto&, auto& s, auto&) {
                      s.failRegister = true;
                      s.failStartup = true;  // the registration is checked first
                    },
                    "Error: atexit(WSACleanup)失敗\n"}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

TEST(SyncClockSharedLayerTest, AnAttemptEndingNeverClosesTheSocketOfAnotherStillWaiting) {
  testing::ScopedTimeZone zone("JST-9");
  platform::PosixSockets layer;
  SntpResponder slow;
  slow.SetClockAhead(seconds(60), milliseconds(150));  // answers after 300 ms
  SntpResponder silent;
  silent.SetMode(SntpResponder::Mode::kSilent);
  const auto services = [&layer] {
    SyncServices services;
    services.sockets = &layer;
    services.stepClock = [](platform::ClockOffset) { return platform::ClockStep::kStepped; };
    return services;
  };
  const auto settings = [](std::uint16_t port, milliseconds limit) {
    SyncSettings settings;
    settings.serverPort = port;
    settings.localPort = 0;
    settings.replyTimeLimit = limit;
    return settings;
  };
  std::vector<std::string> waitingLog;
  std::thread waiting([&] {
    SyncClock("127.0.0.1", [&](const std::string& line) { waitingLog.push_back(line); }, services(),
              settings(slow.port(), milliseconds(3000)));
  });
  // This one gives up while the other still waits for its reply.
  std::vector<std::string> endingLog;
  SyncClock("127.0.0.1", [&](const std::string& line) { endingLog.push_back(line); }, services(),
            settings(silent.port(), milliseconds(100)));
  waiting.join();
  ASSERT_EQ(endingLog.size(), 3u);
  EXPECT_EQ(endingLog[0], "Error: タイムアウトしました\n");
  EXPECT_EQ(endingLog[1], "問い合わせ先: 「127.0.0.1」 ポート " + std::to_string(silent.port()) + "\n");
  ASSERT_EQ(waitingLog.size(), 4u) << waitingLog.front();
  EXPECT_TRUE(quorix::testing::Synchronised(waitingLog[3]));
}

TEST_F(SyncClockTest, AThousandAttemptsInOneRunAllSucceedAndLeakNoDescriptor) {
  const int descriptorsBefore = testing::CountOpenDescriptors();
  for (int attempt = 1; attempt <= 1000; ++attempt) {
    const auto log = Attempt();
    ASSERT_EQ(log.size(), 4u) << "attempt " << attempt << ": " << log.front();
    ASSERT_TRUE(quorix::testing::Synchronised(log[3])) << "attempt " << attempt;
  }
  EXPECT_EQ(clockSteps_.size(), 1000u);
  EXPECT_EQ(testing::CountOpenDescriptors(), descriptorsBefore);
}

}  // namespace
}  // namespace quorix::sync
