// quorix --check: the attempt a click makes, reported as a monitoring
// plugin reports, that never sets anything.

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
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
    R"(CLOCK (OK|WARNING|CRITICAL|UNKNOWN) - [^|\n]+( \| ([a-z]+=-?[0-9.]+s?(;[~@0-9.:]*){0,4} ?)+)?\n)");

// The status the performance data alone give, as Nagios Core and the
// graphers read them: the first item that carries thresholds, its value
// against its critical range first, then its warning range (the
// monitoring plugins' range syntax). None where no item carries any.
std::optional<int> StatusFromPerformanceData(const std::string& line) {
  const std::size_t bar = line.find(" | ");
  if (bar == std::string::npos) {
    return std::nullopt;
  }
  std::istringstream items(line.substr(bar + 3));
  std::string item;
  while (items >> item) {
    std::vector<std::string> fields;
    std::stringstream parts(item.substr(item.find('=') + 1));
    for (std::string field; std::getline(parts, field, ';');) {
      fields.push_back(field);
    }
    if (fields.size() < 3 || (fields[1].empty() && fields[2].empty())) {
      continue;
    }
    const double value = std::stod(fields[0]);
    const auto alerts = [value](std::string range) {
      const bool inside = !range.empty() && range.front() == '@';
      if (inside) {
        range.erase(0, 1);
      }
      double start = 0;
      double end = INFINITY;
      if (const std::size_t colon = range.find(':'); colon == std::string::npos) {
        end = std::stod(range);
      } else {
        const std::string left = range.substr(0, colon);
        const std::string right = range.substr(colon + 1);
        start = left == "~" ? -INFINITY : left.empty() ? 0 : std::stod(left);
        end = right.empty() ? INFINITY : std::stod(right);
      }
      const bool outside = value < start || value > end;
      return inside ? !outside : outside;
    };
    return alerts(fields[2]) ? 2 : alerts(fields[1]) ? 1 : 0;
  }
  return std::nullopt;
}

