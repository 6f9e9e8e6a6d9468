/*
 * Measures the time from the Date headers of HTTPS servers and hands the chosen offset on to the
 * clock step. FallBackToHttps gathers one target for each fallback server, by way of
 * RouteThroughProxy, and passes them to SyncClockOverHttps. That measures, measures again at
 * Roughtime's time where certificate dates were the only obstacle, and turns the results into the
 * answers of an NTP-like exchange, so that the same choice and reports serve both. Checks against
 * Roughtime and the build time come before any step. targets and the measurements are matched by
 * index throughout.
 */
#include "https_attempt.h"

#include <algorithm>

#include "platform/crt_time.h"
#include "platform/crypto_table.h"
#include "platform/trace.h"
#include "sync/attempt_reports.h"
#include "sync/clock_step.h"
#include "sync/exchange_answers.h"
#include "sync/roughtime_query.h"

namespace quorix::sync {
namespace {

using namespace log_text;

inline constexpr const char* kNoHttpsTime = QUORIX_TEXT("SyncClock", "Error: HTTPS で時刻を得られませんでした\n");
// A certificate that does not verify for the host, or a redirect to
// another host, is most often a network's login page answering for every
// server.
inline constexpr const char* kBecauseLoginPage =
    QUORIX_TEXT("SyncClock", "原因: %1 として応答したのは別のサーバです (証明書が合わないか、別のホストへ転送されました)。"
                             "ホテルや駅の Wi-Fi などのログインページかもしれません。ブラウザを開いてログインしてから、"
                             "もう一度 補正 を押してください\n");
inline constexpr const char* kBecauseFallbackNotFound =
    QUORIX_TEXT("SyncClock", "原因: HTTPS の Web サーバの名前をどれも解決できませんでした (%1)\n");
inline constexpr const char* kThroughProxyLine = QUORIX_TEXT("SyncClock", "HTTPS はプロキシ %1 を通します\n");
inline constexpr const char* kProxyUnreadable =
    QUORIX_TEXT("SyncClock", "プロキシの設定 (https_proxy=%1) は http://ホスト名:ポート の形ではないため、使わずに直接つなぎます\n");
inline constexpr const char* kBecauseProxyNotFound =
    QUORIX_TEXT("SyncClock", "原因: プロキシ %1 の名前を解決できません\n");
inline constexpr const char* kBecauseNoProxyConnection =
    QUORIX_TEXT("SyncClock", "原因: プロキシ %1 に接続できません\n");
inline constexpr const char* kBecauseProxyRefused =
    QUORIX_TEXT("SyncClock", "原因: プロキシ %1 が HTTPS の接続を断りました (%2)\n");
inline constexpr const char* kBecauseHttpsCertificateTime =
    QUORIX_TEXT("SyncClock", "原因: サーバ証明書はこのパソコンの現在の時刻では有効ではありません。時計が大きくずれているかもしれません\n");
inline constexpr const char* kHttpsAgainstRoughtime =
    QUORIX_TEXT("SyncClock", "Error: HTTPS で測った時刻が Roughtime サーバの保証した時刻と一致しません\n");
// The placeholders are filled in order by the call in WithinRoughtime: the servers' name, the
// measured offset, the vouching servers, then the earliest and latest offset they allow.
inline constexpr const char* kBecauseHttpsAgainstRoughtime =
    QUORIX_TEXT("SyncClock", "原因: %1 で測ったずれは %2 秒、Roughtime サーバ (%3) が保証したずれは %4 秒から %5 秒です。"
                             "時計は変更しません\n");
inline constexpr const char* kBecauseHttpsNoConnection =
    QUORIX_TEXT("SyncClock", "原因: %1 のポート %2 (HTTPS) に接続できません\n");
inline constexpr const char* kBecauseHttpsTimedOut =
    QUORIX_TEXT("SyncClock", "原因: HTTPS のサーバが時間内に応答しませんでした\n");
inline constexpr const char* kBecauseNoUsableDate =
    QUORIX_TEXT("SyncClock", "原因: サーバの応答に使える Date ヘッダがありません (%1)\n");
inline constexpr const char* kBecauseHttpsFailed =
    QUORIX_TEXT("SyncClock", "原因: HTTPS でサーバと通信できませんでした\n");
// Why an address's answers carry no time, for the line of such addresses.
inline constexpr const char* kCertificateNotForHost =
    QUORIX_TEXT("SyncClock", "原因: 証明書を確かめられません\n");
inline constexpr const char* kRedirectedElsewhere =
    QUORIX_TEXT("SyncClock", "原因: 別のホストへ転送されました\n");
inline constexpr const char* kNoUsableDate = QUORIX_TEXT("SyncClock", "原因: 使える Date ヘッダがありません\n");
inline constexpr const char* kHttpsFailed = QUORIX_TEXT("SyncClock", "原因: HTTPS の通信に失敗しました\n");

// A certificate of another issuer or for another name is most often a
// network's login page; one not valid at this computer's time is this
// clock's doing (see the Roughtime detour).
bool CertificateFailure(platform::TlsFailure failure) {
  // A certificate outside its dates is left out on purpose: counted here, it would be reported as
  // a login page instead of a wrong clock.
  return failure == platform::TlsFailure::kUntrustedIssuer || failure == platform::TlsFailure::kWrongName;
}

bool OnlyCertificateTime(const std::vector<HttpsAddressTime>& measured) {
  // The test for emptiness is needed because std::all_of is true of an empty list. A single
  // address that failed otherwise, or gave a time, makes the answer false and so rules out the
  // Roughtime detour.
  return !measured.empty() && std::all_of(measured.begin(), measured.end(), [](const HttpsAddressTime& m) {
           return m.failure == platform::TlsFailure::kNotValidNow;
         });
}

const char* WhyNoTime(const HttpsAddressTime& measured) {
  // What the server's reply said is looked at before the failure code, so a redirect is named even
  // where a failure is recorded as well.
  if (!measured.redirectedTo.empty()) return kRedirectedElsewhere;
  if (!measured.refused.empty()) return kNoUsableDate;
  if (CertificateFailure(measured.failure) || measured.failure == platform::TlsFailure::kNotValidNow) {
    return kCertificateNotForHost;
  }
  if (measured.failure == platform::TlsFailure::kNoConnection || measured.failure == platform::TlsFailure::kTimedOut) {
    // A null pointer marks an address that said nothing, as against one that answered without a
    // usable time.
    return nullptr;  // silent
  }
  return kHttpsFailed;
}

// The measurements as an exchange's addresses and answers, so that they are
// chosen among, logged and reported as NTP's are.
struct HttpsAnswers {
  HttpsAnswers() = default;
  HttpsAnswers(HttpsAnswers&&) = default;  // the addresses' buffer moves along
  // Each answer's from points into exchange.addresses. A copy would have its own addresses while
  // its answers still pointed into the source's.
  HttpsAnswers(const HttpsAnswers&) = delete;
  ServerExchange exchange;
  std::vector<UsableAnswer> answers;
  int mostRequests = 0;
};

HttpsAnswers AnswersOf(const std::vector<HttpsAddressTime>& measured) {
  HttpsAnswers result;
  result.exchange.addresses.reserve(measured.size());  // the answers point into it
  for (const HttpsAddressTime& address : measured) {
    AddressExchange asked;
    asked.endpoint = address.endpoint;
    // An address without any answer was still asked, so it counts as one request; mostRequests
    // keeps the plain count and can stay 0.
    asked.requestsSent = std::max(address.answers, 1);
    result.mostRequests = std::max(result.mostRequests, address.answers);
    if (address.range) {
      // No NTP datagram: one of zeros, which no check takes for an answer.
      ReceivedReply reply;
      reply.datagram.assign(NtpPacket::kSize, 0);
      // Only the arrival and the round trip were kept, so the sending time is worked back from
      // them.
      reply.requestSent = address.arrived - address.roundTrip;
      reply.replyArrived = address.arrived;
      reply.taken = address.taken;
      asked.reply = std::move(reply);
    } else {
      asked.passedOverBecause = WhyNoTime(address);
    }
    result.exchange.addresses.push_back(std::move(asked));
  }
  // A second pass, begun once the addresses are complete: the pointers taken below would dangle if
  // the vector still had to grow.
  for (std::size_t i = 0; i < measured.size(); ++i) {
    const HttpsAddressTime& address = measured[i];
    if (!address.range) {
      continue;
    }
    UsableAnswer answer;
    answer.from = &result.exchange.addresses[i];
    answer.times.requestSent = address.arrived - address.roundTrip;
    answer.times.replyArrived = address.arrived;
    // The range is what the Date allows, its half-width the error the
    // answer leaves, beyond half its round trip where it is wider.
    const std::chrono::nanoseconds halfWidth = address.range->Width() / 2;
    // A very short round trip is raised to the least one counted before it is halved. With a range
    // 1 s wide and a counted round trip of 40 ms, the error left is 500 - 20 = 480 ms; where the
    // half round trip is the larger, the error is 0 rather than negative.
    const std::chrono::nanoseconds halfRoundTrip = std::max(address.roundTrip, kLeastCountedRoundTrip) / 2;
    answer.sample = {address.range->Middle(), address.roundTrip,
                     std::max(halfWidth - halfRoundTrip, std::chrono::nanoseconds(0)),
                     platform::RealtimeClockPrecision()};
    answer.computedRoundTrip = address.roundTrip;
    answer.fault = FaultOf(answer.sample, answer.computedRoundTrip);
    // This computer's reading at the arrival plus the offset is the server's time; floor rounds
    // down before 1970 too, where a cast would round up.
    const auto serverTime = std::chrono::floor<std::chrono::seconds>(address.arrived + answer.sample.offset);
    const auto local = platform::LocalTime(serverTime.time_since_epoch().count());
    // Such an answer is kept out of the choice, but its address stays in the exchange with a reply
    // and so does not count as silent.
    if (answer.fault != AnswerFault::kNone || !local) {
      continue;
    }
    answer.serverLocal = *local;
    result.answers.push_back(std::move(answer));
  }
  return result;
}

// Why no address gave a time, the most telling first; the English cause
// for a monitoring system beside it.
std::string ReportNoHttpsTime(const std::vector<HttpsTarget>& targets, const std::vector<HttpsAddressTime>& measured,
                              const RoughtimeDetour& detour, const SyncSettings& settings, const Wording& words,
                              const LogSink& log) {
  // Each cause names the first server it is true of.
  const auto entryOf = [&](auto test) -> const HttpsEntry& {
    // Relies on measured[i] being the result for targets[i]. The reference returned points into
    // targets, which must not be empty because of the fallback below.
    for (std::size_t i = 0; i < measured.size(); ++i) {
      if (test(measured[i])) return targets[i].entry;
    }
    return targets.front().entry;
  };
  log(words(kNoHttpsTime));
  // Asked first, since these addresses all failed for the same reason, this computer's clock; the
  // causes after it need only one address each to be true.
  if (OnlyCertificateTime(measured)) {
    if (detour.taken) {
      log(RoughtimeReason(words, detour, settings.roughtime.answersNeeded));
    } else {
      log(words(kBecauseHttpsCertificateTime));
    }
    return "certificate not valid at this computer's time";
  }
  const auto any = [&measured](auto test) { return std::any_of(measured.begin(), measured.end(), test); };
  const auto proxyFailed = [](const HttpsAddressTime& m) {
    return m.failure == platform::TlsFailure::kNoProxyConnection || m.failure == platform::TlsFailure::kProxyRefused;
  };
  if (any(proxyFailed)) {
    const std::size_t at = static_cast<std::size_t>(
        std::find_if(measured.begin(), measured.end(), proxyFailed) - measured.begin());
    // The proxy is read without a test, so a proxy failure may be recorded only for a target that
    // has a proxy. The index is valid because any has just found such an entry.
    const platform::WebProxy& proxy = *targets[at].proxy;
    const std::string named = proxy.host + ":" + std::to_string(proxy.port);
    if (measured[at].failure == platform::TlsFailure::kProxyRefused) {
      // A dash stands in where the proxy's refusal came without a status, so that the brackets in
      // the line are not empty.
      log(words(kBecauseProxyRefused, {named, measured[at].proxyStatus.empty() ? "-" : measured[at].proxyStatus}));
      return "the proxy refused the connection";
    }
    log(words(kBecauseNoProxyConnection, {named}));
    return "no connection to the proxy";
  }
  const auto loginPage = [](const HttpsAddressTime& m) {
    return CertificateFailure(m.failure) || !m.redirectedTo.empty();
  };
  // Comes before the causes for a missing Date or a silent server, so that one address caught by a
  // login page decides the advice given to the user.
  if (any(loginPage)) {
    log(words(kBecauseLoginPage, {entryOf(loginPage).host}));
    return "certificate or redirect not of the host (a network login page?)";
  }
  if (any([](const HttpsAddressTime& m) { return !m.refused.empty(); })) {
    const auto refused = std::find_if(measured.begin(), measured.end(),
                                      [](const HttpsAddressTime& m) { return !m.refused.empty(); });
    log(words(kBecauseNoUsableDate, {refused->refused}));
    return "no usable Date header";
  }
  if (any([](const HttpsAddressTime& m) { return m.failure == platform::TlsFailure::kTimedOut; })) {
    log(words(kBecauseHttpsTimedOut));
    return "no HTTPS reply from " + std::to_string(measured.size()) + (measured.size() == 1 ? " address" : " addresses");
  }
  const auto noConnection = [](const HttpsAddressTime& m) {
    return m.failure == platform::TlsFailure::kNoConnection;
  };
  if (any(noConnection)) {
    const HttpsEntry& entry = entryOf(noConnection);
    log(words(kBecauseHttpsNoConnection, {entry.host, std::to_string(entry.port)}));
    return "no HTTPS connection";
  }
  if (any([](const HttpsAddressTime& m) { return m.failure == platform::TlsFailure::kNoLibrary; })) {
    log(words(kBecauseCryptoLibraryMissing, {platform::CryptoLoadError()}));
    return "no TLS library";
  }
  // Reached where none of the causes above fits.
  log(words(kBecauseHttpsFailed));
  return "HTTPS failed";
}

// Where the certificates were checked at Roughtime's time, the time
// measured must also fall within what those servers vouched for: the whole
// range the Dates allow, for that range is the measurement itself, not a
// server's word about itself.
bool WithinRoughtime(const UsableAnswer& chosen, const std::string& named, const RoughtimeDetour& detour,
                     const Wording& words, const LogSink& log) {
  const RoughtimeVerdict& verdict = detour.verdict;
  log(words(kVouchedByRoughtimeLine, {VouchingServers(verdict)}));
  const OffsetInterval interval = IntervalOf(chosen.sample);
  // Two ranges overlap when each begins no later than the other ends. Measured 9.5 to 10.5 s
  // against vouched 10.2 to 10.8 s passes, as 10.2 <= 10.5 and 9.5 <= 10.8; vouched from 10.6 s
  // on, it would fail. Ranges that only touch pass.
  if (verdict.earliest <= interval.latest && interval.earliest <= verdict.latest) {
    return true;
  }
  log(words(kHttpsAgainstRoughtime));
  log(words(kBecauseHttpsAgainstRoughtime, {named, SignedSeconds(chosen.sample.offset), VouchingServers(verdict),
                                            SignedSeconds(verdict.earliest), SignedSeconds(verdict.latest)}));
  return false;
}

HttpsServices HttpsServicesOf(const SyncServices& services) {
  HttpsServices https;
  https.askDates = services.askDatesOverHttps;
  https.readClock = services.readClock;
  https.bootClockNow = services.bootClockNow;
  https.cancelled = services.cancelled;
  // Copied so that the lambda below owns its clock: it leaves this function inside https, where a
  // captured reference to the local would dangle.
  const auto readClock = services.readClock;
  // Certificates are first checked at this computer's own time, read anew at each call.
  // SyncClockOverHttps replaces this function once Roughtime servers have agreed.
  https.verificationTime = [readClock] {
    return std::chrono::floor<std::chrono::seconds>(readClock().time_since_epoch()).count();
  };
  return https;
}

}  // namespace

void SyncClockOverHttps(const std::string& named, const std::vector<HttpsTarget>& targets,
                        const SyncServices& services, const SyncSettings& settings, const Wording& words,
                        const LogSink& log, AttemptReport& report) {
  HttpsServices https = HttpsServicesOf(services);
  // https is captured by reference, so a verificationTime set later holds for every measurement
  // after it, the one made just before a step included.
  const auto measure = [&] { return MeasureOverHttps(targets, https, settings.https); };
  platform::Trace("exchange-started");
  std::vector<HttpsAddressTime> measured = measure();
  platform::Trace("exchange-ended");
  RoughtimeDetour detour;
  if (OnlyCertificateTime(measured) && !services.cancelled()) {
    // This computer's clock may be what is wrong, as for NTS's key
    // exchange: the certificates are checked again at the time trusted
    // Roughtime servers agree on, never left unchecked.
    detour.taken = true;
    RoughtimeList list = services.roughtimeServers();
    for (const RoughtimeListProblem& problem : list.problems) {
      log(ListProblemLine(words, problem));
    }
    // Moved only after the loop above has logged the problems; list.servers is untouched and still
    // needed by the next call.
    detour.listProblems = std::move(list.problems);
    detour.verdict = AskRoughtimeServers(list.servers, {services.sockets, services.readClock, services.cancelled},
                                         settings.roughtime);
    // Without agreement the first measurement stands, and ReportNoHttpsTime explains it from the
    // detour.
    if (detour.verdict.outcome == RoughtimeVerdict::Outcome::kAgreed) {
      const auto offset = detour.verdict.offset;
      const auto readClock = services.readClock;
      // Adds the vouched offset to a fresh clock reading at each call, so the verification time
      // runs on during a long measurement. Both captures are copies, as the function lives on in
      // https.
      const auto vouched = [readClock, offset] {
        return std::chrono::floor<std::chrono::seconds>((readClock() + offset).time_since_epoch()).count();
      };
      // The one value kept for the reports; the function itself goes to https on the next line.
      detour.vouchedTime = vouched();
      https.verificationTime = vouched;
      // Replaces the first results entirely: those were all certificate failures and hold nothing
      // to merge.
      measured = measure();
    }
  }
  // Has to stay alive until the step is over: answer refers into it, and the repeated measurement
  // compares itself with its answers.
  const HttpsAnswers first = AnswersOf(measured);
  const AnswerChoice choice = ChoiceOf(first.answers, first.exchange);
  // Filled in before any of the early returns, so each of them leaves a complete report and
  // changes only the outcome or the cause.
  report = AttemptReportOf(first.exchange, first.answers, choice);
  if (first.answers.empty()) {
    report.cause = ReportNoHttpsTime(targets, measured, detour, settings, words, log);
    return;
  }
  log(words(kMeasuredOverHttpsLine, {named, std::to_string(first.mostRequests)}));
  // The next line uses choice.chosen without a test, so true here has to mean that an answer was
  // chosen.
  if (!ReportChoice(first.answers, choice, first.exchange, words, log, kHttpsServerTimeLine)) {
    return;
  }
  const UsableAnswer& answer = first.answers[*choice.chosen];
  // Asked only where the certificates were verified at Roughtime's time. Otherwise they held at
  // this computer's own time and there is no verdict to compare with.
  if (detour.taken && detour.verdict.outcome == RoughtimeVerdict::Outcome::kAgreed &&
      !WithinRoughtime(answer, named, detour, words, log)) {
    report.outcome = AttemptReport::Outcome::kNotTrusted;
    report.cause = "HTTPS time disagrees with Roughtime";
    return;
  }
  const Measurement measurement = MeasurementOf(answer, choice);
  // Stands before the measure-only return, so that a run which changes nothing still reports such
  // a time.
  if (ReportBeforeBuild(measurement, settings, words, log)) {
    report.outcome = AttemptReport::Outcome::kBeforeBuild;
    report.cause = "server time before this program was built";
    return;
  }
  if (settings.measureOnly) {
    return;
  }
  // A step long after this measurement is measured again the same way, and
  // must be borne out by more than half of the addresses that gave a time.
  const Remeasure again = [&] {
    // Goes through the same targets with the same verification time as before. now ends with this
    // call, pointers and all; the result carries the chosen address as a string of its own.
    const HttpsAnswers now = AnswersOf(measure());
    return FreshMeasurementOf(now.answers, now.exchange, first.answers, words);
  };
  // again captures this function's locals by reference, so it may be called only while
  // StepTheClock runs and must not be kept beyond it.
  StepTheClock(measurement, {answer.sample.offset, named, measurement.address}, again, services, settings,
               words, log);
}

ProxyRoute RouteThroughProxy(const HttpsEntry& entry, const SyncServices& services, const SyncSettings& settings,
                             const Wording& words, const LogSink& log, std::vector<HttpsTarget>& targets,
                             std::string& cause) {
  const ProxyChoice choice = ProxyFor(entry.host, services.environment);
  // A setting that cannot be read is only logged; the route is then decided by whether a proxy was
  // found all the same.
  if (choice.unreadable) {
    log(words(kProxyUnreadable, {words.Quoted(choice.setting)}));
  }
  if (!choice.proxy) {
    return ProxyRoute::kDirect;
  }
  const platform::WebProxy& proxy = *choice.proxy;
  const std::string named = proxy.host + ":" + std::to_string(proxy.port);
  // With a proxy only the proxy's name is looked up here. The web server's own name stays in the
  // entry and is not resolved by this function.
  const Destinations found =
      LookUpDestinations(*services.sockets, proxy.host, proxy.port, settings.lookupTimeLimit, 1);
  if (found.endpoints.empty()) {
    log(words(kNoHttpsTime));
    log(words(kBecauseProxyNotFound, {named}));
    cause = "proxy name not found";
    return ProxyRoute::kFailed;
  }
  log(words(kThroughProxyLine, {named}));
  // Replaces whatever targets held with this single one: the entry names the server, while the
  // endpoint is the proxy's address. On the other two routes targets is left as it was, and cause
  // is set only on failure.
  targets = {{entry, found.endpoints.front(), proxy}};
  return ProxyRoute::kThrough;
}

bool FallBackToHttps(const SyncServices& services, const SyncSettings& settings, const Wording& words,
                     const LogSink& log, AttemptReport& report) {
  // The list is optional: a function that was not supplied counts as an empty list, since calling
  // an empty std::function would throw.
  const std::vector<std::string> entries = services.httpsFallback ? services.httpsFallback()
                                                                  : std::vector<std::string>{};
  if (entries.empty()) {
    // false means that nothing was tried and report is untouched. Every later return is true,
    // failures included, with report filled in.
    return false;
  }
  std::string named;
  for (const std::string& entry : entries) {
    named += (named.empty() ? "" : ", ") + entry;
  }
  log(words(kFallingBackToHttps, {named}));
  // One address of each: the servers are the votes, so that one operator's
  // many addresses cannot outvote the others.
  std::vector<HttpsTarget> targets;
  std::vector<std::string> notFound;
  for (const std::string& text : entries) {
    // The result is used without a test, so the entries must already have a form ParseHttpsEntry
    // reads.
    const HttpsEntry entry = *ParseHttpsEntry(text);
    std::vector<HttpsTarget> proxied;
    std::string cause;
    const ProxyRoute route = RouteThroughProxy(entry, services, settings, words, log, proxied, cause);
    // A proxy that cannot be found ends the whole fallback, and the targets gathered so far are
    // not asked; the cause has already been logged by RouteThroughProxy.
    if (route == ProxyRoute::kFailed) {
      report = {};
      report.cause = cause;
      return true;
    }
    if (route == ProxyRoute::kThrough) {
      // RouteThroughProxy leaves exactly one target on this route, so front is valid and each
      // server still has one vote.
      targets.push_back(proxied.front());
      continue;
    }
    const Destinations found =
        LookUpDestinations(*services.sockets, entry.host, entry.port, settings.lookupTimeLimit, 1);
    if (found.endpoints.empty()) {
      notFound.push_back(entry.host);
      // A name that cannot be resolved costs only that server its vote; the others go on without
      // it.
      continue;
    }
    targets.push_back({entry, found.endpoints.front(), std::nullopt});
  }
  // Returns before SyncClockOverHttps, whose failure report would otherwise reach for the first of
  // no targets.
  if (targets.empty()) {
    log(words(kNoHttpsTime));
    log(words(kBecauseFallbackNotFound, {named}));
    report = {};
    report.cause = "no HTTPS fallback server found";
    return true;
  }
  // Names only the servers that will be asked, where named lists every entry: with one of three
  // not found, the log line of the measurement shows two.
  std::string hosts;
  for (const HttpsTarget& target : targets) {
    hosts += (hosts.empty() ? "" : ", ") + target.entry.host;
  }
  SyncClockOverHttps(hosts, targets, services, settings, words, log, report);
  return true;
}

}  // namespace quorix::sync
