#include "sync_clock.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/aead.h"
#include "platform/crypto_table.h"
#include "platform/texts.h"
#include "platform/trace.h"

#include "answer_choice.h"
#include "attempt_reports.h"
#include "clock_step.h"
#include "exchange_answers.h"
#include "https_attempt.h"
#include "log_words.h"
#include "entry_text.h"
#include "ntp_packet.h"
#include "server_exchange.h"
#include "time_conversion.h"

namespace quorix::sync {
namespace {

using namespace log_text;

// The layer is released on every way out, including an exception from the
// log sink.
class LayerRelease {
 public:
  explicit LayerRelease(platform::SocketApi& sockets) : sockets_(sockets) {}
  ~LayerRelease() { sockets_.Cleanup(); }
  LayerRelease(const LayerRelease&) = delete;
  LayerRelease& operator=(const LayerRelease&) = delete;

 private:
  platform::SocketApi& sockets_;
};

// The entry read: what cannot be a host name is said before anything is
// asked. False when the attempt ends here.
bool CheckEntry(const std::string& entry, std::uint16_t serverPort, const Wording& words, const LogSink& log,
                const platform::Translate& translate) {
  const std::vector<std::string> refusal = EntryRefusal(entry, serverPort, translate);
  if (refusal.empty()) {
    return true;
  }
  log(words(kLookupFailed));
  for (const std::string& line : refusal) {
    log(line);
  }
  return false;
}

// The server to ask: the name typed, or the NTP server an nts:// entry's
// key exchange named.
struct ServerToAsk {
  std::string name;
  std::uint16_t port = 0;
};

// The authenticated path: keys agreed with the key-exchange server, which
// also names the NTP server to ask. It never falls back to plain SNTP. No
// result when the attempt ends here.
std::optional<ServerToAsk> StartAuthentication(const std::string& entry, const SyncServices& services,
                                               const SyncSettings& settings, const Wording& words,
                                               const LogSink& log, std::optional<AuthenticatedTime>& nts,
                                               RoughtimeDetour& detour, std::string& cause) {
  const auto ntsEntry = ParseNtsEntry(entry);
  if (!ntsEntry) {
    cause = "not an nts:// entry that can be asked";
    log(words(kNtsEntryUnusable));
    if (const auto port = NtsPortOutOfRange(entry)) {
      log(words(kBecauseNtsPortOutOfRange, {*port}));
    } else {
      log(words(kBecauseBadNtsEntry));
    }
    return std::nullopt;
  }
  const AuthenticationServices authentication{services.exchangeOverTls, services.sockets, services.readClock,
                                              services.roughtimeServers, services.cancelled};
  auto started = AuthenticatedTime::Start(
      *ntsEntry, authentication, {{settings.keyExchangeTimeLimit, settings.lookupTimeLimit}, settings.roughtime},
      detour);
  for (const RoughtimeListProblem& problem : detour.listProblems) {
    log(ListProblemLine(words, problem));
  }
  if (const auto* failure = std::get_if<AuthenticationFailure>(&started)) {
    cause = failure->failure == NtsFailure::kLookupFailed ? LookupCause(failure->trouble.lookup)
                                                          : KeyExchangeCause(failure->failure, detour);
    if (failure->failure == NtsFailure::kLookupFailed) {
      log(words(kLookupFailed));
      log(LookupReason(words, failure->trouble.lookup, ntsEntry->host, settings.lookupTimeLimit));
    } else {
      log(words(kNtsKeyExchangeFailed));
      if (failure->failure == NtsFailure::kNotValidNow && detour.taken) {
        log(RoughtimeReason(words, detour, settings.roughtime.answersNeeded));
      } else if (failure->failure == NtsFailure::kNoConnection) {
        std::string addresses;
        for (const platform::IpAddress& address : failure->trouble.tried) {
          addresses += (addresses.empty() ? "" : ", ") + platform::AddressText(address);
        }
        log(words(kBecauseNoKeyExchangeConnection,
                  {addresses.empty() ? words.Quoted(ntsEntry->host) : addresses, std::to_string(ntsEntry->port)}));
      } else if (failure->failure == NtsFailure::kNoLibrary) {
        log(words(kBecauseCryptoLibraryMissing, {platform::CryptoLoadError()}));
      } else {
        log(words(ReasonFor(failure->failure)));
      }
    }
    return std::nullopt;
  }
  nts.emplace(std::move(std::get<AuthenticatedTime>(started)));
  // Where the key-exchange server names no NTP server, the request goes
  // to the address the keys were agreed with (RFC 8915, 4.1.7): a fresh
  // lookup could give another address, of a family it does not serve.
  const auto& named = nts->agreement().server;
  const std::string name = !named ? platform::AddressText(nts->agreement().keyExchangeAddress)
                           : named->size() <= kHostTextCapacity ? *named
                                                                 : std::string();
  return ServerToAsk{name, nts->agreement().port.value_or(settings.serverPort)};
}

// A request of plain SNTP or of NTS, and how its answer is told.
RequestProtocol ProtocolFor(const std::optional<AuthenticatedTime>& nts, const SyncServices& services) {
  RequestProtocol protocol;
  protocol.makeRequest = [&nts, &services]() -> std::optional<OutgoingRequest> {
    // Only the server that got this request can name its value in the
    // reply, so a datagram forged from the server's address is told from
    // the answer.
    std::uint64_t nonce = services.requestNonce();
    if (nonce == 0) {
      nonce = 1;  // a zero transmit timestamp would match a reply that echoes nothing
    }
    const NtpTimestamp transmit{static_cast<std::uint32_t>(nonce >> 32), static_cast<std::uint32_t>(nonce)};
    const NtpPacket header = BuildRequest(transmit);
    if (!nts) {
      return OutgoingRequest{Bytes(header.bytes.begin(), header.bytes.end()), transmit, {}};
    }
    // NTS's request names itself with a Unique Identifier that its reply
    // must carry back, beside the cookie and the authenticator.
    auto sealed = nts->Seal(header);
    if (!sealed) {
      return std::nullopt;
    }
    return OutgoingRequest{std::move(sealed->bytes), transmit, std::move(sealed->uniqueId)};
  };
  protocol.check = [&nts](const OutgoingRequest& request, std::span<const std::uint8_t> datagram) -> DatagramCheck {
    // A short reply would leave the timestamp made of the buffer's zeros.
    if (datagram.size() < NtpPacket::kSize) {
      return {DatagramVerdict::kPassedOver, kBecauseOnlyOtherAnswers};
    }
    if (nts) {
      const auto failure = nts->Open(datagram, request.uniqueId);
      if (failure == NtsFailure::kNtsRefusal) {
        return {DatagramVerdict::kRefusal};  // the server's own answer: no time
      }
      if (failure) {
        return {DatagramVerdict::kPassedOver, ReasonFor(*failure)};
      }
      return {DatagramVerdict::kAnswer};
    }
    if (!AnswersRequest(datagram, request.transmit)) {
      return {DatagramVerdict::kPassedOver, kBecauseOnlyOtherAnswers};
    }
    return {DatagramVerdict::kAnswer};
  };
  return protocol;
}

// The NTS answer said as authenticated. Where Roughtime servers vouched for
// the time the certificate was checked at, it must also fall within what
// they vouched for: two independent sources that must agree, or nothing is
// set.
bool Authenticated(const AuthenticatedTime& nts, const UsableAnswer& chosen, const RoughtimeDetour& detour,
                   const Wording& words, const LogSink& log) {
  log(words(kNtsAuthenticatedLine, {nts.agreement().keyExchangeHost}));
  if (detour.taken) {
    log(words(kVouchedByRoughtimeLine, {VouchingServers(detour.verdict)}));
  }
  const RoughtimeVerdict& verdict = detour.verdict;
  if (!detour.taken || verdict.outcome != RoughtimeVerdict::Outcome::kAgreed) {
    return true;
  }
  const platform::ClockOffset offset = chosen.sample.offset;
  if (WithinVouched(chosen.sample, verdict.earliest, verdict.latest)) {
    return true;
  }
  log(words(kNtsAgainstRoughtime));
  log(words(kBecauseNtsAgainstRoughtime,
            {platform::AddressText(chosen.from->endpoint.address), SignedSeconds(offset), VouchingServers(verdict),
             SignedSeconds(verdict.earliest), SignedSeconds(verdict.latest)}));
  return false;
}

}  // namespace

std::vector<std::string> EntryRefusal(const std::string& entry, std::uint16_t serverPort,
                                      const platform::Translate& translate) {
  const Wording words(translate);
  // A text that does not fit, or that holds a control character (a
  // terminator among them, which would cut it short), names a host other
  // than the one typed; it must never be looked up as such. A port typed
  // after the name would be looked up as part of it.
  const std::optional<char32_t> control = FirstControlCharacter(entry);
  const std::optional<std::string> withoutPort =
      IsNtsEntry(entry) || IsHttpsEntry(entry) ? std::nullopt : HostBeforePort(entry);
  const bool portAlone = entry.size() > 1 && entry.front() == ':' &&
                         entry.find_first_not_of("0123456789", 1) == std::string::npos;
  if (!entry.empty() && entry.size() <= kHostTextCapacity && !control && !withoutPort && !portAlone) {
    return {};
  }
  if (const std::vector<std::string> lines = EntryLines(entry); lines.size() > 1) {
    // Names pasted at once: the user sees them joined by spaces, and a
    // code point of a line end would tell them nothing.
    return {words(QUORIX_TEXT("SyncClock", "原因: 入力欄に %1 行のサーバ名が入っています。問い合わせるサーバを 1 つだけ"
                                           "入れてください (追加 なら 1 行ずつ一覧に加えます)\n"),
                  {std::to_string(lines.size())})};
  }
  if (withoutPort) {
    return {words(kBecausePortGiven, {std::to_string(serverPort), words.Quoted(*withoutPort)})};
  }
  // A port alone (":123") names no server: nothing is looked up.
  if (entry.empty() || portAlone) {
    return {words(kBecauseNoEntry)};
  }
  if (control) {
    return {words(QUORIX_TEXT("SyncClock", "原因: サーバ名に%1 (%2) が含まれています\n"),
                  {words(ControlCharacterWords(*control)), CodePointName(*control)})};
  }
  return {words(QUORIX_TEXT("SyncClock", "原因: %1 は長すぎます (%2 バイト、%3 バイトまで)\n"),
                {words.Quoted(entry), std::to_string(entry.size()), std::to_string(kHostTextCapacity)})};
}

namespace {

// Hands the report over however the attempt ends.
class ReportOnExit {
 public:
  explicit ReportOnExit(const SyncServices& services) : services_(services) {}
  ~ReportOnExit() {
    if (services_.report) {
      services_.report(report);
    }
  }
  ReportOnExit(const ReportOnExit&) = delete;
  ReportOnExit& operator=(const ReportOnExit&) = delete;
  AttemptReport report;

