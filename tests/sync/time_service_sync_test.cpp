// The real clock setter, run by a process without the right to set the
// clock, against the system's time service as python3-dbusmock serves it on
// a private bus (tools/with-private-system-bus). CTest runs each suite on a bus
// of its own.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/time_service.h"
#include "sync/sync_clock.h"
#include "sync/time_conversion.h"
#include "tests/support/capabilities.h"
#include "tests/support/any_year.h"
#include "tests/support/sntp_responder.h"
#include "tests/support/synchronised.h"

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
    // The pauses' markers go to a state folder of this test's own.
    char folder[] = "/tmp/quorix-state-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    stateFolder_ = folder;
    ::setenv("XDG_STATE_HOME", folder, 1);

    responder_.SetTransmit(static_cast<std::uint32_t>(kServerTime + kSecondsFrom1900To1970),
                           kHalfSecond);
    settings_.serverPort = responder_.port();
    testing::AllowAnyYear(settings_);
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

  void TearDown() override { std::filesystem::remove_all(stateFolder_); }

  // The pause markers left in the state folder.
  static int PauseMarkers() {
    int markers = 0;
    if (std::filesystem::exists(platform::PauseMarkerFolder())) {
      for (const auto& entry : std::filesystem::directory_iterator(platform::PauseMarkerFolder())) {
        markers += entry.path().filename().string().starts_with("automatic-sync-paused-") ? 1 : 0;
      }
    }
    return markers;
  }

  testing::SntpResponder responder_;
  SyncSettings settings_;
  std::string stateFolder_;
};

TEST_F(TimeServiceTest, StepsTheClockByTheOffsetWithTheRoundTripTakenOut) {
  // An hour ahead, 100 ms each way: the transmit time alone is 100 ms short.
  responder_.SetClockAhead(std::chrono::hours(1), std::chrono::milliseconds(100));
  const auto log = Attempt();
  ASSERT_EQ(log.size(), 4u) << log.front();
  EXPECT_TRUE(quorix::testing::Synchronised(log[3]));

  const auto calls = SetTimeCalls();
  ASSERT_EQ(calls.size(), 1u);
  std::istringstream fields(calls[0]);
  std::int64_t microseconds = 0;
  std::string relative;
  std::string interactive;
  fields >> microseconds >> relative >> interactive;
  EXPECT_EQ(relative, "True");
  EXPECT_EQ(interactive, "True");
  EXPECT_NEAR(static_cast<double>(microseconds), 3600e6, 1000.0);
}

// Replaces one of the stand-in's methods with Python code of dbusmock's.
void MakeMethodRun(const char* method, const char* signature, const char* code) {
  sd_bus* bus = nullptr;
  ASSERT_GE(sd_bus_open_system(&bus), 0);
  sd_bus_error error = SD_BUS_ERROR_NULL;
  const int added = sd_bus_call_method(bus, "org.freedesktop.timedate1", "/org/freedesktop/timedate1",
                                       "org.freedesktop.DBus.Mock", "AddMethod", &error, nullptr,
                                       "sssss", "org.freedesktop.timedate1", method, signature, "", code);
  sd_bus_error_free(&error);
  sd_bus_flush_close_unref(bus);
  ASSERT_GE(added, 0);
}

void MakeSetTimeRun(const char* code) { MakeMethodRun("SetTime", "xbb", code); }
void MakeSetNtpRun(const char* code) { MakeMethodRun("SetNTP", "bb", code); }

std::string Raising(const char* name, const char* message = "refused") {
  return std::string("raise dbus.exceptions.DBusException('") + message + "', name='" + name + "')";
}