TEST_F(CheckTest, TheExitCodesFollowTheWorstTheClockCanBe) {
  struct Case {
    const char* name;
    std::function<void(CheckTest&)> arrange;
    std::vector<std::string> arguments;
    int exitCode;
    const char* says;
    const char* also;  // somewhere after it
  };
  const Case cases[] = {
      {"Right", [](CheckTest&) {}, {"127.0.0.1"}, 0, "CLOCK OK - offset ",
       " s, 1 of 1 answered, 1 agrees (127.0.0.1) | worst="},
      // 0.7 s, plus its bound: past the warning, within the critical. The
      // offset's microseconds move with the machine's load (0.699998 or
      // 0.700001): only that it follows the thresholds, positive.
      {"PastTheWarning", [](CheckTest& t) { t.first_.SetClockAhead(milliseconds(700), milliseconds(0)); },
       {"127.0.0.1"}, 1, "CLOCK WARNING - offset +0.70", ";0.5;1;0 offset=0."},
      // 0.497 s is within 0.5 s, its bound is not: the worst counts.
      {"WithinTheWarningOnlyWithoutItsBound",
       [](CheckTest& t) { t.first_.SetClockAhead(milliseconds(497), milliseconds(0)); }, {"127.0.0.1"}, 1,
       "CLOCK WARNING - offset +0.49", "| worst=0.50"},
      // This clock ahead: the worst is a magnitude, the offset keeps its sign.
      {"AheadPastTheCritical", [](CheckTest& t) { t.first_.SetClockAhead(seconds(-3), milliseconds(0)); },
       {"127.0.0.1"}, 2, "CLOCK CRITICAL - offset -3.00", "| worst=3.00"},
      {"ThresholdsGiven", [](CheckTest& t) { t.first_.SetClockAhead(seconds(3), milliseconds(0)); },
       {"-w", "4", "-c", "10", "127.0.0.1"}, 0, "CLOCK OK - offset +3.00", ";4;10;0 offset="},
      // The plugins' ranges: "~:4" is 4 and below, "@0:2" alerts inside.
      {"RangesGiven", [](CheckTest& t) { t.first_.SetClockAhead(seconds(3), milliseconds(0)); },
       {"-w", "@0:2", "-c", "~:4", "127.0.0.1"}, 0, "CLOCK OK - offset +3.00", ";@0:2;~:4;0 offset="},
      {"InsideARangeThatAlerts", [](CheckTest&) {}, {"-w", "@0:2", "127.0.0.1"}, 1, "CLOCK WARNING - offset ",
       ";@0:2;1;0 offset="},
      {"NoAnswer", [](CheckTest& t) { t.first_.SetMode(SntpResponder::Mode::kSilent); }, {"127.0.0.1"}, 2,
       "CLOCK CRITICAL - no reply from 1 address, 0 of 1 answered, 0 agree (127.0.0.1)", " | agreeing=0;;;0;1"},
      {"NotSynchronised",
       [](CheckTest& t) { t.first_.SetReplyEdit([](auto& reply) { reply[0] = 0xE4; }); }, {"127.0.0.1"}, 2,
       "CLOCK CRITICAL - server not synchronised, 1 of 1 answered, 0 agree (127.0.0.1)", " | agreeing=0;;;0;1\n"},
      {"NoMajority", [](CheckTest& t) { t.second_.SetClockAhead(seconds(5), milliseconds(0)); },
       {"two.quorix.test"}, 2, "CLOCK CRITICAL - answers disagree, 2 of 2 answered, 0 agree (two.quorix.test)",
       " | agreeing=0;;;0;2\n"},
      {"BothAgree", [](CheckTest&) {}, {"two.quorix.test"}, 0, "CLOCK OK - offset ",
       " s, 2 of 2 answered, 2 agree (two.quorix.test) | "},
      // A server 40 years behind is wrong, not this clock: said as the
      // window says it, and no offset blamed on this machine.
      {"ServerBeforeThisProgramWasBuilt",
       [](CheckTest& t) { t.first_.SetClockAhead(-std::chrono::hours(24 * 365 * 40), milliseconds(0)); },
       {"127.0.0.1"}, 2, "CLOCK CRITICAL - server time before this program was built", "(127.0.0.1)"},
      // Mistakes in the command, and entries that cannot be asked as
      // typed: UNKNOWN, never a clock's CRITICAL.
      {"AnUnknownOption", [](CheckTest&) {}, {"--fast", "127.0.0.1"}, 3, "CLOCK UNKNOWN - unknown option: --fast",
       "\n"},
      {"ANumberThatIsNone", [](CheckTest&) {}, {"-w", "soon", "127.0.0.1"}, 3,
       "CLOCK UNKNOWN - -w takes seconds or a range", "not soon"},
      {"ARangeBackwards", [](CheckTest&) {}, {"-w", "-1", "127.0.0.1"}, 3, "CLOCK UNKNOWN - -w takes seconds",
       "not -1\n"},
      // "0.1:" is 0.1 s and above: a right clock is below it.
      {"ARangeWithoutAnEnd", [](CheckTest&) {}, {"-w", "0.1:", "127.0.0.1"}, 1, "CLOCK WARNING - offset ",
       ";0.1:;1;0 offset="},
      {"BelowTheSmallestBound", [](CheckTest&) {}, {"-c", "0", "127.0.0.1"}, 3,
       "CLOCK UNKNOWN - -c 0 can never pass: the bound a check reports is never below 0.005 s", "\n"},
      {"AnEntryWithAPort", [](CheckTest&) {}, {"127.0.0.1:123"}, 3,
       "CLOCK UNKNOWN - an entry takes no port (the port asked is 123): 127.0.0.1:123", "\n"},
      {"AnEmptyEntry", [](CheckTest&) {}, {""}, 3, "CLOCK UNKNOWN - an empty entry names no server", "\n"},
      {"AnNtsPortOutOfRange", [](CheckTest&) {}, {"nts://ntp.example:99999"}, 3,
       "CLOCK UNKNOWN - port 99999 out of range in nts://ntp.example:99999", "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    first_.SetClockAhead(milliseconds(0), milliseconds(0));
    first_.SetMode(SntpResponder::Mode::kAnswer);
    first_.SetReplyEdit(nullptr);
    second_.SetClockAhead(milliseconds(0), milliseconds(0));
    c.arrange(*this);
    const CheckAnswer answer = Check(c.arguments);
    EXPECT_EQ(answer.exitCode, c.exitCode) << answer.standardOutput << answer.standardError;
    EXPECT_EQ(answer.standardOutput.rfind(c.says, 0), 0u) << answer.standardOutput;
    ASSERT_NE(std::string_view(c.also), "");
    EXPECT_NE(answer.standardOutput.find(c.also, std::string_view(c.says).size()), std::string::npos)
        << answer.standardOutput;
    if (std::string_view(c.also) == "\n") {
      EXPECT_EQ(answer.standardOutput, std::string(c.says) + "\n");  // all it says
    }
    EXPECT_TRUE(std::regex_match(answer.standardOutput, kPluginLine)) << answer.standardOutput;
    // The performance data alone give the status shown, where a time was agreed.
    if (const auto implied = StatusFromPerformanceData(answer.standardOutput)) {
      EXPECT_EQ(*implied, answer.exitCode) << answer.standardOutput;
    } else {
      EXPECT_NE(answer.exitCode, 0) << answer.standardOutput;
    }
    // The cause goes to standard error, where no answer was to believe; a
    // measured clock, however far off, has none, nor a usage mistake.
    EXPECT_EQ(answer.standardError.empty(), answer.exitCode == 3 || answer.standardOutput.find(" - offset ") != std::string::npos)
        << answer.standardError;
  }
}

// The options every plugin takes, in any order, and -- before an entry.
TEST_F(CheckTest, TheOptionsEveryPluginTakes) {
  const auto says = [this](std::vector<std::string> arguments) {
    return RunCheck(arguments, environment_);
  };
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"-w", "0.4", "--check", "127.0.0.1"},
        std::vector<std::string>{"--check", "-H", "127.0.0.1", "-w", "0.4"},
        std::vector<std::string>{"--check", "--hostname=127.0.0.1", "--warning=0.4"},
        std::vector<std::string>{"--check", "-w", "0.4", "--", "127.0.0.1"}}) {
    const CheckAnswer answer = says(arguments);
    EXPECT_EQ(answer.exitCode, 0) << answer.standardOutput;
    EXPECT_NE(answer.standardOutput.find("(127.0.0.1) | worst="), std::string::npos) << answer.standardOutput;
    EXPECT_NE(answer.standardOutput.find(";0.4;1;0 "), std::string::npos) << answer.standardOutput;
  }
  const CheckAnswer help = says({"--check", "-h"});
  EXPECT_EQ(help.exitCode, 3);
  EXPECT_EQ(help.standardOutput.rfind("Usage: quorix --check", 0), 0u) << help.standardOutput;
  // A usage mistake under --json is JSON too.
  const CheckAnswer mistaken = says({"--json", "--check", "--fast"});
  EXPECT_EQ(mistaken.exitCode, 3);
  const QJsonObject object = QJsonDocument::fromJson(QByteArray::fromStdString(mistaken.standardOutput)).object();
  EXPECT_EQ(object["status"].toString(), "UNKNOWN");
  EXPECT_EQ(object["cause"].toString(), "unknown option: --fast");
  EXPECT_TRUE(IsCheck({"-w", "1", "--check"}));
  EXPECT_FALSE(IsCheck({"--", "--check"}));
}

