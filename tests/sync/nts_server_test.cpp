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
#include "tests/support/roughtime_responder.h"
#include "tests/support/scoped_time_zone.h"
#include "tests/support/any_year.h"
#include "tests/support/sntp_responder.h"
#include "tests/support/synchronised.h"

namespace quorix::sync {
namespace {

using std::chrono::milliseconds;

constexpr const char* kKeyExchangeFailed = "Error: NTS の鍵交換に失敗\n";
constexpr const char* kReplyUnusable = "Error: NTS で認証できる応答がありません\n";
constexpr const char* kTimedOut = "Error: タイムアウトしました\n";
constexpr const char* kNotAuthenticated =
    "原因: 応答を認証できませんでした (別の送り手か、途中で書き換えられた応答です)\n";

// The socket layer, with the datagrams changed on their way as an attacker
// on the path would change them.
class TamperingSockets : public platform::PosixSockets {
 public:
  std::function<void(std::uint8_t* data, std::size_t size)> onSend;
  std::function<void(std::uint8_t* data, long size)> onReceive;

  platform::SendResult SendTo(platform::SocketHandle socket, const std::uint8_t* data, std::size_t size,
                              const platform::Endpoint& destination,
                              platform::Departures& departures) override {
    std::vector<std::uint8_t> sent(data, data + size);
    if (onSend) {
      onSend(sent.data(), sent.size());
    }
    const platform::SendResult result =
        PosixSockets::SendTo(socket, sent.data(), sent.size(), destination, departures);
    if (readsNoKernelStamp) {
      departures.clear();
    }
    return result;
  }
  // The kernel's stamps are of the real clock; a test that reads another
  // must not mix the two.
  bool readsNoKernelStamp = false;
  // The first datagram is received as a forger on the path would send it,
  // a byte changed; the genuine one follows.
  bool forgeFirst = false;

  platform::WaitResult WaitReadable(platform::SocketHandle socket, std::chrono::milliseconds limit,
                                    platform::Departures& departures) override {
    if (held_) {
      return platform::WaitResult::kReadable;
    }
    const platform::WaitResult result = PosixSockets::WaitReadable(socket, limit, departures);
    if (readsNoKernelStamp) {
      departures.clear();
    }
    return result;
  }
  long ReceiveFrom(platform::SocketHandle socket, std::uint8_t* buffer, std::size_t capacity,
                   platform::Endpoint& sender, std::optional<platform::ArrivalTime>& arrival) override {
    if (held_) {
      std::copy(held_->begin(), held_->end(), buffer);
      sender = heldSender_;
      arrival = heldArrival_;
      const long size = static_cast<long>(held_->size());
      held_.reset();
      return size;
    }
    const long received = PosixSockets::ReceiveFrom(socket, buffer, capacity, sender, arrival);
    if (readsNoKernelStamp) {
      arrival.reset();
    }
    if (forgeFirst && received > 0) {
      forgeFirst = false;
      held_.emplace(buffer, buffer + received);
      heldSender_ = sender;
      heldArrival_ = arrival;
      buffer[received - 5] ^= 0x01;
      return received;
    }
    if (onReceive && received > 0) {
      onReceive(buffer, received);
    }
    return received;
  }

