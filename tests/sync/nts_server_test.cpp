// nts:// entries against real NTS servers (chronyd, started by
// tests/sync/with_nts_servers.sh with a certificate authority that is the
// system's only trusted one there): the clock is set only from a reply that
// proves it came from the server the keys were agreed with.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "sync/sync_clock.h"
#include "tests/support/scoped_time_zone.h"
#include "tests/support/sntp_responder.h"

namespace quorix::sync {
namespace {

using std::chrono::milliseconds;

constexpr const char* kKeyExchangeFailed = "Error: NTS の鍵交換に失敗\n";
constexpr const char* kReplyUnusable = "Error: NTS で認証できる応答がありません\n";

// The socket layer, with the datagrams changed on their way as an attacker
// on the path would change them.
class TamperingSockets : public platform::PosixSockets {
 public:
  std::function<void(std::uint8_t* data, std::size_t size)> onSend;
  std::function<void(std::uint8_t* data, long size)> onReceive;

  bool SendTo(platform::SocketHandle socket, const std::uint8_t* data, std::size_t size,
              const platform::Endpoint& destination,
              std::optional<platform::DepartureTime>& departure) override {
    std::vector<std::uint8_t> sent(data, data + size);
    if (onSend) {
      onSend(sent.data(), sent.size());
    }
    return PosixSockets::SendTo(socket, sent.data(), sent.size(), destination, departure);
  }
  long ReceiveFrom(platform::SocketHandle socket, std::uint8_t* buffer, std::size_t capacity,
                   platform::Endpoint& sender, std::optional<platform::ArrivalTime>& arrival) override {
    const long received = PosixSockets::ReceiveFrom(socket, buffer, capacity, sender, arrival);
    if (onReceive && received > 0) {
      onReceive(buffer, received);
    }
    return received;
  }
};

class NtsServerTest : public ::testing::Test {
 protected:
  NtsServerTest() : zone_("UTC0") {
    services_.sockets = &sockets_;
    services_.stepClock = [this](platform::ClockOffset offset) {
      steps_.push_back(offset);
      return platform::ClockStep::kStepped;
    };
    settings_.localPort = 0;
  }

  std::vector<std::string> Attempt(const std::string& entry) {
    std::vector<std::string> log;
    SyncClock(entry, [&log](const std::string& line) { log.push_back(line); }, services_, settings_);
    return log;
  }

  testing::ScopedTimeZone zone_;
  TamperingSockets sockets_;
  SyncServices services_;
  SyncSettings settings_;
  std::vector<platform::ClockOffset> steps_;
};

TEST_F(NtsServerTest, AnAuthenticatedReplySetsTheClockByTheRightOffset) {
  const auto log = Attempt("nts://nts.quorix.test");
  ASSERT_EQ(log.size(), 5u) << log.front() << (log.size() > 1 ? log[1] : "");
  EXPECT_EQ(log[0].rfind("ローカル時刻     ", 0), 0u);
  EXPECT_EQ(log[1].rfind("NTPサーバ時刻 ", 0), 0u);
  EXPECT_EQ(log[2].rfind("時刻のずれ ", 0), 0u) << log[2];
  EXPECT_EQ(log[3], "NTS で認証された応答です: nts.quorix.test\n");
  EXPECT_EQ(log[4], "\r\nNTPサーバの時刻に同期しました");
  ASSERT_EQ(steps_.size(), 1u);
  // chronyd serves this machine's own clock.
  EXPECT_LT(std::chrono::abs(steps_[0]), milliseconds(5));
}

TEST_F(NtsServerTest, KeyExchangesThatFailSayWhy) {
  struct Case {
    const char* entry;
    const char* reason;
  };
  for (const Case& c : {
           Case{"nts://nts.quorix.test:4463", "原因: サーバ証明書の発行者が信頼されていません\n"},
           Case{"nts://other.quorix.test", "原因: サーバ証明書は別の名前のものです\n"},
           Case{"nts://nts.quorix.test:4462",
                "原因: サーバ証明書はこのパソコンの現在の時刻では有効ではありません。時計が大きくずれているかもしれません。"
                "一度だけ nts:// を付けずにサーバ名を入れて補正し、それからもう一度試してください\n"},
           Case{"nts://nts.quorix.test:4999", "原因: 鍵交換のポートに接続できません\n"},
           Case{"nts://nts.quorix.test:", "原因: nts://ホスト名 か nts://ホスト名:ポート の形で入力してください "
                                          "(IPv6 アドレスは [ ] で囲みます)\n"},
       }) {
    EXPECT_EQ(Attempt(c.entry), (std::vector<std::string>{kKeyExchangeFailed, c.reason})) << c.entry;
  }
  EXPECT_TRUE(steps_.empty());
}

TEST_F(NtsServerTest, APlainServerThatTheKeyExchangeNamesIsNotBelieved) {
  // The key exchange on 4461 sends the NTP request to plain.quorix.test,
  // port 1123, where an SNTP server answers without NTS.
  testing::SntpResponder plain("127.0.0.3", 1123);
  plain.SetTransmit(2208988800u + 1135938094u, 0);
  EXPECT_EQ(Attempt("nts://nts.quorix.test:4461"),
            (std::vector<std::string>{kReplyUnusable,
                                      "原因: 応答を認証できませんでした (別の送り手か、途中で書き換えられた応答です)\n"}));
  EXPECT_EQ(plain.Requests().size(), 1u);
  EXPECT_TRUE(steps_.empty());
}

TEST_F(NtsServerTest, AReplyChangedOnTheWayIsNotBelieved) {
  // One byte of the authenticator's ciphertext, near the reply's end.
  sockets_.onReceive = [](std::uint8_t* data, long size) { data[size - 5] ^= 0x01; };
  EXPECT_EQ(Attempt("nts://nts.quorix.test"),
            (std::vector<std::string>{kReplyUnusable,
                                      "原因: 応答を認証できませんでした (別の送り手か、途中で書き換えられた応答です)\n"}));
  EXPECT_TRUE(steps_.empty());
}

TEST_F(NtsServerTest, AServerThatCannotReadTheCookieRefusesWithNtsn) {
  // A cookie changed on the way in: the server cannot decrypt it, and says
  // so with the kiss code NTSN.
  sockets_.onSend = [](std::uint8_t* data, std::size_t size) {
    if (size > 48 + 36 + 8) {
      data[48 + 36 + 8] ^= 0x01;  // inside the cookie field's body
    }
  };
  EXPECT_EQ(Attempt("nts://nts.quorix.test"),
            (std::vector<std::string>{kReplyUnusable, "原因: サーバが NTS の要求を断りました (NTSN)\n"}));
  EXPECT_TRUE(steps_.empty());
}

}  // namespace
}  // namespace quorix::sync
