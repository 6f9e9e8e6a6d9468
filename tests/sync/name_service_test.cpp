// Entries as users type them, looked up as on a desktop: a hosts file and a
// name server on loopback that this test serves, or holds silent
// (tests/support/with_name_service.sh).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "sync/sync_clock.h"
#include "sync/time_conversion.h"
#include "tests/support/any_year.h"
#include "tests/support/sntp_responder.h"
#include "tests/support/synchronised.h"

namespace quorix::sync {
namespace {

using std::chrono::milliseconds;

// A name server on 127.0.0.1:53 that answers every question "no such
// name" (or with another response code), or none at all.
class LoopbackNameServer {
 public:
  static constexpr unsigned char kNoSuchName = 3;
  static constexpr unsigned char kServerFailure = 2;
  static constexpr unsigned char kRefused = 5;
  explicit LoopbackNameServer(bool answers, unsigned char code = kNoSuchName) : answers_(answers), code_(code) {
    socket_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(53);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bound_ = ::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    thread_ = std::thread([this] { Serve(); });
  }
  ~LoopbackNameServer() {
    stop_ = true;
    thread_.join();
    ::close(socket_);
  }
  LoopbackNameServer(const LoopbackNameServer&) = delete;
  LoopbackNameServer& operator=(const LoopbackNameServer&) = delete;

  bool bound() const { return bound_; }
  int questions() const { return questions_; }

 private:
  void Serve() {
    while (!stop_) {
      pollfd ready{socket_, POLLIN, 0};
      if (::poll(&ready, 1, 50) <= 0) {
        continue;
      }
      unsigned char query[512];
      sockaddr_storage from{};
      socklen_t length = sizeof from;
      const ssize_t size =
          ::recvfrom(socket_, query, sizeof query, 0, reinterpret_cast<sockaddr*>(&from), &length);
      if (size < 12) {
        continue;
      }
      ++questions_;
      if (!answers_) {
        continue;
      }
      // The question back, flagged as an answer with the code and no records.
      query[2] = 0x81;
      query[3] = static_cast<unsigned char>(0x80 | code_);
      for (int i = 6; i < 12; ++i) {
        query[i] = 0;
      }
      ::sendto(socket_, query, static_cast<std::size_t>(size), 0, reinterpret_cast<sockaddr*>(&from),
               length);
    }
  }

  bool answers_;
  unsigned char code_;
  int socket_ = -1;
  bool bound_ = false;
  std::atomic<bool> stop_{false};
  std::atomic<int> questions_{0};
  std::thread thread_;
};

class NameServiceTest : public ::testing::Test {
 protected:
  NameServiceTest() : responder_("127.0.0.2") {
    responder_.SetTransmit(kSecondsFrom1900To1970 + 1135938094u, 0);
    services_.stepClock = [this](platform::ClockOffset) {
      ++steps_;
      return platform::ClockStep::kStepped;
    };
    settings_.serverPort = responder_.port();
    settings_.localPort = 0;
    settings_.replyTimeLimit = milliseconds(1000);
    testing::AllowAnyYear(settings_);
  }

  std::vector<std::string> Attempt(const std::string& entry) {
    std::vector<std::string> log;
    SyncClock(entry, [&log](const std::string& line) { log.push_back(line); }, services_, settings_);
    return log;
  }

