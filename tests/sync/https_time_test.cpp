/*
 * Checks how the time is drawn from HTTP Date fields, from parsing one field up to whole runs of
 * SyncClock, without a web server. FakeWeb takes the place of the TLS exchange: it answers from a
 * simulated server clock and moves the thread's clientNow on, which the tested code reads through
 * readClock, so spaced requests cost no real waiting. HttpsTimeTest measures single addresses;
 * HttpsAttemptTest adds faked lookups, a step that is merely recorded and the log;
 * HttpsFallbackTest adds an NTP responder. Servers must be in FakeWeb's map before a run starts,
 * because its lookups there take no lock.
 */
#include "sync/https_time.h"
#include "sync/http_date.h"
#include "sync/sync_clock.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/roughtime_responder.h"
#include "tests/support/scoped_time_zone.h"
#include "tests/support/sntp_responder.h"

namespace quorix::sync {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using std::chrono::seconds;

constexpr std::int64_t kNovember1994 = 784111777;  // Sun, 06 Nov 1994 08:49:37 GMT

TEST(HttpDateTest, ReadsEachFormARecipientMustAndNothingElse) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> seconds;
  };
  const std::optional<std::int64_t> none;
  // Most refused rows have one thing wrong. 30 February 1995 would roll over to 2 March, which was
  // a Thursday, so the weekday fits and the day itself must be what is refused. In the asctime
  // form the day fills two characters, by a blank or a zero: "Nov  6" and "Nov 06" are read, "Nov
  // 6" is not.
  for (const Case& c : {
           Case{"Sun, 06 Nov 1994 08:49:37 GMT", kNovember1994},
           Case{"Sunday, 06-Nov-94 08:49:37 GMT", kNovember1994},
           Case{"Sun Nov  6 08:49:37 1994", kNovember1994},
           Case{"Thu, 01 Jan 1970 00:00:00 GMT", 0},
           Case{"Sat, 31 Dec 2016 23:59:60 GMT", 1483228800},  // a leap second reads as the next
           Case{"Fri, 29 Feb 2036 12:00:00 GMT", 2087899200},
           Case{"Mon, 06 Nov 1994 08:49:37 GMT", none},  // the weekday is not the date's
           Case{"Sun, 6 Nov 1994 08:49:37 GMT", none},   // one digit
           Case{"sun, 06 nov 1994 08:49:37 GMT", none},  // the names are case-sensitive
           Case{"Sun, 06 Nov 1994 08:49:37 UTC", none},
           Case{"Sun, 06 Nov 1994 08:49:37 +0000", none},
           Case{"Sun, 06 Nov 1994 24:00:00 GMT", none},
           Case{"Sun, 06 Nov 1994 08:60:00 GMT", none},
           Case{"Thu, 30 Feb 1995 08:49:37 GMT", none},
           Case{"Sun, 06 Nov 1994 08:49:37 GMT ", none},
           Case{"Sun Nov 06 08:49:37 1994", kNovember1994},
           Case{"Sun Nov 6 08:49:37 1994", none},
           Case{"1994-11-06T08:49:37Z", none},
           Case{"", none},
       }) {
    // The year passed in matters to the two-digit form: from 2027, 2094 would be 67 years ahead,
    // so 94 reads as 1994.
    EXPECT_EQ(ParseHttpDate(c.text, 2027), c.seconds) << c.text;
  }
  // RFC 850's two digits: never more than 50 years ahead of this year.
  EXPECT_EQ(ParseHttpDate("Sunday, 06-Nov-94 08:49:37 GMT", 2027), kNovember1994);
  EXPECT_EQ(ParseHttpDate("Friday, 01-Jan-77 00:00:00 GMT", 2027), 3376684800);    // 2077: 50 years ahead
  EXPECT_EQ(ParseHttpDate("Sunday, 01-Jan-78 00:00:00 GMT", 2027), 252460800);      // 2078 is 51: 1978
  // The weekday does not choose the century. From 2027, 78 is settled as 1978, which began on a
  // Sunday, so "Saturday" is refused; from 2028, 2078 is exactly 50 years ahead and the same text
  // is accepted.
  EXPECT_EQ(ParseHttpDate("Saturday, 01-Jan-78 00:00:00 GMT", 2027), std::nullopt);  // 2078's weekday
  EXPECT_EQ(ParseHttpDate("Saturday, 01-Jan-78 00:00:00 GMT", 2028), 3408220800);
}