// Without an entry, the first of the list the window would start with.
TEST_F(CheckTest, WithoutAnEntryTheListsFirstIsChecked) {
  const std::string folder = ::testing::TempDir() + "/quorix-check-list";
  std::filesystem::create_directories(folder);
  { std::ofstream(folder + "/sever.dat", std::ios::binary) << "127.0.0.1\r\n127.0.0.9\r\n"; }
  environment_.programFolder = folder;
  const CheckAnswer answer = Check({});
  EXPECT_EQ(answer.exitCode, 0) << answer.standardOutput;
  EXPECT_NE(answer.standardOutput.find(" (127.0.0.1) | "), std::string::npos) << answer.standardOutput;
  std::filesystem::remove_all(folder);
}

// The whole run's limit: silent servers wait out the reply limit, which is
// past it; -t N:STATE gives the status to report then.
TEST_F(CheckTest, ARunPastItsTimeLimitIsReportedAsThePluginsDo) {
  first_.SetMode(SntpResponder::Mode::kSilent);
  second_.SetMode(SntpResponder::Mode::kSilent);
  environment_.settings.replyTimeLimit = milliseconds(1500);
  bool handed = false;
  environment_.answerAtDeadline = [&handed](const CheckAnswer& late) {
    handed = true;
    EXPECT_EQ(late.exitCode, 2);
  };
  CheckAnswer answer = Check({"-t", "0.2", "two.quorix.test"});
  EXPECT_TRUE(handed);
  EXPECT_EQ(answer.exitCode, 2);
  EXPECT_EQ(answer.standardOutput, "CLOCK CRITICAL - no verdict within 0.2 s (-t) (two.quorix.test)\n");
  environment_.answerAtDeadline = nullptr;
  answer = Check({"-t", "0.2:UNKNOWN", "127.0.0.1"});
  EXPECT_EQ(answer.exitCode, 3);
  EXPECT_EQ(answer.standardOutput.rfind("CLOCK UNKNOWN - no verdict within 0.2 s", 0), 0u) << answer.standardOutput;
  // In the format asked for, not a plugin line a textfile collector cannot read.
  answer = Check({"--format", "prometheus", "-t", "0.2", "127.0.0.1"});
  EXPECT_EQ(answer.standardOutput,
            "# HELP quorix_clock_status The verdict: 0 OK, 1 WARNING, 2 CRITICAL, 3 UNKNOWN.\n"
            "# TYPE quorix_clock_status gauge\nquorix_clock_status{entries=\"127.0.0.1\"} 2\n");
}