TEST_F(TimeServiceTest, RefusalsAreToldApartByTheirErrorNames) {
  struct Refusal {
    const char* name;
    const char* message;  // as systemd-timedated 252 words it
    platform::ClockStep expected;
  };
  for (const Refusal& refusal :
       {Refusal{"org.freedesktop.timedate1.AutomaticTimeSyncEnabled",
                "Previous request is not finished, refusing.", platform::ClockStep::kAutomaticSyncEnabled},
        Refusal{"org.freedesktop.DBus.Error.AccessDenied", "Permission denied",
                platform::ClockStep::kNotAuthorised},
        Refusal{"org.freedesktop.DBus.Error.InteractiveAuthorizationRequired",
                "Interactive authentication required.", platform::ClockStep::kNotAuthorised},
        // The same name where the service itself may not set the clock.
        Refusal{"org.freedesktop.DBus.Error.AccessDenied",
                "Failed to set local time: Operation not permitted",
                platform::ClockStep::kServiceNotPermitted},
        Refusal{"org.freedesktop.DBus.Error.Failed", "refused", platform::ClockStep::kFailed}}) {
    MakeSetTimeRun(Raising(refusal.name, refusal.message).c_str());
    EXPECT_EQ(platform::StepClockThroughTimeService(std::chrono::milliseconds(1)), refusal.expected)
        << refusal.name << ": " << refusal.message;
  }
  // The whole attempt says why.
  MakeSetTimeRun(Raising("org.freedesktop.DBus.Error.AccessDenied").c_str());
  const auto log = Attempt();
  ASSERT_EQ(log.size(), 5u) << log.front();
  EXPECT_EQ(log[3], "\nError: 時刻の設定に失敗\n");
  EXPECT_EQ(log[4], "原因: 認証が取り消されたか、時刻を変更する権限がありません\n");
}

// The service as systemd-timedated 252 behaves under systemd: SetNTP
// answers after a daemon reload (0.3 s) and before its NTP unit has started
// or stopped (the property turns 30 ms later, 300 ms for a stop here);
// until then SetTime is refused as "Previous request is not finished",
// under the same name as while the property is true. SetNTP leaves
// NTPSynchronized alone: that is the kernel's state.
void BehaveAsTheRealService(const char* setTimeCode = "") {
  MakeSetNtpRun(
      "from gi.repository import GLib\n"
      "import time\n"
      "time.sleep(0.3)\n"
      "self.unitJobs = getattr(self, 'unitJobs', 0) + 1\n"
      "def finished(s=self, on=args[0], job=self.unitJobs):\n"
      "    if job == s.unitJobs:\n"
      "        s.Set('org.freedesktop.timedate1', 'NTP', on)\n"
      "        s.unitJobs = 0\n"
      "    return False\n"
      "GLib.timeout_add(30 if args[0] else 300, finished)\n");
  MakeSetTimeRun((std::string("if getattr(self, 'unitJobs', 0):\n"
                              "    raise dbus.exceptions.DBusException('Previous request is not finished, "
                              "refusing.', name='org.freedesktop.timedate1.AutomaticTimeSyncEnabled')\n"
                              "if self.Get('org.freedesktop.timedate1', 'NTP'):\n"
                              "    raise dbus.exceptions.DBusException('Automatic time synchronization is "
                              "enabled', name='org.freedesktop.timedate1.AutomaticTimeSyncEnabled')\n") +
                  setTimeCode)
                     .c_str());
}

bool AutomaticSyncReadsOn() {
  sd_bus* bus = nullptr;
  if (sd_bus_open_system(&bus) < 0) {
    ADD_FAILURE() << "no bus";
    return false;
  }
  int on = 0;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  EXPECT_GE(sd_bus_get_property_trivial(bus, "org.freedesktop.timedate1", "/org/freedesktop/timedate1",
                                        "org.freedesktop.timedate1", "NTP", &error, 'b', &on),
            0);
  sd_bus_error_free(&error);
  sd_bus_flush_close_unref(bus);
  return on != 0;
}

