#pragma once
// One SNTP attempt: ask the server named in the entry text for its time, log
// both clocks and step the local one by the offset between them. An entry
// https://HOST[:PORT] reads the time from a web server's Date header over
// HTTPS (https_time.h), where a network lets no NTP through. An entry
// nts://HOST[:PORT] asks for authenticated time (NTS, RFC 8915): keys are
// agreed with HOST first, and only a reply that proves it came from the
// server they were agreed with sets the clock. Every outcome is a log
// message; the routine returns nothing and throws nothing of its own.

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/crt_time.h"
#include "platform/random.h"
#include "platform/sockets.h"
#include "platform/texts.h"
#include "platform/time_service.h"
#include "platform/tls_client.h"
#include "sync/answer_choice.h"
#include "sync/authenticated_time.h"
#include "sync/https_time.h"

namespace quorix::sync {

// When this program was built: no time before it can be right.
platform::ClockReading BuildTime();

struct SyncSettings {
  std::uint16_t serverPort = 123;
  std::uint16_t localPort = 1024;
  // From the first request to the last answer taken.
  std::chrono::milliseconds replyTimeLimit{3000};
  // An address still silent this long after its request gets one more.
  std::chrono::milliseconds retryAfter{2000};
  // Of a name's addresses, the first this many in the system's order are
  // asked: a pool gives four.
  std::size_t mostAddresses = 4;
  // For the whole of an nts:// entry's key exchange, before the request.
  std::chrono::milliseconds keyExchangeTimeLimit{3000};
  // For the name lookup, of its own: a name server that does not answer
  // would otherwise hold the attempt for the resolver's retries.
  std::chrono::milliseconds lookupTimeLimit{3000};
  // Where the system keeps the clock itself (automatic synchronisation on),
  // an offset below this is right for any human use and left to it.
  std::chrono::milliseconds smallOffset{500};
  // More than this between the measurement and the step (a question, the
  // password for the pause, a sleep) and the step is measured anew: the
  // clock may have moved meanwhile.
  std::chrono::milliseconds remeasureAfter{5000};
  // NTP's panic threshold: a step larger than this is asked about first,
  // whoever may set the clock. No time zone mistake or drift is caught in
  // silence.
  std::chrono::seconds askBeyond{1000};
  // No clock is set to a time before this, as the system's own time
  // service never sets one before its build.
  platform::ClockReading earliestTime = BuildTime();
  // For an https:// entry: each address's requests, and their limit.
  HttpsTimeSettings https;
  // Measure and choose as for a step, and set nothing: no clock call, no
  // call to the time service, no question (quorix --check).
  bool measureOnly = false;
  // Where an nts:// entry's certificate cannot be checked at this
  // computer's time and the Roughtime servers are asked instead.
  RoughtimeSettings roughtime;
};

// What the user is asked before a step: before automatic synchronisation
// is paused for it, or before a step past askBeyond. By how much, to what
// time, and after whose answer.
struct StepQuestion {
  platform::ClockOffset offset{};
  std::string server;   // the entry as it was read
  std::string address;  // the address that answered
  // A step past askBeyond, asked before anything is tried: automatic
  // synchronisation may or may not be on.
  bool farStep = false;
  // The time the clock would show once stepped, in seconds since 1970.
  platform::TimeValue timeToSet = 0;
  // The system says its own servers keep the clock right: it is this
  // server that is more likely wrong.
  bool systemSynchronised = false;
};

// What an attempt found, for a caller that reports it otherwise than in
// the log (quorix --check).
struct AddressReport {
  std::string address;
  bool answered = false;  // a datagram that answered a request came (a refusal too)
  std::optional<AnswerSample> sample;  // where the answer carried a time to believe
  bool agreed = false;  // its interval holds the chosen offset
};
struct AttemptReport {
  enum class Outcome {
    kNotAsked,    // the entry, its lookup or its key exchange failed first
    kNoAnswer,    // no address gave an answer to believe
    kNoMajority,  // the answers did not agree
    kNotTrusted,  // an NTS answer outside what the Roughtime servers vouched for
    kBeforeBuild,  // the agreed time is before this program was built: the servers are wrong
    kChosen,
  };
  Outcome outcome = Outcome::kNotAsked;
  std::vector<AddressReport> addresses;  // in the order asked
  std::optional<std::size_t> chosen;     // into addresses
  // How far from the chosen offset the truth can lie, whoever of a
  // minority lies: the ± the log tells.
  std::chrono::nanoseconds bound{};
  // Where no time was chosen, why, in a few English words ("name not
  // found", "no reply from 4 addresses", "answers disagree").
  std::string cause;
};

// The side effects, real by default.
struct SyncServices {
  platform::SocketApi* sockets = &platform::DefaultSockets();
  // CLOCK_REALTIME, for when the request leaves and when the reply arrives
  // where the socket gives no kernel stamp of them.
  std::function<platform::ClockReading()> readClock = platform::ReadRealtimeClock;
  // The time no step moves and a sleep does not stop: how long after its
  // measurement a step comes, and how far apart two measurements were.
  std::function<platform::BootClock::time_point()> bootClockNow = platform::BootClock::now;
  std::function<platform::ClockStep(platform::ClockOffset)> stepClock = platform::StepSystemClock;
  // The unpredictable 64 bits each request carries in its transmit timestamp.
  std::function<std::uint64_t()> requestNonce = platform::RandomUint64;
  // TLS for an nts:// entry's key exchange.
  TlsExchange exchangeOverTls = platform::ExchangeOverTls;
  // HEAD requests on one connection to one address, for an https:// entry.
  std::function<platform::HttpsDateResult(const platform::HttpsDateRequest&)> askDatesOverHttps =
      platform::AskDatesOverHttps;
  // The environment's variables (https_proxy, no_proxy): none where unset.
  std::function<std::optional<std::string>(const char* name)> environment = [](const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
  };
  // The https:// entries asked where a plain entry gets no answer at all;
  // none asks nothing.
  std::function<std::vector<std::string>()> httpsFallback = [] {
    return ReadHttpsFallbackList(HttpsFallbackListPaths());
  };
  // The Roughtime servers trusted to vouch for the time; read only where a
  // certificate's time cannot be checked.
  std::function<RoughtimeList()> roughtimeServers = [] {
    return ReadRoughtimeListFiles(RoughtimeListPaths());
  };
  // Asked on the attempt's thread where the time service refuses a step
  // larger than smallOffset because automatic synchronisation is on (true
  // pauses it for this one step), and before any step past askBeyond.
  // Without one, nobody consents.
  std::function<bool(const StepQuestion&)> confirmPausingAutomaticSync;
  // The pause; the offset is asked for once it has taken effect, and none
  // sets nothing.
  std::function<platform::PausedStep(const platform::OffsetOncePaused& offset,
                                     const std::function<bool()>& stillWanted)>
      stepClockPausingAutomaticSync = [](const platform::OffsetOncePaused& offset,
                                         const std::function<bool()>& stillWanted) {
        return platform::StepClockPausingAutomaticSync(offset, stillWanted);
      };
  // Whether the time service says its own servers keep the clock right.
  std::function<bool()> systemClockSynchronised = platform::SystemClockSynchronised;
  // True once the user has asked to close the window: from then on no
  // step is handed to the kernel or the time service.
  std::function<bool()> cancelled = [] { return false; };
  // Words each log text in the user's language; Japanese, the texts'
  // own, by default.
  platform::Translate translate = platform::Untranslated;
  // Where set, told what the attempt found, once, as it ends.
  std::function<void(const AttemptReport&)> report;
};

// The lines that show the way to an attempt's outcome, not the outcome
// itself: the window's announcement leaves them out. Patterns, as
// platform::FillIn fills them.
inline constexpr const char* kLocalTimeLine = QUORIX_TEXT("SyncClock", "ローカル時刻     %1");
inline constexpr const char* kServerTimeLine = QUORIX_TEXT("SyncClock", "NTPサーバ時刻 %1");
// The offset with how far the truth can be from it (the chosen answer's
// whole error bound, widened to every time a majority of the answers
// allows), the round trip, the address that answered.
inline constexpr const char* kMeasurementLine =
    QUORIX_TEXT("SyncClock", "時刻のずれ %1 秒 (±%4 秒)  往復 %2 秒  応答 %3\n");
// The measurement line where several addresses were asked: it, then how
// many were asked and answered, and how many answers' intervals hold the
// offset.
inline constexpr const char* kAgreementLine =
    QUORIX_TEXT("SyncClock", "%1  (%2 台中 %3 台が応答、%4 台が一致)\n");
// The same where the answers in hand decided before every address had
// answered: how many were asked, and how many agreeing answers decided.
inline constexpr const char* kSettledEarlyLine =
    QUORIX_TEXT("SyncClock", "%1  (%2 台に問い合わせ、%3 台の一致で決定)\n");
// Addresses asked that never answered, each given its second request.
inline constexpr const char* kSilentAddressesLine = QUORIX_TEXT("SyncClock", "応答しなかったアドレス: %1\n");
// Addresses whose datagrams came and answered none of their requests, and
// why (a cause line's words without its label).
inline constexpr const char* kUnusableRepliesLine =
    QUORIX_TEXT("SyncClock", "応答は届いたが使えなかったアドレス: %1 (%2)\n");
inline constexpr const char* kOutsideMajorityLine =
    QUORIX_TEXT("SyncClock", "多数と一致しなかったアドレス (時刻の正しくないサーバかもしれません): %1\n");
inline constexpr const char* kAskedLine = QUORIX_TEXT("SyncClock", "問い合わせ先: %1 ポート %2\n");
inline constexpr const char* kAskedAtAddressLine = QUORIX_TEXT("SyncClock", "問い合わせ先: %1 (%2) ポート %3\n");
// Where the time came over HTTPS: from whose Date header, read how many
// times; and the server's time as it gave it.
inline constexpr const char* kMeasuredOverHttpsLine =
    QUORIX_TEXT("SyncClock", "時刻は HTTPS で %1 の Date ヘッダから測りました (1 秒単位の時刻を %2 回読んで幅を絞りました)\n");
inline constexpr const char* kHttpsServerTimeLine = QUORIX_TEXT("SyncClock", "HTTPSサーバ時刻 %1");
// Where no NTP answer came at all and the web servers of the fallback
// list are asked: what came before is the way there.
inline constexpr const char* kFallingBackToHttps =
    QUORIX_TEXT("SyncClock", "NTP の応答がどのアドレスからもないため、HTTPS の Web サーバで時刻を測ります: %1\n");
inline constexpr const char* kNtsAuthenticatedLine = QUORIX_TEXT("SyncClock", "NTS で認証された応答です: %1\n");
inline constexpr const char* kVouchedByRoughtimeLine =
    QUORIX_TEXT("SyncClock", "証明書の有効期間は Roughtime サーバが保証した時刻で確かめました: %1\n");
inline constexpr const char* kBindFailedLine = QUORIX_TEXT("SyncClock", "受信ポート番号の指定に失敗\n");

// Each call appends one message to the log.
using LogSink = std::function<void(const std::string& message)>;

// The host text the original held: at most this many bytes and a terminator.
inline constexpr std::size_t kHostTextCapacity = 255;

// Seconds to the millisecond with a sign: "+125.000", "-0.004".
std::string SignedSeconds(std::chrono::nanoseconds duration);

// A bound's seconds, rounded up to the millisecond: the truth may lie at
// its end, and 0.0004 s is no "0.000". "0.012".
std::string BoundSeconds(std::chrono::nanoseconds bound);

// Why the entry (as NormaliseEntry reads it) cannot be asked, in the
// lines a click logs after its first; none where it can. The field holding
// several names is said as such.
std::vector<std::string> EntryRefusal(const std::string& entry, std::uint16_t serverPort,
                                      const platform::Translate& translate = platform::Untranslated);

void SyncClock(const std::string& entryText, const LogSink& log,
               const SyncServices& services = {}, const SyncSettings& settings = {});

}  // namespace quorix::sync