// Several entries give one verdict: a majority of their agreed times, and
// the entry outside it named on the one line; perfdata labels once.
TEST_F(CheckTest, SeveralEntriesGiveOneVerdict) {
  SntpResponder third("127.0.0.3", first_.port());
  third.SetClockAhead(seconds(5), milliseconds(0));
  CheckAnswer answer = Check({"127.0.0.1", "127.0.0.2", "127.0.0.3"});
  EXPECT_EQ(answer.exitCode, 0) << answer.standardOutput;
  EXPECT_EQ(answer.standardOutput.rfind("CLOCK OK - offset ", 0), 0u) << answer.standardOutput;
  EXPECT_NE(answer.standardOutput.find("3 of 3 entries answered, 2 agree, 127.0.0.3 disagrees (+5.000 s) "
                                       "(127.0.0.1, 127.0.0.2, 127.0.0.3) | "),
            std::string::npos)
      << answer.standardOutput;
  EXPECT_EQ(std::count(answer.standardOutput.begin(), answer.standardOutput.end(), '\n'), 1);
  for (const char* label : {"worst=", "offset=", "bound=", "agreeing=2;;;0;3"}) {
    const std::size_t at = answer.standardOutput.find(label);
    EXPECT_NE(at, std::string::npos) << label;
    EXPECT_EQ(answer.standardOutput.find(label, at + 1), std::string::npos) << label;
  }
  EXPECT_EQ(StatusFromPerformanceData(answer.standardOutput), 0);

  // One right, one silent, one wrong: the silent one gives no time, and
  // the two that did disagree.
  second_.SetMode(SntpResponder::Mode::kSilent);
  answer = Check({"127.0.0.1", "127.0.0.2", "127.0.0.3"});
  EXPECT_EQ(answer.exitCode, 2) << answer.standardOutput;
  EXPECT_EQ(answer.standardOutput.rfind("CLOCK CRITICAL - entries disagree, 2 of 3 entries answered, 0 agree, "
                                        "127.0.0.2: no reply from 1 address, 127.0.0.1 ",
                                        0),
            0u)
      << answer.standardOutput;
  EXPECT_NE(answer.standardOutput.find("127.0.0.3 +5.000 s"), std::string::npos) << answer.standardOutput;
}

