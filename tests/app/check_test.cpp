// quorix --check: the attempt a click makes, reported as a monitoring
// plugin reports, that never sets anything.

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "check.h"
#include "platform/sockets.h"
#include "tests/support/sntp_responder.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using quorix::testing::SntpResponder;

// "two.quorix.test" names two loopback addresses, each served by one
// responder on the same port; anything else is looked up as the system does.
class TwoAddresses : public quorix::platform::PosixSockets {
 public:
  quorix::platform::HostLookup LookupHost(const std::string& host, std::chrono::milliseconds limit) override {
    if (host != "two.quorix.test") {
      return PosixSockets::LookupHost(host, limit);
    }
    return {quorix::platform::LookupOutcome::kFound,
            {*ParseNumericAddress("127.0.0.1"), *ParseNumericAddress("127.0.0.2")}};
  }
};

class CheckTest : public ::testing::Test {
 public:
  CheckTest() : first_("127.0.0.1"), second_("127.0.0.2", first_.port()) {
    environment_.services.sockets = &sockets_;
    environment_.settings.serverPort = first_.port();
    environment_.settings.localPort = 0;
    environment_.settings.replyTimeLimit = milliseconds(400);
    environment_.settings.retryAfter = milliseconds(300);
    first_.SetClockAhead(milliseconds(0), milliseconds(0));
    second_.SetClockAhead(milliseconds(0), milliseconds(0));
  }
  CheckAnswer Check(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "--check");
    return RunCheck(arguments, environment_);
  }

  TwoAddresses sockets_;
  SntpResponder first_;
  SntpResponder second_;
  CheckEnvironment environment_;
};

// The plugin line's form: status, summary, and performance data of
// label=value[unit];warn;crit;min;max items.
const std::regex kPluginLine(
    R"(CLOCK (OK|WARNING|CRITICAL|UNKNOWN) - [^|\n]+( \| ([a-z]+=-?[0-9.]+s?(;[0-9.]*){0,4} ?)+)?\n)");