 private:
  const SyncServices& services_;
};

// The socket layer started, its clean-up registered, and a socket bound to
// the local port. False when the attempt ends here.
bool OpenSocket(platform::SocketApi& sockets, bool started, std::optional<platform::OwnedUdpSocket>& socket,
                std::uint16_t localPort, const Wording& words, const LogSink& log) {
  if (!sockets.RegisterCleanupAtExit()) {
    log(words(kAtExitFailed));
    return false;
  }
  if (!started) {
    log(words(kStartupFailed));
    return false;
  }
  socket.emplace(sockets);
  if (socket->handle() == platform::kInvalidSocket) {
    log(words(kSocketFailed));
    return false;
  }
  if (!sockets.Bind(socket->handle(), localPort)) {
    // Not fatal: the system picks a port at the first send.
    log(words(kBindFailedLine));
  }
  return true;
}

// The server's addresses. None where the attempt ends here.
std::optional<Destinations> LookUp(platform::SocketApi& sockets, const ServerToAsk& server,
                                   const SyncSettings& settings, const Wording& words, const LogSink& log,
                                   std::string& cause) {
  platform::Trace("lookup-started");
  Destinations destinations =
      LookUpDestinations(sockets, server.name, server.port, settings.lookupTimeLimit, settings.mostAddresses);
  platform::Trace("lookup-ended");
  if (destinations.lookup != platform::LookupOutcome::kFound ||
      (destinations.endpoints.empty() && !destinations.unresolved)) {
    cause = LookupCause(destinations.lookup);
    log(words(kLookupFailed));
    log(LookupReason(words, destinations.lookup, server.name, settings.lookupTimeLimit));
    return std::nullopt;
  }
  if (destinations.endpoints.empty()) {
    cause = "address could not be read back";
    log(words(kAddressFailed));
    log(AskedLine(words, server.name, {*destinations.unresolved}));
    return std::nullopt;
  }
  return destinations;
}

// What asking every address takes, the first time and again.
struct Asking {
  platform::SocketApi& sockets;
  const std::vector<platform::Endpoint>& destinations;
  RequestProtocol protocol;
  const SyncServices& services;
  const SyncSettings& settings;