 private:
  std::optional<std::vector<std::uint8_t>> held_;
  platform::Endpoint heldSender_;
  std::optional<platform::ArrivalTime> heldArrival_;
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
    testing::AllowAnyYear(settings_);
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
  EXPECT_TRUE(quorix::testing::Synchronised(log[4]));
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
           Case{"nts://nts.quorix.test:4999", "原因: 鍵交換のサーバ 127.0.0.1 のポート 4999 に接続できません\n"},
           // TLS 1.2 only, TLS 1.3 without ALPN, and ALPN for another
           // protocol: none of them is NTS's key exchange.
           Case{"nts://nts.quorix.test:4464", "原因: サーバと共通のプロトコルか暗号方式がありません\n"},
           Case{"nts://nts.quorix.test:4465", "原因: サーバと共通のプロトコルか暗号方式がありません\n"},
           Case{"nts://nts.quorix.test:4466", "原因: サーバと共通のプロトコルか暗号方式がありません\n"},
       }) {
    EXPECT_EQ(Attempt(c.entry), (std::vector<std::string>{kKeyExchangeFailed, c.reason})) << c.entry;
  }
  // Nothing is tried for an entry that names no server: it is no failed
  // key exchange.
  for (const Case& c : {
           Case{"nts://nts.quorix.test:", "原因: nts://ホスト名 か nts://ホスト名:ポート の形で入力してください "
                                          "(IPv6 アドレスは [ ] で囲みます)\n"},
           Case{"nts://nts.quorix.test:99999", "原因: ポート番号 99999 はありません (ポートは 1 から 65535 までです)\n"},
       }) {
    EXPECT_EQ(Attempt(c.entry),
              (std::vector<std::string>{"Error: nts:// の後のサーバの指定が正しくありません\n", c.reason}))
        << c.entry;
  }
  EXPECT_TRUE(steps_.empty());
}

TEST_F(NtsServerTest, APlainServerThatTheKeyExchangeNamesIsNotBelieved) {
  // The key exchange on 4461 sends the NTP request to plain.quorix.test,
  // port 1123, where an SNTP server answers without NTS.
  testing::SntpResponder plain("127.0.0.3", 1123);
  plain.SetTransmit(2208988800u + 1135938094u, 0);
  settings_.replyTimeLimit = milliseconds(500);
  EXPECT_EQ(Attempt("nts://nts.quorix.test:4461"),
            (std::vector<std::string>{kTimedOut, "問い合わせ先: 「plain.quorix.test」 (127.0.0.3) ポート 1123\n",
                                      kNotAuthenticated}));
  EXPECT_EQ(plain.Requests().size(), 1u);
  EXPECT_TRUE(steps_.empty());
}

TEST_F(NtsServerTest, AReplyChangedOnTheWayIsNotBelieved) {
  // One byte of the authenticator's ciphertext, near the reply's end.
  sockets_.onReceive = [](std::uint8_t* data, long size) { data[size - 5] ^= 0x01; };
  settings_.replyTimeLimit = milliseconds(500);
  EXPECT_EQ(Attempt("nts://nts.quorix.test"),
            (std::vector<std::string>{kTimedOut, "問い合わせ先: 「127.0.0.1」 ポート 123\n", kNotAuthenticated}));
  EXPECT_TRUE(steps_.empty());
}

TEST_F(NtsServerTest, AForgedDatagramBeforeTheReplyIsPassedOver) {
  sockets_.forgeFirst = true;
  const auto log = Attempt("nts://nts.quorix.test");
  ASSERT_EQ(log.size(), 5u) << log.front();
  EXPECT_TRUE(quorix::testing::Synchronised(log[4]));
  EXPECT_EQ(steps_.size(), 1u);
}