TEST_F(CheckTest, TheJsonCarriesTheVerdictAndEachEntryInTheOrderTyped) {
  second_.SetClockAhead(milliseconds(2), milliseconds(0));
  const CheckAnswer answer = Check({"--json", "two.quorix.test", "127.0.0.1"});
  QJsonParseError error{};
  const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(answer.standardOutput), &error);
  ASSERT_EQ(error.error, QJsonParseError::NoError) << answer.standardOutput;
  const QJsonObject check = document.object();
  EXPECT_EQ(check["status"].toString(), "OK");
  EXPECT_EQ(check["exitCode"].toInt(), 0);
  EXPECT_TRUE(check["cause"].isNull());
  EXPECT_EQ(check["warning"].toString(), "0.5");
  EXPECT_EQ(check["critical"].toString(), "1");
  EXPECT_GE(check["bound"].toDouble(), 0.005);
  EXPECT_LT(check["bound"].toDouble(), 0.05);
  // Each written to the microsecond: three roundings apart at most.
  EXPECT_NEAR(check["worst"].toDouble(), std::abs(check["offset"].toDouble()) + check["bound"].toDouble(), 2e-6);
  const QJsonArray entries = check["entries"].toArray();
  ASSERT_EQ(entries.size(), 2);
  EXPECT_EQ(entries[0].toObject()["entry"].toString(), "two.quorix.test");
  EXPECT_EQ(entries[1].toObject()["entry"].toString(), "127.0.0.1");
  const QJsonObject first = entries[0].toObject();
  EXPECT_EQ(first["outcome"].toString(), "agreed");
  EXPECT_TRUE(first["agreed"].toBool());
  const QJsonArray addresses = first["addresses"].toArray();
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
      EXPECT_EQ(address["address"].toString(), first["chosen"].toString());
    }
  }
  EXPECT_EQ(chosen, 1);
  EXPECT_EQ(answer.exitCode, 0);

  // Nothing answered: the same shape, with the cause.
  first_.SetMode(SntpResponder::Mode::kSilent);
  second_.SetMode(SntpResponder::Mode::kSilent);
  const CheckAnswer silent = Check({"--json", "two.quorix.test"});
  const QJsonObject none = QJsonDocument::fromJson(QByteArray::fromStdString(silent.standardOutput)).object();
  EXPECT_EQ(none["status"].toString(), "CRITICAL");
  EXPECT_EQ(none["cause"].toString(), "no reply from 2 addresses");
  EXPECT_TRUE(none["offset"].isNull());
  const QJsonObject entry = none["entries"].toArray().at(0).toObject();
  EXPECT_EQ(entry["outcome"].toString(), "no answer");
  EXPECT_EQ(entry["cause"].toString(), "no reply from 2 addresses");
  EXPECT_TRUE(entry["chosen"].isNull());
  EXPECT_EQ(silent.exitCode, 2);
}

// A name from a hand-edited list may hold a byte that is no UTF-8: the
// JSON stays UTF-8, and long names stay whole on the line.
TEST_F(CheckTest, TheOutputIsUtf8AndKeepsLongNamesWhole) {
  const std::string named = "ntp\xFF.quorix.test";
  const CheckAnswer json = Check({"--json", named});
  QJsonParseError error{};
  QJsonDocument::fromJson(QByteArray::fromStdString(json.standardOutput), &error);
  EXPECT_EQ(error.error, QJsonParseError::NoError) << json.standardOutput;
  EXPECT_EQ(json.standardOutput.find('\xFF'), std::string::npos);
  EXPECT_NE(json.standardOutput.find("ntp\uFFFD.quorix.test"), std::string::npos) << json.standardOutput;

  const std::string longName = std::string(180, 'a') + ".quorix.test";
  const CheckAnswer line = Check({longName});
  EXPECT_NE(line.standardOutput.find("(" + longName + ")"), std::string::npos) << line.standardOutput;
}

// Prometheus' text exposition format, read back by a small parser of it:
// every sample a metric of a declared gauge, labels quoted and escaped.
TEST_F(CheckTest, ThePrometheusFormatCarriesTheVerdict) {
  const CheckAnswer answer = Check({"--format", "prometheus", "127.0.0.1", "two.quorix.test"});
  EXPECT_EQ(answer.exitCode, 0) << answer.standardOutput;
  std::map<std::string, std::string> types;
  std::map<std::string, double> samples;
  std::istringstream lines(answer.standardOutput);
  const std::regex sample(R"(([a-z_]+)(\{([a-z_]+="(\\.|[^"\\])*")(,[a-z_]+="(\\.|[^"\\])*")*\})? (-?[0-9.e+-]+))");
  for (std::string text; std::getline(lines, text);) {
    if (text.starts_with("# TYPE ")) {
      std::istringstream words(text.substr(7));
      std::string name;
      std::string type;
      words >> name >> type;
      types[name] = type;
      continue;
    }
    if (text.starts_with("# HELP ")) {
      continue;
    }
    std::smatch match;
    ASSERT_TRUE(std::regex_match(text, match, sample)) << text;
    EXPECT_EQ(types[match[1]], "gauge") << text;
    samples[match[1].str() + match[2].str()] = std::stod(match[7]);
  }
  const std::string entries = "{entries=\"127.0.0.1, two.quorix.test\"}";
  EXPECT_EQ(samples.at("quorix_clock_status" + entries), 0);
  EXPECT_EQ(samples.at("quorix_clock_agreeing" + entries), 2);
  EXPECT_LT(std::abs(samples.at("quorix_clock_offset_seconds" + entries)), 0.05);
  EXPECT_GE(samples.at("quorix_clock_bound_seconds" + entries), 0.005);
  EXPECT_EQ(samples.at("quorix_entry_agreed{entry=\"two.quorix.test\"}"), 1);
}

}  // namespace
