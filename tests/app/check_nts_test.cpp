// quorix --check of nts:// entries against real NTS servers (chronyd, started
// by tests/sync/with_nts_servers.sh): a check believes exactly what a click
// would step by, and says CRITICAL wherever a click would set nothing.

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <chrono>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "check.h"
#include "platform/sockets.h"
#include "tests/support/roughtime_responder.h"
#include "tests/support/scoped_time_zone.h"

namespace {

using quorix::sync::RoughtimeList;

// The replies changed on their way, a byte near their end, as an attacker
// on the path would change them.
class TamperingSockets : public quorix::platform::PosixSockets {
 public:
  bool tamper = false;

  long ReceiveFrom(quorix::platform::SocketHandle socket, std::uint8_t* buffer, std::size_t capacity,
                   quorix::platform::Endpoint& sender,
                   std::optional<quorix::platform::ArrivalTime>& arrival) override {
    const long received = PosixSockets::ReceiveFrom(socket, buffer, capacity, sender, arrival);
    if (tamper && received > 8) {
      buffer[received - 5] ^= 0x01;
    }
    return received;
  }
};

// This computer's clock six years ahead: every certificate has expired by it.
constexpr auto kSixYears = std::chrono::hours(24 * 365 * 6);

class CheckNtsServerTest : public ::testing::Test {
 protected:
  CheckNtsServerTest() : zone_("UTC0") {
    environment_.services.sockets = &sockets_;
    environment_.services.roughtimeServers = [] { return RoughtimeList{}; };
    environment_.settings.localPort = 0;
    environment_.settings.earliestTime = {};
  }

  CheckAnswer Check(const std::string& entry) {
    CheckAnswer answer = RunCheck({"--check", "--json", entry}, environment_);
    json_ = QJsonDocument::fromJson(QByteArray::fromStdString(answer.standardOutput)).object();
    return answer;
  }

  void SixYearsAhead() {
    environment_.services.readClock = [] { return quorix::platform::ReadRealtimeClock() + kSixYears; };
    shifted_.emplace(sockets_, kSixYears);
    environment_.services.sockets = &*shifted_;
  }

  quorix::testing::ScopedTimeZone zone_;
  TamperingSockets sockets_;
  std::optional<quorix::platform::ClockShiftedSockets> shifted_;
  CheckEnvironment environment_;
  QJsonObject json_;
};

TEST_F(CheckNtsServerTest, AnAuthenticatedAnswerIsCheckedAndAnyOtherIsCritical) {
  struct Case {
    const char* name;
    const char* entry;
    bool tamper;
    int exitCode;
    const char* outcome;
    const char* cause;  // on standard error, where nothing was believed
  };
  for (const Case& c : {
           // chronyd serves this machine's own clock.
           Case{"Authentic", "nts://nts.quorix.test", false, 0, "agreed", nullptr},
           Case{"ReplyChangedOnTheWay", "nts://nts.quorix.test", true, 2, "no answer",
                "応答を認証できませんでした"},
           Case{"ExpiredCertificate", "nts://nts.quorix.test:4462", false, 2, "not asked", "サーバ証明書"},
           Case{"UntrustedIssuer", "nts://nts.quorix.test:4463", false, 2, "not asked", "原因: "},
           // The key exchange names a plain server: its answer is not one.
           Case{"PlainServerNamed", "nts://nts.quorix.test:4461", false, 2, "no answer", nullptr},
       }) {
    SCOPED_TRACE(c.name);
    sockets_.tamper = c.tamper;
    const CheckAnswer answer = Check(c.entry);
    EXPECT_EQ(answer.exitCode, c.exitCode) << answer.standardOutput << answer.standardError;
    const QJsonObject entry = json_["entries"].toArray().at(0).toObject();
    EXPECT_EQ(entry["outcome"].toString().toStdString(), c.outcome) << answer.standardOutput;
    if (c.exitCode == 0) {
      EXPECT_LT(std::abs(json_["offset"].toDouble()), 0.05) << answer.standardOutput;
      EXPECT_EQ(entry["chosen"].toString(), "127.0.0.1");
      EXPECT_EQ(answer.standardError, "");
    } else {
      EXPECT_TRUE(entry["chosen"].isNull()) << answer.standardOutput;
      EXPECT_FALSE(json_["cause"].toString().isEmpty()) << answer.standardOutput;
      EXPECT_NE(answer.standardError, "");
      if (c.cause != nullptr) {
        EXPECT_NE(answer.standardError.find(c.cause), std::string::npos) << answer.standardError;
      }
    }
  }
}

// The clock six years ahead: without Roughtime nothing can be believed;
// with Roughtime servers that agree, the check reports the six years; with
// ones that vouch for a time the NTS answer lies outside, it believes none.
TEST_F(CheckNtsServerTest, AClockYearsOffIsToldWhereRoughtimeVouchesForTheAnswer) {
  SixYearsAhead();
  CheckAnswer answer = RunCheck({"--check", "nts://nts.quorix.test"}, environment_);
  EXPECT_EQ(answer.exitCode, 2);
  EXPECT_EQ(answer.standardOutput,
            "CLOCK CRITICAL - NTS certificate not valid, and no Roughtime time to check it at "
            "(nts://nts.quorix.test)\n");
  EXPECT_NE(answer.standardError.find("現在の時刻では有効ではありません"), std::string::npos) << answer.standardError;

  quorix::testing::RoughtimeResponder first;
  quorix::testing::RoughtimeResponder second;
  environment_.services.roughtimeServers = [&] {
    return RoughtimeList{{{"127.0.0.1", first.port(), first.publicKey()},
                          {"127.0.0.1", second.port(), second.publicKey()}},
                         {}};
  };
  answer = RunCheck({"--check", "nts://nts.quorix.test"}, environment_);
  EXPECT_EQ(answer.exitCode, 2);
  EXPECT_TRUE(std::regex_match(answer.standardOutput,
                               std::regex(R"(CLOCK CRITICAL - offset -189216000\.0[0-9]{2} s ±0\.[0-9]{3} s, 1 of 1 answered, )"
                                          R"(1 agrees \(nts://nts\.quorix\.test\) \| worst=189216000\.0[0-9]*s;0\.5;1;0 )"
                                          R"(offset=-189216000\.0[0-9]*s .*\n)")))
      << answer.standardOutput;

  first.SetLie(std::chrono::hours(24));
  second.SetLie(std::chrono::hours(24));
  answer = RunCheck({"--check", "nts://nts.quorix.test"}, environment_);
  EXPECT_EQ(answer.exitCode, 2);
  EXPECT_EQ(answer.standardOutput.rfind("CLOCK CRITICAL - NTS answer disagrees with Roughtime", 0), 0u)
      << answer.standardOutput;
  EXPECT_NE(answer.standardError.find("Roughtime サーバの保証した時刻と一致しません"), std::string::npos)
      << answer.standardError;
}

}  // namespace