TEST_F(NtsServerTest, TheRequestGoesWhereTheKeysWereAgreed) {
  // dual.quorix.test names ::1 first, where nothing serves: the key
  // exchange falls back to 127.0.0.1, and so must the request.
  const auto log = Attempt("nts://dual.quorix.test");
  ASSERT_EQ(log.size(), 5u) << log.front() << (log.size() > 1 ? log[1] : "");
  EXPECT_NE(log[2].find("応答 127.0.0.1"), std::string::npos) << log[2];
  EXPECT_EQ(steps_.size(), 1u);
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

TEST_F(NtsServerTest, AClockYearsOffIsSetOnlyWhereRoughtimeServersAgreeOnTheTime) {
  // This computer's clock six years ahead, every reading of it alike, the
  // kernel's stamps of requests and replies too: every certificate has
  // expired.
  constexpr auto kSixYears = std::chrono::hours(24 * 365 * 6);
  services_.readClock = [kSixYears] { return platform::ReadRealtimeClock() + kSixYears; };
  platform::ClockShiftedSockets sixYearsOff(sockets_, kSixYears);
  services_.sockets = &sixYearsOff;
  services_.roughtimeServers = [] { return RoughtimeList{}; };
  EXPECT_EQ(Attempt("nts://nts.quorix.test"),
            (std::vector<std::string>{
                kKeyExchangeFailed,
                "原因: サーバ証明書はこのパソコンの現在の時刻では有効ではありません。時計が大きくずれているかもしれません。"
                "一度だけ nts:// を付けずにサーバ名を入れて補正し、それからもう一度試してください\n"}));

  testing::RoughtimeResponder first;
  testing::RoughtimeResponder second;
  const std::string firstName = "127.0.0.1:" + std::to_string(first.port());
  const std::string secondName = "127.0.0.1:" + std::to_string(second.port());
  services_.roughtimeServers = [&] {
    return RoughtimeList{{{"127.0.0.1", first.port(), first.publicKey()},
                          {"127.0.0.1", second.port(), second.publicKey()}},
                         {}};
  };
  const auto vouched = Attempt("nts://nts.quorix.test");
  ASSERT_EQ(vouched.size(), 6u) << vouched.front() << (vouched.size() > 1 ? vouched[1] : "");
  EXPECT_EQ(vouched[3], "NTS で認証された応答です: nts.quorix.test\n");
  EXPECT_EQ(vouched[4], "証明書の有効期間は Roughtime サーバが保証した時刻で確かめました: " + firstName + ", " +
                            secondName + "\n");
  ASSERT_EQ(steps_.size(), 1u);
  // chronyd serves this machine's own clock: the right step is minus six
  // years, give or take loopback's round trip.
  EXPECT_LT(std::chrono::abs(steps_[0] + kSixYears), std::chrono::milliseconds(1));

  // Both a day off alike: they vouch for a time the certificate is valid
  // at, but the NTS server's answer lies outside it, and the two sources
  // that must agree do not.
  first.SetLie(std::chrono::hours(24));
  second.SetLie(std::chrono::hours(24));
  const auto disagreeing = Attempt("nts://nts.quorix.test");
  ASSERT_EQ(disagreeing.size(), 7u) << disagreeing.front();
  EXPECT_EQ(disagreeing[5], "Error: NTS サーバの時刻が Roughtime サーバの保証した時刻と一致しません\n");
  EXPECT_EQ(disagreeing[6].rfind("原因: NTS サーバ 127.0.0.1 の時刻のずれは -189216000.", 0), 0u) << disagreeing[6];
  EXPECT_NE(disagreeing[6].find("Roughtime サーバ (" + firstName + ", " + secondName + ") が保証したずれは -1891296"),
            std::string::npos)
      << disagreeing[6];
  EXPECT_EQ(steps_.size(), 1u);
  first.SetLie(std::chrono::seconds(0));
  second.SetLie(std::chrono::seconds(0));

  // One of them a year off: neither is believed, and nothing is set.
  second.SetLie(std::chrono::hours(24 * 365));
  EXPECT_EQ(Attempt("nts://nts.quorix.test"),
            (std::vector<std::string>{kKeyExchangeFailed,
                                      "原因: サーバ証明書はこのパソコンの現在の時刻では有効ではありません。"
                                      "Roughtime サーバ 「" + firstName + "」 と 「" + secondName +
                                          "」 の時刻が食い違っているため、どちらも信用できません。時計は変更しません\n"}));
  // A certificate that has expired by any account stays refused.
  second.SetLie(std::chrono::seconds(0));
  const auto expired = Attempt("nts://nts.quorix.test:4462");
  ASSERT_EQ(expired.size(), 2u);
  EXPECT_EQ(expired[1].rfind("原因: サーバ証明書は Roughtime サーバが保証した時刻 (", 0), 0u) << expired[1];
  EXPECT_EQ(steps_.size(), 1u);
}

}  // namespace
}  // namespace quorix::sync