TEST(HttpsEntryTest, NamesTheHostAndPort) {
  struct Case {
    const char* text;
    const char* host;  // nullptr: not well formed
    std::uint16_t port;
  };
  // The scheme is read in either case, a missing port means 443, and brackets around an IPv6
  // address are taken off. A lone slash at the end is allowed, while a path, a user name, an empty
  // host or port 0 makes the entry malformed.
  for (const Case& c : {Case{"https://www.example", "www.example", 443},
                        Case{"HTTPS://www.example/", "www.example", 443},
                        Case{"https://127.0.0.1:8443", "127.0.0.1", 8443},
                        Case{"https://[::1]", "::1", 443}, Case{"https://", nullptr, 0},
                        Case{"https://www.example:0", nullptr, 0},
                        Case{"https://www.example/time", nullptr, 0},
                        Case{"https://user@www.example", nullptr, 0}}) {
    const auto entry = ParseHttpsEntry(c.text);
    // Stops before the comparisons if a malformed entry was accepted, since its expected host is a
    // null pointer.
    ASSERT_EQ(entry.has_value(), c.host != nullptr) << c.text;
    if (entry) {
      EXPECT_EQ(entry->host, c.host) << c.text;
      EXPECT_EQ(entry->port, c.port) << c.text;
    }
  }
  EXPECT_FALSE(IsHttpsEntry("http://www.example"));
  EXPECT_FALSE(IsHttpsEntry("www.example"));
}

TEST(OffsetRangeTest, AnAnswerBoundsTheOffsetByItsWholeSecondAndItsExchange) {
  const platform::ClockReading sent{seconds(1000)};
  // The Date 1125 stands for a server clock anywhere from 1125 up to 1126, read at some moment
  // between 1000.000 and 1000.040. The least offset is therefore 1125 - 1000.040 = 124.960 s and
  // the greatest 1126 - 1000 = 126 s: one second plus the round trip.
  const OffsetRange range = RangeOfDate(1125, sent, sent + milliseconds(40));
  EXPECT_EQ(range.earliest, seconds(125) - milliseconds(40));
  EXPECT_EQ(range.latest, seconds(126));
  // Ranges without a common point give no value; otherwise the overlap begins at the later of the
  // two starts, here 2 s.
  EXPECT_FALSE(Overlap({seconds(1), seconds(2)}, {seconds(3), seconds(4)}));
  EXPECT_EQ(Overlap({seconds(1), seconds(3)}, {seconds(2), seconds(4)})->earliest, seconds(2));
}

// Formats in UTC whatever the local zone; %d keeps the two digits that the parser demands of this
// form.
std::string ImfDate(std::int64_t seconds) {
  const std::time_t time = static_cast<std::time_t>(seconds);
  std::tm utc{};
  gmtime_r(&time, &utc);
  char text[64];
  std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &utc);
  return text;
}

// Web servers on a fake network: each address's server clock runs its
// offset ahead of this computer's, each exchange takes its round trip, and
// a wait for the next request moves this computer's clock on, a clock of
// each address's own thread.
thread_local platform::ClockReading clientNow{};

// As it stands, an honest server with this computer's time, status 200 and a 30 ms round trip.
// Tests change the one field they are about.
struct FakeServer {
  nanoseconds offset{};
  nanoseconds roundTrip = milliseconds(30);
  platform::TlsFailure failure = platform::TlsFailure::kNone;
  int status = 200;
  std::string location;
  // Receives the server's time as whole Unix seconds and returns the field's text, so a test can
  // send an empty, malformed or jumping Date.
  std::function<std::string(std::int64_t)> date = ImfDate;
  // Where set, the certificate is valid only within a day of the server's
  // own time: a verification at another time fails.
  bool certificateOfItsTime = false;
};

FakeServer ServerAhead(nanoseconds offset, nanoseconds roundTrip = milliseconds(30)) {
  FakeServer server;
  server.offset = offset;
  server.roundTrip = roundTrip;
  return server;
}