  testing::SntpResponder responder_;
  SyncServices services_;
  SyncSettings settings_;
  int steps_ = 0;
};

TEST_F(NameServiceTest, EntriesAsTypedReachTheServerTheyName) {
  // Spaces around, full-width forms from a Japanese input method, a name in
  // Japanese (IDNA) and capitals all name 127.0.0.2.
  const char* entries[] = {
      "127.0.0.2",
      " 127.0.0.2\t",
      "１２７．０．０．２",
      "\u3000ｔｉｍｅ．ｑｕｏｒｉｘ．ｔｅｓｔ\u3000",
      "時刻.quorix.test",
      "TIME.quorix.test",
  };
  for (const char* entry : entries) {
    const auto log = Attempt(entry);
    ASSERT_EQ(log.size(), 4u) << entry << ": " << log.front() << (log.size() > 1 ? log[1] : "");
    EXPECT_TRUE(log[2].ends_with("応答 127.0.0.2\n")) << entry << ": " << log[2];
    EXPECT_TRUE(quorix::testing::Synchronised(log[3])) << entry;
  }
  EXPECT_EQ(steps_, static_cast<int>(std::size(entries)));
}

TEST_F(NameServiceTest, ANameServerThatNeverAnswersEndsTheAttemptWithinItsLimit) {
  LoopbackNameServer silent(false);
  ASSERT_TRUE(silent.bound());
  // An nts:// entry's key-exchange server is looked up within the same limit.
  for (const char* entry : {"silent.quorix.test", "nts://silent.quorix.test"}) {
    const auto start = std::chrono::steady_clock::now();
    const auto log = Attempt(entry);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(log, (std::vector<std::string>{
                       "名前の解決に失敗\n",
                       "原因: 「silent.quorix.test」 を問い合わせたネームサーバが 3 秒以内に応答しませんでした\n"}))
        << entry;
    // The resolver alone would wait 10 s, twice over with the search domain.
    EXPECT_LT(took, milliseconds(3500)) << entry;
  }
  EXPECT_GE(silent.questions(), 2);
  EXPECT_EQ(steps_, 0);
}

// Offline, the resolver's name server refuses at once (nothing listens on
// 127.0.0.1:53 here): nothing waited, and the line says to check the
// network, not that a name server was slow.
TEST_F(NameServiceTest, ANameServerThatCannotBeReachedIsToldFromASilentOne) {
  for (const char* entry : {"offline.quorix.test", "nts://offline.quorix.test"}) {
    const auto log = Attempt(entry);
    EXPECT_EQ(log, (std::vector<std::string>{"名前の解決に失敗\n",
                                             "原因: 「offline.quorix.test」 を問い合わせるネームサーバに届かないか、"
                                             "すぐに断られました。このパソコンがネットワークにつながっているか確かめてください\n"}))
        << entry;
  }
  EXPECT_EQ(steps_, 0);
}

TEST_F(NameServiceTest, ANameThatDoesNotExistIsToldFromASilentNameServer) {
  LoopbackNameServer answering(true);
  ASSERT_TRUE(answering.bound());
  const auto log = Attempt("nosuch.quorix.test");
  EXPECT_EQ(log, (std::vector<std::string>{"名前の解決に失敗\n",
                                           "原因: 「nosuch.quorix.test」 という名前は見つかりません\n"}));
  EXPECT_GE(answering.questions(), 1);
}

// A name server that answers, with a failure of its own for this name (a
// DNSSEC failure, a broken zone), is told from one out of reach.
TEST_F(NameServiceTest, ANameServerThatAnswersWithAFailureIsSaidSo) {
  // SERVFAIL, and REFUSED (a name server that serves other networks only).
  for (const unsigned char code : {LoopbackNameServer::kServerFailure, LoopbackNameServer::kRefused}) {
    LoopbackNameServer failing(true, code);
    ASSERT_TRUE(failing.bound());
    for (const char* entry : {"broken.quorix.test", "nts://broken.quorix.test"}) {
      EXPECT_EQ(Attempt(entry),
                (std::vector<std::string>{"名前の解決に失敗\n",
                                          "原因: ネームサーバは応答しましたが、「broken.quorix.test」 については答えられません"
                                          "でした (SERVFAIL など、ネームサーバの側の失敗です)。しばらく待ってから試すか、"
                                          "別のサーバ名を使ってください\n"}))
          << entry << ", code " << int{code};
    }
  }
  EXPECT_EQ(steps_, 0);
}

TEST_F(NameServiceTest, ANameIdnaRefusesIsSaidSoWithoutAsking) {
  LoopbackNameServer answering(true);
  ASSERT_TRUE(answering.bound());
  // A label may not begin with a combining mark.
  const auto log = Attempt("\u0301bad.quorix.test");
  EXPECT_EQ(log, (std::vector<std::string>{
                     "名前の解決に失敗\n",
                     "原因: 「\u0301bad.quorix.test」 はホスト名として使えない文字を含んでいます\n"}));
  EXPECT_EQ(answering.questions(), 0);
}

}  // namespace
}  // namespace quorix::sync