// The service's NTP property once its unit job has had its time: it turns
// some 30 ms after SetNTP answers, as the real service's does.
bool AutomaticSyncIsOn() {
  for (int tries = 0; tries < 20 && !AutomaticSyncReadsOn(); ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return AutomaticSyncReadsOn();
}

// The service's methods as they were called, refused or not, in order:
// "SetTime", "SetNTP False", "SetTime", "SetNTP True".
std::vector<std::string> ServiceCalls() {
  std::vector<std::string> calls;
  std::ifstream log(std::getenv("QUORIX_TIMEDATE_LOG"));
  std::string line;
  while (std::getline(log, line)) {
    std::istringstream words(line);
    std::string time;
    std::string method;
    std::string first;
    words >> time >> method >> first;
    // dbusmock adds a line of its own when the method raises.
    if (first == "raised:") {
      continue;
    }
    if (method == "SetNTP") {
      calls.push_back(method + " " + first);
    } else if (method == "SetTime") {
      calls.push_back(method);
    }
  }
  return calls;
}

// As the user's own `timedatectl set-ntp false` would.
void TurnAutomaticSyncOff() {
  sd_bus* bus = nullptr;
  ASSERT_GE(sd_bus_open_system(&bus), 0);
  EXPECT_GE(sd_bus_call_method(bus, "org.freedesktop.timedate1", "/org/freedesktop/timedate1",
                               "org.freedesktop.timedate1", "SetNTP", nullptr, nullptr, "bb", 0, 0),
            0);
  sd_bus_flush_close_unref(bus);
}

const platform::OffsetOncePaused SixtySeconds = [] { return std::optional<platform::ClockOffset>(std::chrono::seconds(60)); };

class PausingTest : public TimeServiceTest {
 protected:
  // A server an hour ahead, with the user's consent given or not.
  std::vector<std::string> AttemptAnswering(bool yes) {
    responder_.SetClockAhead(std::chrono::hours(1), std::chrono::milliseconds(0));
    SyncServices services;
    services.confirmPausingAutomaticSync = [this, yes](const StepQuestion& question) {
      questions_.push_back(question);
      return yes;
    };
    std::vector<std::string> log;
    SyncClock("127.0.0.1", [&log](const std::string& message) { log.push_back(message); }, services,
              settings_);
    return log;
  }
  std::vector<StepQuestion> questions_;
};

TEST_F(PausingTest, ASmallOffsetIsLeftToTheSystemWithoutAnError) {
  BehaveAsTheRealService();
  responder_.SetClockAhead(std::chrono::milliseconds(120), std::chrono::milliseconds(0));
  const auto log = Attempt();
  ASSERT_EQ(log.size(), 4u) << log.back();
  EXPECT_EQ(log[3], "時計は正確です (ずれは 0.5 秒未満)。このまま自動時刻同期が時計を合わせ続けます\n");
  // The one step the service refused.
  EXPECT_EQ(ServiceCalls(), std::vector<std::string>{"SetTime"});
  EXPECT_TRUE(AutomaticSyncIsOn());
}

TEST_F(PausingTest, YesPausesStepsAndResumesInThatOrder) {
  BehaveAsTheRealService();
  const auto log = AttemptAnswering(true);
  ASSERT_EQ(log.size(), 4u) << log.back();
  EXPECT_TRUE(quorix::testing::Synchronised(log[3]));
  ASSERT_EQ(questions_.size(), 1u);
  EXPECT_NEAR(std::chrono::duration<double>(questions_[0].offset).count(), 3600.0, 0.01);
  EXPECT_EQ(ServiceCalls(),
            (std::vector<std::string>{"SetTime", "SetNTP False", "SetTime", "SetNTP True"}));
  EXPECT_TRUE(AutomaticSyncIsOn());
  // The step that went through: relative, by the hour.
  const auto steps = SetTimeCalls();
  ASSERT_EQ(steps.size(), 2u);
  EXPECT_NEAR(static_cast<double>(std::stoll(steps[1])), 3600e6, 1000.0);
  // On again: nothing is left for the next start to mend.
  EXPECT_EQ(PauseMarkers(), 0);
  // A second click at once, while the service still starts its NTP unit
  // and refuses any step: asked again, and stepped again.
  const auto again = AttemptAnswering(true);
  ASSERT_EQ(again.size(), 4u) << again.back();
  EXPECT_TRUE(quorix::testing::Synchronised(again[3]));
  EXPECT_EQ(questions_.size(), 2u);
  // Its step retried through the refusals, and taken once: by the hour.
  const auto later = SetTimeCalls();
  ASSERT_GE(later.size(), 4u);
  EXPECT_NEAR(static_cast<double>(std::stoll(later.back())), 3600e6, 1000.0);
  EXPECT_TRUE(AutomaticSyncIsOn());
}

// The pause's password takes its time (here 1.5 s, past a limit of 1 s),
// and meanwhile the system's own synchronisation set the clock right: the
// step is measured again once the pause took effect, and the old offset
// is never handed to the service.
TEST_F(PausingTest, AClockSetWhileThePauseWasAskedIsNotSteppedByTheOldOffset) {
  BehaveAsTheRealService();
  MakeSetNtpRun(
      "import time\n"
      "if not args[0]:\n"
      "    time.sleep(1.5)\n"
      "self.Set('org.freedesktop.timedate1', 'NTP', args[0])\n");
  settings_.remeasureAfter = std::chrono::milliseconds(1000);
  settings_.retryAfter = std::chrono::milliseconds(500);
  SyncServices services;
  services.confirmPausingAutomaticSync = [this](const StepQuestion&) {
    responder_.SetClockAhead(std::chrono::milliseconds(2), std::chrono::milliseconds(0));
    return true;
  };
  responder_.SetClockAhead(std::chrono::hours(1), std::chrono::milliseconds(0));
  std::vector<std::string> log;
  SyncClock("127.0.0.1", [&log](const std::string& message) { log.push_back(message); }, services, settings_);
  ASSERT_GE(log.size(), 3u);
  EXPECT_EQ(log[log.size() - 2], "測り直すと、時計はすでに正確でした (ずれは 0.5 秒未満)。"
                                 "待っている間に時計が合わせられたので、変更しません\n");
  EXPECT_EQ(log.back(), "自動時刻同期は有効に戻しました\n");
  EXPECT_EQ(ServiceCalls(), (std::vector<std::string>{"SetTime", "SetNTP False", "SetNTP True"}));
  EXPECT_TRUE(AutomaticSyncIsOn());
}

// Asked about 2 hours, answered yes long after (here 1.2 s, past a limit
// of 1 s), by which time the server says 3 years: the step agreed to is
// not the one it would now make, and nothing reaches the service.
TEST_F(PausingTest, AFarStepAskedAboutIsNeverTradedForAnother) {
  BehaveAsTheRealService();
  settings_.remeasureAfter = std::chrono::milliseconds(1000);
  settings_.retryAfter = std::chrono::milliseconds(500);
  SyncServices services;
  services.confirmPausingAutomaticSync = [this](const StepQuestion& question) {
    questions_.push_back(question);
    responder_.SetClockAhead(std::chrono::hours(24 * 365 * 3), std::chrono::milliseconds(0));
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    return true;
  };
  responder_.SetClockAhead(std::chrono::hours(2), std::chrono::milliseconds(0));
  std::vector<std::string> log;
  SyncClock("127.0.0.1", [&log](const std::string& message) { log.push_back(message); }, services, settings_);
  ASSERT_EQ(questions_.size(), 1u);
  EXPECT_NEAR(std::chrono::duration<double>(questions_[0].offset).count(), 7200.0, 0.01);
  ASSERT_FALSE(log.empty());
  EXPECT_TRUE(log.back().starts_with("Error: 確かめたずれとは違うずれで時計を合わせることはしないので")) << log.back();
  EXPECT_TRUE(SetTimeCalls().empty());
  EXPECT_TRUE(ServiceCalls().empty());
  EXPECT_TRUE(AutomaticSyncIsOn());
}

TEST_F(PausingTest, NoChangesNothing) {
  BehaveAsTheRealService();
  const auto log = AttemptAnswering(false);
  ASSERT_EQ(log.size(), 4u) << log.back();
  EXPECT_EQ(log[3], "補正しませんでした。時計は自動時刻同期に任せたままです\n");
  EXPECT_EQ(ServiceCalls(), std::vector<std::string>{"SetTime"});
  EXPECT_TRUE(AutomaticSyncIsOn());
}

TEST_F(PausingTest, APasswordRefusedAfterThePauseTurnsItBackOn) {
  BehaveAsTheRealService(Raising("org.freedesktop.DBus.Error.AccessDenied").c_str());
  const auto log = AttemptAnswering(true);
  ASSERT_EQ(log.size(), 6u) << log.back();
  EXPECT_EQ(log[3], "\nError: 時刻の設定に失敗\n");
  EXPECT_EQ(log[4], "原因: 認証が取り消されたか、時刻を変更する権限がありません\n");
  EXPECT_EQ(log[5], "自動時刻同期は有効に戻しました\n");
  EXPECT_EQ(ServiceCalls(),
            (std::vector<std::string>{"SetTime", "SetNTP False", "SetTime", "SetNTP True"}));
  EXPECT_TRUE(AutomaticSyncIsOn());
}

TEST_F(PausingTest, AClosedWindowOrARefusedPauseLeaveItOn) {
  BehaveAsTheRealService();
  // Closed while the pause was under way: no step, and on again.
  const platform::PausedStep closed =
      platform::StepClockPausingAutomaticSync(SixtySeconds, [] { return false; });
  EXPECT_EQ(closed.step, platform::ClockStep::kCancelled);
  EXPECT_TRUE(closed.automaticSyncOn);
  EXPECT_EQ(ServiceCalls(), (std::vector<std::string>{"SetNTP False", "SetNTP True"}));
  EXPECT_TRUE(AutomaticSyncIsOn());
  // The pause itself refused: nothing else is called, and no marker stays
  // for a later start to act on.
  MakeSetNtpRun(Raising("org.freedesktop.DBus.Error.AccessDenied").c_str());
  const platform::PausedStep refused =
      platform::StepClockPausingAutomaticSync(SixtySeconds, [] { return true; });
  EXPECT_EQ(refused.step, platform::ClockStep::kNotAuthorised);
  EXPECT_TRUE(refused.automaticSyncOn);
  EXPECT_FALSE(refused.pausedIt);
  EXPECT_EQ(ServiceCalls().size(), 3u);
  EXPECT_TRUE(AutomaticSyncIsOn());
  EXPECT_EQ(PauseMarkers(), 0);
}

// The real service answers NoReply while the pause's password is still
// being asked: the service's property says nothing was paused, so nothing
// is turned back on, with no second password for nobody to type, and no
// marker is left to turn on at a later start what the user may then turn
// off. The window says so.
TEST_F(PausingTest, AnUnansweredPauseThatTookNoEffectIsLeftAlone) {
  BehaveAsTheRealService();
  MakeSetNtpRun(
      "import time\n"
      "if args[0]:\n"
      "    self.Set('org.freedesktop.timedate1', 'NTP', True)\n"
      "else:\n"
      "    time.sleep(1.2)\n"
      "    raise dbus.exceptions.DBusException('no reply', name='org.freedesktop.DBus.Error.NoReply')\n");
  platform::PauseLimits limits;
  limits.answerLimit = std::chrono::milliseconds(1000);
  const platform::PausedStep unanswered =
      platform::StepClockPausingAutomaticSync(SixtySeconds, [] { return true; }, limits);
  EXPECT_EQ(unanswered.step, platform::ClockStep::kNoAnswer);
  EXPECT_TRUE(unanswered.automaticSyncOn);
  EXPECT_FALSE(unanswered.pausedIt);
  EXPECT_EQ(ServiceCalls(), std::vector<std::string>{"SetNTP False"});
  EXPECT_EQ(PauseMarkers(), 0);
  EXPECT_TRUE(AutomaticSyncIsOn());

  // The same as a click's outcome, the pause refused outright.
  MakeSetNtpRun(Raising("org.freedesktop.DBus.Error.AccessDenied").c_str());
  const auto log = AttemptAnswering(true);
  ASSERT_EQ(log.size(), 6u) << log.back();
  EXPECT_EQ(log[4], "原因: 認証が取り消されたか、時刻を変更する権限がありません\n");
  EXPECT_EQ(log[5], "自動時刻同期は有効のままです\n");
}

TEST_F(PausingTest, TheProgramsExitWaitsUntilItIsOnAgain) {
  // The step takes a second, as a password dialog would longer: the window
  // is closed meanwhile, and the program's exit waits.
  BehaveAsTheRealService("time.sleep(1)\n");
  std::thread pausing([] {
    platform::StepClockPausingAutomaticSync(SixtySeconds, [] { return true; });
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  platform::WaitUntilAutomaticSyncResumed();
  EXPECT_TRUE(AutomaticSyncIsOn());
  const auto calls = ServiceCalls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back(), "SetNTP True");
  pausing.join();
}

TEST_F(PausingTest, APauseAnsweredTooLateIsUndoneAllTheSame) {
  // The service turns automatic synchronisation off but answers after the
  // limit: the call may have been carried out, so it is turned back on.
  BehaveAsTheRealService();
  MakeSetNtpRun(
      "import time\n"
      "self.Set('org.freedesktop.timedate1', 'NTP', args[0])\n"
      "if not args[0]:\n"
      "    time.sleep(1.2)\n");
  // The service handles one call at a time: the call that turns it back on
  // waits behind the late one, well within its own limit.
  platform::PauseLimits limits;
  limits.answerLimit = std::chrono::milliseconds(1000);
  const platform::PausedStep paused =
      platform::StepClockPausingAutomaticSync(SixtySeconds, [] { return true; }, limits);
  EXPECT_EQ(paused.step, platform::ClockStep::kNoAnswer);
  EXPECT_TRUE(paused.automaticSyncOn);
  const auto calls = ServiceCalls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back(), "SetNTP True");
  EXPECT_TRUE(AutomaticSyncIsOn());
}

TEST_F(PausingTest, APauseThatNeverEndedIsMendedAtTheNextStart) {
  BehaveAsTheRealService();
  EXPECT_EQ(platform::MendUnfinishedPause(), platform::MendOutcome::kNothingToMend);
  MakeSetNtpRun("self.Set('org.freedesktop.timedate1', 'NTP', args[0])\n");
  // Turned off by the user's own choice, with no marker: a start changes
  // nothing.
  TurnAutomaticSyncOff();
  EXPECT_EQ(platform::MendUnfinishedPause(), platform::MendOutcome::kNothingToMend);
  EXPECT_FALSE(AutomaticSyncIsOn());
  EXPECT_EQ(ServiceCalls(), std::vector<std::string>{"SetNTP False"});
  // A process that ended (killed, or the power lost) in the middle of its
  // pause: its marker, and automatic synchronisation off.
  const pid_t ended = ::fork();
  if (ended == 0) {
    ::_exit(0);
  }
  ASSERT_GT(ended, 0);
  ::waitpid(ended, nullptr, 0);
  std::filesystem::create_directories(platform::PauseMarkerFolder());
  const std::string marker = platform::PauseMarkerFolder() + "/automatic-sync-paused-" + std::to_string(ended);
  std::ofstream(marker) << "a boot of its own\n";
  ASSERT_FALSE(AutomaticSyncIsOn());

  EXPECT_EQ(platform::MendUnfinishedPause(), platform::MendOutcome::kTurnedOn);
  EXPECT_TRUE(AutomaticSyncIsOn());
  EXPECT_EQ(PauseMarkers(), 0);
  // A marker whose pause was undone after all: only the marker goes.
  std::ofstream(marker) << "a boot of its own\n";
  EXPECT_EQ(platform::MendUnfinishedPause(), platform::MendOutcome::kWasOn);
  EXPECT_EQ(PauseMarkers(), 0);
  EXPECT_EQ(ServiceCalls().back(), "SetNTP True");

  // After a power loss the marker's process number may belong to a live
  // process running this very program (here a copy of this test): the
  // marker is of another boot, so its pause is over all the same.
  const pid_t alive = ::fork();
  if (alive == 0) {
    ::pause();
    ::_exit(0);
  }
  ASSERT_GT(alive, 0);
  const std::string stale = platform::PauseMarkerFolder() + "/automatic-sync-paused-" + std::to_string(alive);
  std::ofstream(stale) << "a boot of its own\n";
  TurnAutomaticSyncOff();
  EXPECT_EQ(platform::MendUnfinishedPause(), platform::MendOutcome::kTurnedOn);
  EXPECT_TRUE(AutomaticSyncIsOn());
  EXPECT_EQ(PauseMarkers(), 0);
  ::kill(alive, SIGKILL);
  ::waitpid(alive, nullptr, 0);
}

TEST_F(TimeServiceTest, SilenceBeyondTheLimitIsNoAnswer) {
  MakeSetTimeRun("time.sleep(2)");
  EXPECT_EQ(platform::StepClockThroughTimeService(std::chrono::milliseconds(1),
                                                  std::chrono::milliseconds(300)),
            platform::ClockStep::kNoAnswer);
}

TEST_F(TimeServiceTest, MissingServiceOrBusIsNamed) {
  const auto log = Attempt();
  ASSERT_EQ(log.size(), 5u) << log.front();
  EXPECT_EQ(log[3], "\nError: 時刻の設定に失敗\n");
  EXPECT_EQ(log[4], "原因: システムバスに時刻サービス (org.freedesktop.timedate1) がありません\n");

  const std::string saved = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/quorix-test-bus", 1);
  EXPECT_EQ(platform::StepClockThroughTimeService(std::chrono::milliseconds(1)),
            platform::ClockStep::kNoTimeService);
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", saved.c_str(), 1);
}

}  // namespace
}  // namespace quorix::sync