// Plays the TLS layer for the code under test. Ask may run on several threads at once: the clock
// is each thread's own, the record of exchanges is locked, and the servers are just read.
class FakeWeb {
 public:
  std::map<std::string, FakeServer> servers;  // by address
  // Entered when an exchange has run to its end, so one that stops with a TLS failure leaves no
  // entry. With several addresses the order is that of finishing, not that of the map.
  std::vector<std::vector<platform::HeadAnswer>> exchanges;
  // This computer's clock as each exchange begins.
  platform::ClockReading start = platform::ClockReading(seconds(1'800'000'000)) + milliseconds(123);

  // Simulates one connection: certificate first, then requests until nextRequestAt gives no
  // further time. An address that is not in the map makes at() throw.
  platform::HttpsDateResult Ask(const platform::HttpsDateRequest& request) {
    const FakeServer& server = servers.at(platform::AddressText(request.address));
    // Starts each exchange at the same instant, whatever an earlier one left in this thread's
    // clock.
    clientNow = start;
    platform::HttpsDateResult result;
    result.failure = server.failure;
    const auto serverSeconds = std::chrono::floor<seconds>(clientNow + server.offset).time_since_epoch().count();
    // The tolerance is one day in seconds: a verification time six years off fails, one an hour
    // off passes.
    if (server.certificateOfItsTime && std::abs(request.verificationTime() - serverSeconds) > 86'400) {
      result.failure = platform::TlsFailure::kNotValidNow;
      return result;
    }
    if (server.failure != platform::TlsFailure::kNone) {
      return result;
    }
    for (;;) {
      platform::HeadAnswer answer;
      answer.sent = request.readClock();
      // The server reads its clock halfway through the exchange. With a 30 ms round trip and an
      // offset of 125.3 s, a request sent at t is stamped with the whole second of t + 125.315 s.
      const auto read = answer.sent + server.roundTrip / 2 + server.offset;
      answer.status = server.status;
      answer.location = server.location;
      answer.date = server.date(std::chrono::floor<seconds>(read).time_since_epoch().count());
      // The clock has to move between the two readings, or the round trip would come out as zero
      // and the ranges too narrow.
      clientNow += server.roundTrip;
      answer.arrived = request.readClock();
      answer.taken = request.bootClockNow();
      result.answers.push_back(answer);
      // The tested code sees all answers so far and picks the moment that tells it most, or ends
      // the exchange.
      const auto next = request.nextRequestAt(result.answers);
      if (!next) break;
      EXPECT_GE(*next, clientNow) << "a request set for a time gone by";
      EXPECT_LE(*next - clientNow, seconds(2)) << "a wait longer than a second boundary needs";
      // Jumps to the chosen moment instead of sleeping. The max keeps the clock from running
      // backwards even when the expectation above has failed.
      clientNow = std::max(clientNow, *next);
    }
    const std::lock_guard lock(mutex_);
    exchanges.push_back(result.answers);
    return result;
  }

 private:
  std::mutex mutex_;
};

// Calls MeasureOverHttps directly, below the choice among servers and the log, to look at the
// range or the refusal of each address.
class HttpsTimeTest : public ::testing::Test {
 protected:
  HttpsTimeTest() {
    services_.askDates = [this](const platform::HttpsDateRequest& request) { return web_.Ask(request); };
    services_.readClock = [] { return clientNow; };
  }
  // The targets share one host name and differ in address. The texts must be numeric, because the
  // parsed value is dereferenced unchecked.
  std::vector<HttpsAddressTime> Measure(const std::vector<std::string>& addresses) {
    std::vector<HttpsTarget> targets;
    for (const std::string& address : addresses) {
      targets.push_back(
          {{"www.example", 443}, {*platform::DefaultSockets().ParseNumericAddress(address), 443}, std::nullopt});
    }
    return MeasureOverHttps(targets, services_, {});
  }
  FakeWeb web_;
  HttpsServices services_;
};

TEST_F(HttpsTimeTest, AFewRequestsNarrowTheSecondDownTowardsTheRoundTripAndHoldTheTruth) {
  // Offsets of both signs, one just short of a whole second and none at all, each crossed with a
  // short, a middling and a long round trip.
  for (const nanoseconds offset : {nanoseconds(seconds(125) + milliseconds(300)), nanoseconds(seconds(-3)),
                                   nanoseconds(milliseconds(999)), nanoseconds(0)}) {
    for (const nanoseconds roundTrip : {nanoseconds(milliseconds(1)), nanoseconds(milliseconds(30)),
                                        nanoseconds(milliseconds(80))}) {
      web_.servers = {{"127.0.0.1", ServerAhead(offset, roundTrip)}};
      // Cleared for each pair, so that exchanges.at(0) further down is the exchange just made.
      web_.exchanges.clear();
      const auto measured = Measure({"127.0.0.1"});
      ASSERT_EQ(measured.size(), 1u);
      ASSERT_TRUE(measured[0].range) << measured[0].refused;
      const OffsetRange range = *measured[0].range;
      // A narrow range is worth nothing if it misses the truth, so both ends are checked before
      // the width.
      EXPECT_LE(range.earliest, offset);
      EXPECT_GE(range.latest, offset);
      // The requests within the limit halve a second at least five times
      // (31 ms), down to two round trips.
      EXPECT_LE(range.Width(), std::max<nanoseconds>(milliseconds(32), 2 * roundTrip + milliseconds(2)))
          << offset.count() << " " << roundTrip.count();
      EXPECT_LE(measured[0].answers, 10);
      const auto& answers = web_.exchanges.at(0);
      // Six seconds on the simulated clock, from the first request to the last answer.
      EXPECT_LE(answers.back().arrived - answers.front().sent, seconds(6));
      for (std::size_t i = 1; i < answers.size(); ++i) {
        EXPECT_GE(answers[i].sent - answers[i - 1].arrived, milliseconds(100)) << "not spaced as a polite client";
      }
    }
  }
}

TEST_F(HttpsTimeTest, AnAnswerThatCarriesNoTimeSaysWhy) {
  struct Case {
    FakeServer server;
    const char* refused;
    const char* redirectedTo;
  };
  FakeServer noDate;
  noDate.date = [](std::int64_t) { return std::string(); };
  FakeServer badDate;
  badDate.date = [](std::int64_t) { return std::string("2027-01-04 12:00:00"); };
  FakeServer loginPage;
  loginPage.status = 302;
  loginPage.location = "http://login.hotel.example/portal?from=www.example";
  FakeServer sameHost = loginPage;
  sameHost.location = "https://WWW.example./index.html";
  FakeServer jumping;
  int calls = 0;
  // The third answer is 5 s ahead of the others. One answer leaves about a second of doubt, so its
  // range cannot meet theirs. The counter is shared by all copies of the function, and a single
  // address is asked.
  jumping.date = [&calls](std::int64_t seconds) { return ImfDate(seconds + (calls++ == 2 ? 5 : 0)); };
  for (const Case& c : {Case{noDate, "no Date field", ""},
                        Case{badDate, "a Date not in a form HTTP allows: 2027-01-04 12:00:00", ""},
                        Case{loginPage, "redirected to another host", "login.hotel.example"},
                        Case{sameHost, "", ""},
                        Case{jumping, "Date fields that contradict each other", ""}}) {
    web_.servers = {{"127.0.0.1", c.server}};
    const auto measured = Measure({"127.0.0.1"});
    EXPECT_EQ(measured[0].refused, c.refused);
    EXPECT_EQ(measured[0].redirectedTo, c.redirectedTo);
    // A range is there exactly when no refusal is given.
    EXPECT_EQ(measured[0].range.has_value(), std::string(c.refused).empty()) << c.refused;
  }
}

// Every address of the entry at once, chosen among as NTP answers are.
class HttpsAttemptTest : public ::testing::Test {
 protected:
  // Replaces name lookup alone; the rest of the sockets stays as inherited, which the NTP
  // exchanges of the derived fixture rely on. A name missing from byName resolves to all of the
  // given addresses.
  class Addresses : public platform::PosixSockets {
   public:
    std::vector<platform::IpAddress> given;
    std::map<std::string, std::string> byName;  // a name of the fallback list, its one address
    platform::HostLookup LookupHost(const std::string& name, std::chrono::milliseconds) override {
      if (const auto found = byName.find(name); found != byName.end()) {
        return {platform::LookupOutcome::kFound, {*ParseNumericAddress(found->second)}};
      }
      return {platform::LookupOutcome::kFound, given};
    }
  };

  // In POSIX notation the sign is reversed: JST-9 is nine hours ahead of UTC. Fixing the zone
  // keeps local times independent of the machine.
  HttpsAttemptTest() : zone_("JST-9") {
    services_.sockets = &sockets_;
    services_.askDatesOverHttps = [this](const platform::HttpsDateRequest& request) { return web_.Ask(request); };
    services_.readClock = [] { return clientNow; };
    services_.systemClockSynchronised = [] { return false; };
    services_.stepClock = [this](platform::ClockOffset offset) {
      steps_.push_back(offset);
      return platform::ClockStep::kStepped;
    };
    settings_.localPort = 0;
    // Lies below 1'800'000'000, where the simulated clock of these runs starts.
    settings_.earliestTime = platform::ClockReading(seconds(1'700'000'000));
    // No variable is ever set, so a proxy configured on the machine cannot divert a run.
    services_.environment = [](const char*) { return std::nullopt; };
  }

  // Replaces the servers and the lookup's addresses, keeping their order. It does not clear
  // steps_, so a test with several attempts has to do that itself.
  std::vector<std::string> Attempt(const std::vector<std::pair<std::string, FakeServer>>& servers,
                                   const std::string& entry = "https://www.example") {
    web_.servers.clear();
    sockets_.given.clear();
    for (const auto& [address, server] : servers) {
      web_.servers[address] = server;
      sockets_.given.push_back(*platform::DefaultSockets().ParseNumericAddress(address));
    }
    std::vector<std::string> log;
    // Sets the calling thread's clock; FakeWeb sets the clock again, 123 ms later, on whichever
    // thread runs an exchange.
    clientNow = platform::ClockReading(seconds(1'800'000'000));
    SyncClock(entry, [&log](const std::string& line) { log.push_back(line); }, services_,
              settings_);
    return log;
  }

  // The words must stand within one line of the log; a phrase split over two is not found.
  static bool Says(const std::vector<std::string>& log, const std::string& words) {
    for (const std::string& line : log) {
      if (line.find(words) != std::string::npos) return true;
    }
    return false;
  }

  testing::ScopedTimeZone zone_;
  Addresses sockets_;
  FakeWeb web_;
  SyncServices services_;
  SyncSettings settings_;
  std::vector<nanoseconds> steps_;
};

std::string Joined(const std::vector<std::string>& log) {
  std::string text;
  for (const std::string& line : log) text += line + "|";
  return text;
}

// The liar comes first in the list, so being asked first must not help it. Its offset is 125.3 + 7
// = 132.3 s, which the log shows as "+132.", and the three others outvote it.
TEST_F(HttpsAttemptTest, ALyingDateAmongThreeHonestOnesMovesNothing) {
  const nanoseconds truth = seconds(125) + milliseconds(300);
  const FakeServer honest = ServerAhead(truth);
  const FakeServer liar = ServerAhead(truth + seconds(7));
  const auto log = Attempt({{"127.0.0.1", liar}, {"127.0.0.2", honest}, {"127.0.0.3", honest},
                            {"127.0.0.4", honest}});
  ASSERT_EQ(steps_.size(), 1u) << Joined(log);
  const auto error = std::chrono::abs(steps_[0] - truth);
  EXPECT_LT(error, milliseconds(40)) << Joined(log);
  EXPECT_TRUE(Says(log, "時刻は HTTPS で https://www.example の Date ヘッダから測りました")) << Joined(log);
  EXPECT_TRUE(Says(log, "HTTPSサーバ時刻 ")) << Joined(log);
  EXPECT_TRUE(Says(log, "(4 台中 4 台が応答、3 台が一致)")) << Joined(log);
  EXPECT_TRUE(Says(log, "多数と一致しなかったアドレス (時刻の正しくないサーバかもしれません): 127.0.0.1 (+132.")) << Joined(log);
  // The prefix accepts bounds from 0.030 to 0.039 s, leaving the last digit to where the requests
  // happened to fall.
  EXPECT_TRUE(Says(log, "NTPサーバの時刻に同期しました。時計は今 ±0.03")) << Joined(log);
}

TEST_F(HttpsAttemptTest, TheBoundToldHoldsTheTruth) {
  for (const nanoseconds truth : {nanoseconds(seconds(-3)), nanoseconds(milliseconds(125'300))}) {
    steps_.clear();
    const auto log = Attempt({{"127.0.0.1", ServerAhead(truth)}});
    ASSERT_EQ(steps_.size(), 1u) << Joined(log);
    // rfind from position 0 tests for a prefix, which picks the measurement line and not another
    // that mentions the words later.
    const auto line = std::find_if(log.begin(), log.end(),
                                   [](const std::string& l) { return l.rfind("時刻のずれ ", 0) == 0; });
    ASSERT_NE(line, log.end()) << Joined(log);
    const std::size_t plusMinus = line->find("±");
    ASSERT_NE(plusMinus, std::string::npos);
    const double bound = std::stod(line->substr(plusMinus + 2));
    EXPECT_LE(std::chrono::abs(steps_[0] - truth).count() / 1e9, bound) << *line;
    // Half of the 30 ms round trip is 15 ms, so a bound under 5 ms would claim more than the
    // answers can show.
    EXPECT_GT(bound, 0.005) << *line;
    EXPECT_LT(bound, 0.040) << *line;
  }
}

TEST_F(HttpsAttemptTest, ALoginPageOfTheNetworkIsSaidAndNoTimeTakenFromIt) {
  FakeServer untrusted;
  untrusted.failure = platform::TlsFailure::kUntrustedIssuer;
  FakeServer redirect;
  redirect.status = 302;
  redirect.location = "https://portal.example/login";
  // A certificate from an unknown issuer and a redirect to another host are the two signs of a
  // login page, and both must lead to the same advice.
  for (const FakeServer& server : {untrusted, redirect}) {
    steps_.clear();
    const auto log = Attempt({{"127.0.0.1", server}});
    EXPECT_TRUE(steps_.empty());
    EXPECT_TRUE(Says(log, "Error: HTTPS で時刻を得られませんでした")) << Joined(log);
    EXPECT_TRUE(Says(log, "ログインページかもしれません。ブラウザを開いてログインしてから")) << Joined(log);
  }
}

// The failures are set as results, so even the timeout costs no waiting. The third case carries
// the server's own text through to the cause line.
TEST_F(HttpsAttemptTest, EachFailureHasItsCauseLine) {
  FakeServer silent;
  silent.failure = platform::TlsFailure::kTimedOut;
  FakeServer refused;
  refused.failure = platform::TlsFailure::kNoConnection;
  FakeServer bad;
  bad.date = [](std::int64_t) { return std::string("yesterday"); };
  struct Case {
    FakeServer server;
    const char* cause;
  };
  for (const Case& c : {Case{silent, "原因: HTTPS のサーバが時間内に応答しませんでした"},
                        Case{refused, "原因: www.example のポート 443 (HTTPS) に接続できません"},
                        Case{bad, "原因: サーバの応答に使える Date ヘッダがありません (a Date not in a form HTTP allows: yesterday)"}}) {
    steps_.clear();
    const auto log = Attempt({{"127.0.0.1", c.server}});
    EXPECT_TRUE(steps_.empty());
    EXPECT_TRUE(Says(log, c.cause)) << Joined(log);
  }
}

}  // namespace
}  // namespace quorix::sync

namespace quorix::sync {
namespace {

// A plain entry whose every request goes unanswered: the web servers of the
// fallback list, one address each.
class HttpsFallbackTest : public HttpsAttemptTest {
 protected:
  // Points the NTP side at a responder that stays silent, so each run reaches the fallback unless
  // a test changes the mode.
  HttpsFallbackTest() {
    settings_.serverPort = ntp_.port();
    settings_.replyTimeLimit = milliseconds(300);
    ntp_.SetMode(testing::SntpResponder::Mode::kSilent);
    // The list is read when asked for, so a test can empty fallback_ after the fixture is built.
    services_.httpsFallback = [this] { return fallback_; };
    sockets_.byName = {{"a.example", "127.0.0.21"}, {"b.example", "127.0.0.22"}, {"c.example", "127.0.0.23"}};
  }
  // Adds to the servers already known instead of replacing them, and leaves steps_ as it is. The
  // entry is a numeric address, so the run begins with NTP.
  std::vector<std::string> AttemptWithWeb(const std::vector<std::pair<std::string, FakeServer>>& web) {
    for (const auto& [address, server] : web) {
      web_.servers[address] = server;
    }
    std::vector<std::string> log;
    clientNow = platform::ClockReading(seconds(1'800'000'000));
    sockets_.given = {*platform::DefaultSockets().ParseNumericAddress("127.0.0.1")};
    SyncClock("127.0.0.1", [&log](const std::string& line) { log.push_back(line); }, services_, settings_);
    return log;
  }

  testing::SntpResponder ntp_;
  std::vector<std::string> fallback_{"https://a.example", "https://b.example", "https://c.example"};
};

TEST_F(HttpsFallbackTest, NoNtpAnswerAtAllIsMadeUpForByTheWebServersOfTheList) {
  const nanoseconds truth = seconds(-3);
  const auto log = AttemptWithWeb({{"127.0.0.21", ServerAhead(truth)},
                                   {"127.0.0.22", ServerAhead(truth + seconds(40))},
                                   {"127.0.0.23", ServerAhead(truth)}});
  EXPECT_TRUE(Says(log, "Error: タイムアウトしました")) << Joined(log);
  EXPECT_TRUE(Says(log, "NTP の応答がどのアドレスからもないため、HTTPS の Web サーバで時刻を測ります: "
                        "https://a.example, https://b.example, https://c.example"))
      << Joined(log);
  EXPECT_TRUE(Says(log, "時刻は HTTPS で a.example, b.example, c.example の Date ヘッダから測りました")) << Joined(log);
  EXPECT_TRUE(Says(log, "(3 台中 3 台が応答、2 台が一致)")) << Joined(log);
  ASSERT_EQ(steps_.size(), 1u) << Joined(log);
  EXPECT_LT(std::chrono::abs(steps_[0] - truth), milliseconds(40));
}

TEST_F(HttpsFallbackTest, AFailedFallbackHasItsOwnCauseAndNoListNoFallback) {
  FakeServer silent;
  silent.failure = platform::TlsFailure::kTimedOut;
  auto log = AttemptWithWeb({{"127.0.0.21", silent}, {"127.0.0.22", silent}, {"127.0.0.23", silent}});
  EXPECT_TRUE(steps_.empty());
  EXPECT_TRUE(Says(log, "Error: HTTPS で時刻を得られませんでした")) << Joined(log);
  EXPECT_TRUE(Says(log, "原因: HTTPS のサーバが時間内に応答しませんでした")) << Joined(log);

  // With an empty list the run must end at the NTP error, without a word about HTTPS in the log.
  fallback_.clear();
  web_.exchanges.clear();
  log = AttemptWithWeb({});
  EXPECT_TRUE(Says(log, "Error: タイムアウトしました")) << Joined(log);
  EXPECT_FALSE(Says(log, "HTTPS")) << Joined(log);
  EXPECT_TRUE(web_.exchanges.empty());
}

TEST_F(HttpsFallbackTest, AnNtpAnswerIsNeverTradedForTheWeb) {
  ntp_.SetMode(testing::SntpResponder::Mode::kAnswer);
  // NTP counts seconds from 1900 and Unix from 1970, 2208988800 s later. The reply thus reads
  // 1'800'000'002, two seconds ahead of the simulated clock, and the sum still fits into 32 bits.
  ntp_.SetTransmit(2208988800u + 1'800'000'002u, 0);
  // A web server with a clearly different offset stands ready, yet no exchange with it may take
  // place.
  const auto log = AttemptWithWeb({{"127.0.0.21", ServerAhead(seconds(9))}});
  EXPECT_TRUE(Says(log, "時刻のずれ ")) << Joined(log);
  EXPECT_FALSE(Says(log, "HTTPS")) << Joined(log);
  EXPECT_TRUE(web_.exchanges.empty());
}

// This computer's clock six years behind: every certificate looks not yet
// valid, and Roughtime servers (on loopback, signing the true time) vouch
// for the time they are checked at instead.
TEST_F(HttpsAttemptTest, ACertificateRefusedForThisClocksTimeIsCheckedAtRoughtimesTime) {
  testing::RoughtimeResponder first("127.0.0.1");
  testing::RoughtimeResponder second("127.0.0.1");
  const auto serverOf = [](const testing::RoughtimeResponder& responder) {
    return RoughtimeServer{"127.0.0.1", responder.port(), responder.publicKey()};
  };
  const nanoseconds sixYears = std::chrono::hours(24 * 365 * 6);
  // Taken from the real clock, because the Roughtime responders sign the real time; the simulated
  // clock then lags it by six years.
  const platform::ClockReading behind = std::chrono::time_point_cast<nanoseconds>(std::chrono::system_clock::now()) - sixYears;
  web_.start = behind;
  // Moved along with the simulated clock, which may lie before the limit the fixture sets.
  settings_.earliestTime = behind - std::chrono::hours(24);
  FakeServer right = ServerAhead(sixYears);
  // At this computer's time the certificate is six years out and refused; at the time Roughtime
  // vouches for it is accepted, and the exchange goes on.
  right.certificateOfItsTime = true;

  services_.roughtimeServers = [&] { return RoughtimeList{{serverOf(first), serverOf(second)}, {}}; };
  // Yes to the question a step of years asks.
  services_.confirmPausingAutomaticSync = [](const StepQuestion&) { return true; };
  std::vector<std::string> log;
  const auto attempt = [&] {
    log.clear();
    steps_.clear();
    web_.servers = {{"127.0.0.1", right}};
    sockets_.given = {*platform::DefaultSockets().ParseNumericAddress("127.0.0.1")};
    // Set back before each attempt, so that all three start from the same wrong clock.
    clientNow = behind;
    SyncClock("https://www.example", [&log](const std::string& line) { log.push_back(line); }, services_,
              settings_);
  };
  attempt();
  EXPECT_TRUE(Says(log, "証明書の有効期間は Roughtime サーバが保証した時刻で確かめました")) << Joined(log);
  ASSERT_EQ(steps_.size(), 1u) << Joined(log);
  // The step must have the precision of the Date measurement, six years to within 50 ms.
  EXPECT_LT(std::chrono::abs(steps_[0] - sixYears), milliseconds(50)) << Joined(log);

  // Roughtime vouching for a time an hour away, at which the certificate
  // is still valid: the two sources disagree, and nothing is set.
  first.SetLie(std::chrono::seconds(-3600));
  // Both responders lie by the same hour, so they agree with each other and the contradiction can
  // come from the web measurement alone.
  second.SetLie(std::chrono::seconds(-3600));
  attempt();
  EXPECT_TRUE(steps_.empty()) << Joined(log);
  EXPECT_TRUE(Says(log, "Error: HTTPS で測った時刻が Roughtime サーバの保証した時刻と一致しません")) << Joined(log);

  // Without Roughtime servers to ask: the certificate's cause, no step.
  services_.roughtimeServers = [] { return RoughtimeList{}; };
  attempt();
  EXPECT_TRUE(steps_.empty()) << Joined(log);
  EXPECT_TRUE(Says(log, "Error: HTTPS で時刻を得られませんでした")) << Joined(log);
  // A certificate refused for its dates is not put down to a login page.
  EXPECT_FALSE(Says(log, "ログインページ")) << Joined(log);
}

TEST(ProxyForTest, TheProxyIsReadAsOtherProgramsReadIt) {
  struct Case {
    const char* httpsProxy;
    const char* noProxy;
    const char* host;
    const char* proxy;  // HOST:PORT, "" for none, "?" for unreadable
  };
  for (const Case& c : {Case{nullptr, nullptr, "www.example", ""},
                        Case{"http://proxy.corp:3128", nullptr, "www.example", "proxy.corp:3128"},
                        Case{"HTTP://proxy.corp:3128/", nullptr, "www.example", "proxy.corp:3128"},
                        Case{"proxy.corp", nullptr, "www.example", "proxy.corp:1080"},
                        Case{"http://[::1]:8080", nullptr, "www.example", "::1:8080"},
                        Case{"http://proxy.corp:3128", "www.example", "www.example", ""},
                        Case{"http://proxy.corp:3128", "example", "www.example", ""},
                        Case{"http://proxy.corp:3128", ".EXAMPLE", "www.example", ""},
                        Case{"http://proxy.corp:3128", "ample", "www.example", "proxy.corp:3128"},
                        Case{"http://proxy.corp:3128", "localhost, *", "www.example", ""},
                        Case{"socks5://proxy.corp:1080", nullptr, "www.example", "?"},
                        Case{"https://proxy.corp:443", nullptr, "www.example", "?"},
                        Case{"http://proxy.corp:99999", nullptr, "www.example", "?"}}) {
    const auto environment = [&c](const char* name) -> std::optional<std::string> {
      const std::string variable = name;
      // Any other variable asked for counts as unset, so these cases rest on the two lower-case
      // names.
      const char* value = variable == "https_proxy" ? c.httpsProxy : variable == "no_proxy" ? c.noProxy : nullptr;
      return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
    };
    const ProxyChoice choice = ProxyFor(c.host, environment);
    // Unreadable is looked at first, since "?" must not be mistaken for a direct connection.
    const std::string got = choice.unreadable ? "?"
                            : choice.proxy    ? choice.proxy->host + ":" + std::to_string(choice.proxy->port)
                                              : "";
    EXPECT_EQ(got, c.proxy) << (c.httpsProxy ? c.httpsProxy : "-") << " " << (c.noProxy ? c.noProxy : "-");
  }
}

TEST(HttpsFallbackListTest, TheUsersListReplacesTheAdministratorsAndTakesOnlyHttpsEntries) {
  const std::filesystem::path folder = std::filesystem::temp_directory_path() / "quorix-https-list-test";
  std::filesystem::create_directories(folder);
  const auto write = [&folder](const char* name, const char* text) {
    // The temporary stream closes at the end of the statement, so the text is in the file before
    // the list is read.
    std::ofstream(folder / name) << text;
    return (folder / name).string();
  };
  const std::string user = write("user", "");
  // Holds line ends of both kinds, comments on their own line and after an entry, and leading
  // blanks. The bare NTP name and the entry without a host are dropped, which leaves two.
  const std::string admin = write("admin", "# web servers\r\nhttps://a.example\r\nntp.example\n  https://b.example:8443 # b\nhttps://\n");
  // A file that does not exist is passed over for the next one, whereas the user's empty file
  // below exists and ends the search.
  EXPECT_EQ(ReadHttpsFallbackList({(folder / "none").string(), admin}),
            (std::vector<std::string>{"https://a.example", "https://b.example:8443"}));
  EXPECT_TRUE(ReadHttpsFallbackList({user, admin}).empty()) << "an empty list of the user's asks nothing";
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace quorix::sync