  ServerExchange AskEvery(platform::SocketHandle socket) const {
    const auto settle = [](const std::vector<AddressExchange>& addresses) {
      return AnswersSettle(SamplesOf(UsableAnswersOf(addresses)), addresses.size());
    };
    return ExchangeWithEveryAddress(socket, destinations, protocol,
                                    {&sockets, services.readClock, services.bootClockNow}, settle,
                                    {settings.replyTimeLimit, settings.retryAfter});
  }
};

// The fresh measurement a step long after the first asks for: every address
// again, chosen again by the same rule, and decided by those that answered
// the first time.
FreshMeasurement MeasureAgain(const Asking& asking, const std::vector<UsableAnswer>& first, const Wording& words) {
  platform::OwnedUdpSocket socket(asking.sockets);
  if (socket.handle() == platform::kInvalidSocket) {
    return {};
  }
  (void)asking.sockets.Bind(socket.handle(), asking.settings.localPort);
  const ServerExchange again = asking.AskEvery(socket.handle());
  return FreshMeasurementOf(UsableAnswersOf(again.addresses), again, first, words);
}

// Every request went out and nothing at all came back: a network that lets
// no NTP through, where web servers may still be reached.
bool NothingCameBack(const ServerExchange& exchange) {
  return exchange.outcome == ServerExchange::Outcome::kDone && !exchange.addresses.empty() &&
         std::none_of(exchange.addresses.begin(), exchange.addresses.end(), [](const AddressExchange& address) {
           return address.reply || address.passedOverBecause != nullptr;
         });
}

// An https:// entry: its addresses, each measured over HTTPS.
void AskOverHttps(const std::string& entry, const SyncServices& services, const SyncSettings& settings,
                  const Wording& words, const LogSink& log, AttemptReport& report) {
  const std::optional<HttpsEntry> https = ParseHttpsEntry(entry);
  if (!https) {
    report.cause = "entry cannot be asked as typed";
    log(words(kLookupFailed));
    log(words(kBecauseBadHttpsEntry));
    return;
  }
  std::vector<HttpsTarget> targets;
  const ProxyRoute route = RouteThroughProxy(*https, services, settings, words, log, targets, report.cause);
  if (route == ProxyRoute::kFailed) {
    return;
  }
  if (route == ProxyRoute::kDirect) {
    const auto destinations =
        LookUp(*services.sockets, {https->host, https->port}, settings, words, log, report.cause);
    if (!destinations) {
      return;
    }
    for (const platform::Endpoint& endpoint : destinations->endpoints) {
      targets.push_back({*https, endpoint, std::nullopt});
    }
  }
  SyncClockOverHttps(entry, targets, services, settings, words, log, report);
}

}  // namespace

void SyncClock(const std::string& entryText, const LogSink& log, const SyncServices& services,
               const SyncSettings& settings) {
  platform::SocketApi& sockets = *services.sockets;
  ReportOnExit reporting(services);
  const Wording words(services.translate);
  // The entry as the user meant it: blanks around it and full-width forms
  // are not part of a name.
  const std::string entry = NormaliseEntry(entryText);

  const bool started = sockets.Startup();
  LayerRelease release(sockets);
  std::optional<platform::OwnedUdpSocket> socket;
  std::string& cause = reporting.report.cause;
  if (!OpenSocket(sockets, started, socket, settings.localPort, words, log)) {
    cause = "no socket";
    return;
  }
  if (!CheckEntry(entry, settings.serverPort, words, log, services.translate)) {
    cause = "entry cannot be asked as typed";
    return;
  }
  if (IsHttpsEntry(entry)) {
    socket.reset();
    AskOverHttps(entry, services, settings, words, log, reporting.report);
    return;
  }
  std::optional<AuthenticatedTime> nts;
  RoughtimeDetour detour;
  const auto server = IsNtsEntry(entry)
                          ? StartAuthentication(entry, services, settings, words, log, nts, detour, cause)
                          : ServerToAsk{entry, settings.serverPort};
  if (!server) {
    return;
  }
  const auto destinations = LookUp(sockets, *server, settings, words, log, cause);
  if (!destinations) {
    return;
  }

  const Asking asking{sockets, destinations->endpoints, ProtocolFor(nts, services), services, settings};
  const ServerExchange exchange = asking.AskEvery(socket->handle());
  socket.reset();
  platform::Trace("exchange-ended");
  const std::vector<UsableAnswer> answers = UsableAnswersOf(exchange.addresses);
  const AnswerChoice choice = ChoiceOf(answers, exchange);
  AttemptReport& report = reporting.report = AttemptReportOf(exchange, answers, choice);
  if (answers.empty()) {
    ReportNoAnswer(exchange, destinations->endpoints, server->name, words, log);
    if (!nts && NothingCameBack(exchange)) {
      FallBackToHttps(services, settings, words, log, report);
    }
    return;
  }
  if (!ReportChoice(answers, choice, exchange, words, log)) {
    return;
  }
  const UsableAnswer& answer = answers[*choice.chosen];
  if (nts && !Authenticated(*nts, answer, detour, words, log)) {
    report.outcome = AttemptReport::Outcome::kNotTrusted;
    report.cause = "NTS answer disagrees with Roughtime";
    return;
  }
  const Measurement measured = MeasurementOf(answer, choice);
  if (ReportBeforeBuild(measured, settings, words, log)) {
    report.outcome = AttemptReport::Outcome::kBeforeBuild;
    report.cause = "server time before this program was built";
    return;
  }
  if (settings.measureOnly) {
    return;
  }
  StepTheClock(measured, {answer.sample.offset, server->name, measured.address},
               [&asking, &answers, &words] { return MeasureAgain(asking, answers, words); }, services, settings,
               words, log);
}

}  // namespace quorix::sync