TEST_F(CheckTest, TheExitCodesFollowTheWorstTheClockCanBe) {
  struct Case {
    const char* name;
    std::function<void(CheckTest&)> arrange;
    std::vector<std::string> arguments;
    int exitCode;
    const char* says;
    const char* also = "";  // somewhere after it
  };
  const Case cases[] = {
      {"Right", [](CheckTest&) {}, {"127.0.0.1"}, 0, "CLOCK OK - offset ", " s, 1 of 1 agree (127.0.0.1) | "},
      // 0.7 s, plus its bound: past the warning, within the critical.
      {"PastTheWarning", [](CheckTest& t) { t.first_.SetClockAhead(milliseconds(700), milliseconds(0)); },
       {"127.0.0.1"}, 1, "CLOCK WARNING - offset +0.70"},
      // 0.497 s is within 0.5 s, its bound is not: the worst counts.
      {"WithinTheWarningOnlyWithoutItsBound",
       [](CheckTest& t) { t.first_.SetClockAhead(milliseconds(497), milliseconds(0)); }, {"127.0.0.1"}, 1,
       "CLOCK WARNING - offset +0.49"},
      {"PastTheCritical", [](CheckTest& t) { t.first_.SetClockAhead(seconds(3), milliseconds(0)); }, {"127.0.0.1"},
       2, "CLOCK CRITICAL - offset +3.00"},
      {"ThresholdsGiven", [](CheckTest& t) { t.first_.SetClockAhead(seconds(3), milliseconds(0)); },
       {"-w", "4", "-c", "10", "127.0.0.1"}, 0, "CLOCK OK - offset +3.00"},
      {"NoAnswer", [](CheckTest& t) { t.first_.SetMode(SntpResponder::Mode::kSilent); }, {"127.0.0.1"}, 2,
       "CLOCK CRITICAL - no answer to believe (127.0.0.1)"},
      {"NoMajority", [](CheckTest& t) { t.second_.SetClockAhead(seconds(5), milliseconds(0)); },
       {"two.quorix.test"}, 2, "CLOCK CRITICAL - no majority of the answers agrees (two.quorix.test)"},
      {"BothAgree", [](CheckTest&) {}, {"two.quorix.test"}, 0, "CLOCK OK - offset ",
       " s, 2 of 2 agree (two.quorix.test) | "},
      // A server 40 years behind is wrong, not this clock: said as the
      // window says it, and no offset blamed on this machine.
      {"ServerBeforeThisProgramWasBuilt",
       [](CheckTest& t) { t.first_.SetClockAhead(-std::chrono::hours(24 * 365 * 40), milliseconds(0)); },
       {"127.0.0.1"}, 2, "CLOCK CRITICAL - server time before this program was built (127.0.0.1)"},
      // An nts:// entry that names no server: nothing asked, nothing known.
      {"NothingAsked", [](CheckTest&) {}, {"nts://"}, 2, "CLOCK CRITICAL - no server could be asked (nts://)"},
      {"AnUnknownOption", [](CheckTest&) {}, {"--fast", "127.0.0.1"}, 3, "CLOCK UNKNOWN - unknown option: --fast"},
      {"ANumberThatIsNone", [](CheckTest&) {}, {"-w", "soon", "127.0.0.1"}, 3,
       "CLOCK UNKNOWN - -w takes a number of seconds"},
      {"WarningAboveCritical", [](CheckTest&) {}, {"-w", "2", "-c", "1", "127.0.0.1"}, 3,
       "CLOCK UNKNOWN - -w must not be above -c"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    first_.SetClockAhead(milliseconds(0), milliseconds(0));
    first_.SetMode(SntpResponder::Mode::kAnswer);
    second_.SetClockAhead(milliseconds(0), milliseconds(0));
    c.arrange(*this);
    const CheckAnswer answer = Check(c.arguments);
    EXPECT_EQ(answer.exitCode, c.exitCode) << answer.standardOutput << answer.standardError;
    EXPECT_EQ(answer.standardOutput.rfind(c.says, 0), 0u) << answer.standardOutput;
    EXPECT_NE(answer.standardOutput.find(c.also), std::string::npos) << answer.standardOutput;
    EXPECT_TRUE(std::regex_match(answer.standardOutput, kPluginLine)) << answer.standardOutput;
    // The cause goes to standard error, where no answer was to believe or
    // the command was wrong; a measured clock, however far off, has none.
    EXPECT_EQ(answer.standardError.empty(), answer.standardOutput.find(" - offset ") != std::string::npos)
        << answer.standardError;
  }
}

TEST_F(CheckTest, ThePerformanceDataCarryTheOffsetTheBoundAndTheAgreement) {
  first_.SetClockAhead(milliseconds(250), milliseconds(0));
  const CheckAnswer answer = Check({"-w", "0.3", "two.quorix.test"});
  // Two answers 250 ms apart do not agree: no majority of two, and no
  // offset to give.
  EXPECT_TRUE(answer.standardOutput.ends_with(" | agreeing=0;;;0;2\n")) << answer.standardOutput;
  EXPECT_EQ(answer.exitCode, 2) << answer.standardOutput;
  std::smatch found;

  second_.SetClockAhead(milliseconds(250), milliseconds(0));
  const CheckAnswer agreeing = Check({"-w", "0.3", "two.quorix.test"});
  ASSERT_TRUE(std::regex_search(agreeing.standardOutput, found,
                                std::regex(R"(\| offset=(-?[0-9.]+)s;0\.3;1 bound=([0-9.]+)s agreeing=(\d);;;0;2\n$)")))
      << agreeing.standardOutput;
  EXPECT_NEAR(std::stod(found[1]), 0.25, 0.002);
  // At least half the least counted round trip; loopback adds little.
  EXPECT_GE(std::stod(found[2]), 0.005);
  EXPECT_LT(std::stod(found[2]), 0.05);
  EXPECT_EQ(found[3], "2");
  // 0.25 s and its bound are within the warning of 0.3 s.
  EXPECT_EQ(agreeing.exitCode, 0) << agreeing.standardOutput;
}

TEST_F(CheckTest, TheJsonCarriesEachAddressAndTheVerdict) {
  second_.SetClockAhead(milliseconds(2), milliseconds(0));
  const CheckAnswer answer = Check({"--json", "two.quorix.test"});
  QJsonParseError error{};
  const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(answer.standardOutput), &error);
  ASSERT_EQ(error.error, QJsonParseError::NoError) << answer.standardOutput;
  const QJsonObject check = document.object();
  EXPECT_EQ(check["entry"].toString(), "two.quorix.test");
  EXPECT_EQ(check["status"].toString(), "OK");
  EXPECT_EQ(check["exitCode"].toInt(), 0);
  EXPECT_EQ(check["outcome"].toString(), "agreed");
  EXPECT_EQ(check["warning"].toDouble(), 0.5);
  EXPECT_EQ(check["critical"].toDouble(), 1.0);
  EXPECT_GE(check["bound"].toDouble(), 0.005);
  EXPECT_LT(check["bound"].toDouble(), 0.05);
  // Each written to the microsecond: three roundings apart at most.
  EXPECT_NEAR(check["worst"].toDouble(), std::abs(check["offset"].toDouble()) + check["bound"].toDouble(), 2e-6);
  const QJsonArray addresses = check["addresses"].toArray();
  ASSERT_EQ(addresses.size(), 2);
  int chosen = 0;
  for (const QJsonValue& value : addresses) {
    const QJsonObject address = value.toObject();
    EXPECT_TRUE(address["answered"].toBool());
    EXPECT_TRUE(address["agreed"].toBool());
    EXPECT_TRUE(address.contains("roundTrip"));
    const double expected = address["address"].toString() == "127.0.0.2" ? 0.002 : 0.0;
    EXPECT_NEAR(address["offset"].toDouble(), expected, 0.003);
    if (address["chosen"].toBool()) {
      ++chosen;
      EXPECT_EQ(address["address"].toString(), check["chosen"].toString());
    }
  }
  EXPECT_EQ(chosen, 1);
  EXPECT_EQ(answer.exitCode, 0);

  first_.SetMode(SntpResponder::Mode::kSilent);
  second_.SetMode(SntpResponder::Mode::kSilent);
  const CheckAnswer silent = Check({"--json", "two.quorix.test"});
  const QJsonObject none = QJsonDocument::fromJson(QByteArray::fromStdString(silent.standardOutput)).object();
  EXPECT_EQ(none["status"].toString(), "CRITICAL");
  EXPECT_EQ(none["outcome"].toString(), "no answer");
  EXPECT_TRUE(none["chosen"].isNull());
  EXPECT_EQ(silent.exitCode, 2);
}

}  // namespace
