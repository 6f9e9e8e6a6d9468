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
#include "clock_step.h"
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
                                               RoughtimeDetour& detour) {
  const auto ntsEntry = ParseNtsEntry(entry);
  if (!ntsEntry) {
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
        log(words(QUORIX_TEXT("SyncClock", "原因: 認証に使うライブラリを読み込めませんでした (%1)\n"),
                  {platform::CryptoLoadError()}));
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

// An answer that carries a time to set the clock by.
struct UsableAnswer {
  const AddressExchange* from = nullptr;
  NtpPacket reply;
  ExchangeTimes times;
  AnswerSample sample;
  std::tm serverLocal{};
  // Where the server's own figures say not to believe it.
  AnswerFault fault = AnswerFault::kNone;
  std::chrono::nanoseconds statedError{};
  std::chrono::nanoseconds computedRoundTrip{};
};

// A refusal (Kiss-o'-Death), an unsynchronised server, or a time that
// cannot be shown carries no time to set the clock by.
std::optional<UsableAnswer> AnswerOf(const AddressExchange& address) {
  if (!address.reply || address.reply->refusal) {
    return std::nullopt;
  }
  const ReceivedReply& received = *address.reply;
  UsableAnswer answer;
  answer.from = &address;
  std::copy_n(received.datagram.begin(), NtpPacket::kSize, answer.reply.bytes.begin());
  const NtpTimestamp transmit = ReadTransmitTimestamp(answer.reply);
  if (!IsUsableReply(answer.reply, received.request.transmit)) {
    return std::nullopt;
  }
  const auto serverLocal = platform::LocalTime(ServerTimeValue(transmit.seconds));
  if (!serverLocal) {
    return std::nullopt;
  }
  answer.serverLocal = *serverLocal;
  // The clock is stepped by the offset, which takes the network's delay
  // out; local civil time is for the log alone.
  answer.times = {received.requestSent, ReadReceiveTimestamp(answer.reply), transmit, received.replyArrived};
  answer.sample = {ClockOffsetOf(answer.times), RoundTripOf(answer.times), ServerErrorOf(answer.reply),
                   platform::RealtimeClockPrecision()};
  answer.statedError = StatedErrorOf(answer.reply);
  answer.computedRoundTrip = ComputedRoundTripOf(answer.times);
  answer.fault = FaultOf(answer.statedError, answer.computedRoundTrip);
  return answer;
}

// The answers to believe (faulty false), or those carrying a time that
// their own figures say not to believe (faulty true).
std::vector<UsableAnswer> AnswersOf(const std::vector<AddressExchange>& addresses, bool faulty) {
  std::vector<UsableAnswer> answers;
  for (const AddressExchange& address : addresses) {
    if (auto answer = AnswerOf(address); answer && (answer->fault != AnswerFault::kNone) == faulty) {
      answers.push_back(std::move(*answer));
    }
  }
  return answers;
}

std::vector<UsableAnswer> UsableAnswersOf(const std::vector<AddressExchange>& addresses) {
  return AnswersOf(addresses, false);
}

// One line for each way answers were found faulty, naming them.
void ReportFaultyAnswers(const std::vector<AddressExchange>& addresses, const Wording& words, const LogSink& log) {
  const std::vector<UsableAnswer> faulty = AnswersOf(addresses, true);
  std::string tooLarge;
  std::string contradicting;
  for (const UsableAnswer& answer : faulty) {
    const std::string address = platform::AddressText(answer.from->endpoint.address);
    if (answer.fault == AnswerFault::kStatedErrorTooLarge) {
      tooLarge += (tooLarge.empty() ? "" : ", ") +
                  words(kAddressWithStatedError, {address, SignedSeconds(answer.statedError).substr(1)});
    } else {
      contradicting += (contradicting.empty() ? "" : ", ") +
                       words(kAddressWithRoundTrip, {address, SignedSeconds(answer.computedRoundTrip)});
    }
  }
  if (!tooLarge.empty()) {
    log(words(kStatedErrorTooLargeLine, {tooLarge}));
  }
  if (!contradicting.empty()) {
    log(words(kStampsContradictLine, {contradicting}));
  }
}

std::vector<AnswerSample> SamplesOf(const std::vector<UsableAnswer>& answers) {
  std::vector<AnswerSample> samples;
  for (const UsableAnswer& answer : answers) {
    samples.push_back(answer.sample);
  }
  return samples;
}

// Addresses grouped by why, in the order each why first came: an address
// joins its group's comma-separated list.
template <typename Why>
void AddToGroup(std::vector<std::pair<Why, std::string>>& groups, Why why, const std::string& address) {
  const auto same =
      std::find_if(groups.begin(), groups.end(), [&why](const auto& group) { return group.first == why; });
  if (same == groups.end()) {
    groups.emplace_back(why, address);
  } else {
    same->second += ", " + address;
  }
}

// Why the sends failed: one line where every address failed alike, and
// each reason with its addresses where they failed differently (a firewall
// refusing IPv4 while IPv6 has no route).
void ReportSendFailures(const ServerExchange& exchange, const Wording& words, const LogSink& log) {
  std::vector<std::pair<platform::SendFailure, std::string>> reasons;
  for (const UnsentAddress& unsent : exchange.unsent) {
    AddToGroup(reasons, unsent.failure, platform::AddressText(unsent.endpoint.address));
  }
  if (reasons.size() <= 1) {
    log(SendFailureReason(words, reasons.empty() ? exchange.sendFailure : reasons.front().first));
    return;
  }
  for (const auto& [failure, addresses] : reasons) {
    log(words(kSendFailedTo, {addresses}));
    log(SendFailureReason(words, failure));
  }
}

// The failure of an exchange that brought no usable answer.
void ReportNoAnswer(const ServerExchange& exchange, const std::vector<platform::Endpoint>& destinations,
                    const std::string& askedName, const Wording& words, const LogSink& log) {
  switch (exchange.outcome) {
    case ServerExchange::Outcome::kNoRequest:
      log(words(kSendFailed));
      return;
    case ServerExchange::Outcome::kNotSent:
      log(words(kSendFailed));
      log(AskedLine(words, askedName, destinations));
      ReportSendFailures(exchange, words, log);
      return;
    case ServerExchange::Outcome::kWaitFailed:
      log(words(kReceiveFailed));
      log(AskedLine(words, askedName, destinations));
      return;
    case ServerExchange::Outcome::kDone:
      break;
  }
  const bool anyReply = std::any_of(exchange.addresses.begin(), exchange.addresses.end(),
                                    [](const AddressExchange& address) { return address.reply.has_value(); });
  if (!anyReply) {
    log(words(kTimedOut));
    std::vector<platform::Endpoint> asked;
    for (const AddressExchange& address : exchange.addresses) {
      asked.push_back(address.endpoint);
    }
    log(AskedLine(words, askedName, asked));
    if (exchange.lastPassedOver != nullptr) {
      log(words(exchange.lastPassedOver));
    } else if (exchange.fromElsewhere > 0) {
      log(words(kBecauseOnlyFromElsewhere));
    } else {
      // The name was found and every address asked, twice: what stays
      // silent so is most often a network that lets no NTP through.
      log(words(kBecauseNothingCameBack, {std::to_string(asked.front().port)}));
    }
    return;
  }
  const bool refused = std::any_of(exchange.addresses.begin(), exchange.addresses.end(),
                                   [](const AddressExchange& address) { return address.reply && address.reply->refusal; });
  if (refused) {
    log(words(kNtsReplyUnusable));
    log(words(ReasonFor(NtsFailure::kNtsRefusal)));
    return;
  }
  log(words(kNoServerTime));
  if (!AnswersOf(exchange.addresses, true).empty()) {
    ReportFaultyAnswers(exchange.addresses, words, log);
    return;
  }
  for (const AddressExchange& address : exchange.addresses) {
    if (address.reply) {
      log(NoServerTimeReason(*address.reply, words));
      return;
    }
  }
}

// "127.0.0.11 (+5.000 秒), 127.0.0.12 (-0.001 秒)"
std::string AddressesWithOffsets(const Wording& words, const std::vector<UsableAnswer>& answers,
                                 const std::vector<std::size_t>& which) {
  std::string listed;
  for (const std::size_t i : which) {
    listed += (listed.empty() ? "" : ", ") +
              words(kAddressWithOffset,
                    {platform::AddressText(answers[i].from->endpoint.address), SignedSeconds(answers[i].sample.offset)});
  }
  return listed;
}

// The addresses that had both their requests and the whole wait and never
// answered, where others did; those whose datagrams came and were no
// answer (one that failed authentication) are named apart, with why.
void ReportSilentAddresses(const ServerExchange& exchange, const Wording& words, const LogSink& log) {
  std::string silent;
  std::vector<std::pair<const char*, std::string>> unusable;
  for (const AddressExchange& address : exchange.addresses) {
    if (address.reply) {
      continue;
    }
    const std::string text = platform::AddressText(address.endpoint.address);
    if (address.passedOverBecause != nullptr) {
      AddToGroup(unusable, address.passedOverBecause, text);
    } else {
      silent += (silent.empty() ? "" : ", ") + text;
    }
  }
  for (const auto& [reason, addresses] : unusable) {
    // One line: the reason is part of the way there, not an outcome.
    std::string why = words(reason);
    if (const std::size_t label = why.find(": "); label != std::string::npos && label < 16) {
      why.erase(0, label + 2);
    }
    while (!why.empty() && (why.back() == '\n' || why.back() == '\r')) {
      why.pop_back();
    }
    log(words(kUnusableRepliesLine, {addresses, why}));
  }
  if (!silent.empty() && !exchange.settledEarly) {
    log(words(kSilentAddressesLine, {silent}));
  }
}

std::vector<std::size_t> AllOf(const std::vector<UsableAnswer>& answers) {
  std::vector<std::size_t> all(answers.size());
  for (std::size_t i = 0; i < all.size(); ++i) {
    all[i] = i;
  }
  return all;
}

// The chosen answer's measurement line, with how many addresses were asked,
// answered and agreed where there were several.
std::string MeasurementWithCounts(const std::vector<UsableAnswer>& answers, const ServerExchange& exchange,
                                  const AnswerChoice& choice, const SyncServices& services, const Wording& words) {
  const UsableAnswer& chosen = answers[*choice.chosen];
  const std::string answered = platform::AddressText(chosen.from->endpoint.address);
  const std::string measurement =
      MeasurementLine(chosen.sample.offset, DistanceOf(chosen.sample), chosen.sample.roundTrip, answered,
                      services.translate);
  if (exchange.addresses.size() <= 1) {
    return measurement;
  }
  const std::string line = measurement.substr(0, measurement.size() - 1);
  const std::string asked = std::to_string(exchange.addresses.size());
  const std::string agreed = std::to_string(choice.survivors.size());
  if (exchange.settledEarly) {
    // The rest were not waited for: nothing says they are down.
    return words(kSettledEarlyLine, {line, asked, agreed});
  }
  // A refusal is an answer too: that server is up.
  const auto replied = std::count_if(exchange.addresses.begin(), exchange.addresses.end(),
                                     [](const AddressExchange& address) { return address.reply.has_value(); });
  return words(kAgreementLine, {line, asked, std::to_string(replied), agreed});
}

// The outcome of the choice, in the log: the chosen answer's two time
// lines and measurement, and the addresses outside the majority. No result
// where no majority agreed.
std::optional<std::size_t> ReportChoice(const std::vector<UsableAnswer>& answers, const AnswerChoice& choice,
                                        const ServerExchange& exchange, const SyncServices& services,
                                        const Wording& words, const LogSink& log) {
  if (!choice.chosen) {
    log(words(kNoAgreement));
    log(words(kBecauseNoMajority, {AddressesWithOffsets(words, answers, AllOf(answers))}));
    ReportFaultyAnswers(exchange.addresses, words, log);
    ReportSilentAddresses(exchange, words, log);
    return std::nullopt;
  }
  const UsableAnswer& chosen = answers[*choice.chosen];
  // The computer's time as the chosen reply found it.
  const platform::TimeValue computerTime =
      std::chrono::floor<std::chrono::seconds>(chosen.times.replyArrived.time_since_epoch()).count();
  log(words(kLocalTimeLine, {platform::TimeLineText(computerTime)}));
  log(words(kServerTimeLine, {platform::FormatTimeLine(chosen.serverLocal)}));
  log(MeasurementWithCounts(answers, exchange, choice, services, words));
  std::vector<std::size_t> outside;
  for (std::size_t i = 0; i < answers.size(); ++i) {
    if (std::find(choice.survivors.begin(), choice.survivors.end(), i) == choice.survivors.end()) {
      outside.push_back(i);
    }
  }
  if (!outside.empty()) {
    log(words(kOutsideMajorityLine, {AddressesWithOffsets(words, answers, outside)}));
  }
  ReportFaultyAnswers(exchange.addresses, words, log);
  ReportSilentAddresses(exchange, words, log);
  return choice.chosen;
}

// Where Roughtime servers vouched for the time the certificate was checked
// at, the NTS answer must fall within what they vouched for: two
// independent sources that must agree, or nothing is set.
bool AgreesWithRoughtime(const UsableAnswer& chosen, const RoughtimeDetour& detour, const Wording& words,
                         const LogSink& log) {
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
  const std::optional<std::string> withoutPort = IsNtsEntry(entry) ? std::nullopt : HostBeforePort(entry);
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

}  // namespace

void SyncClock(const std::string& entryText, const LogSink& log, const SyncServices& services,
               const SyncSettings& settings) {
  platform::SocketApi& sockets = *services.sockets;
  ReportOnExit reporting(services);
  AttemptReport& report = reporting.report;
  const Wording words(services.translate);
  const auto say = [&log, &words](const char* message) { log(words(message)); };

  // The entry as the user meant it: blanks around it and full-width forms
  // are not part of a name.
  const std::string entry = NormaliseEntry(entryText);

  const bool started = sockets.Startup();
  LayerRelease release(sockets);
  if (!sockets.RegisterCleanupAtExit()) {
    say(kAtExitFailed);
    return;
  }
  if (!started) {
    say(kStartupFailed);
    return;
  }
  platform::OwnedUdpSocket attemptSocket(sockets);
  if (attemptSocket.handle() == platform::kInvalidSocket) {
    say(kSocketFailed);
    return;
  }
  if (!sockets.Bind(attemptSocket.handle(), settings.localPort)) {
    // Not fatal: the system picks a port at the first send.
    say(kBindFailedLine);
  }
  if (!CheckEntry(entry, settings.serverPort, words, log, services.translate)) {
    return;
  }

  std::optional<AuthenticatedTime> nts;
  RoughtimeDetour detour;
  ServerToAsk server{entry, settings.serverPort};
  if (IsNtsEntry(entry)) {
    const auto named = StartAuthentication(entry, services, settings, words, log, nts, detour);
    if (!named) {
      return;
    }
    server = *named;
  }

  platform::Trace("lookup-started");
  const Destinations destinations =
      LookUpDestinations(sockets, server.name, server.port, settings.lookupTimeLimit, settings.mostAddresses);
  platform::Trace("lookup-ended");
  if (destinations.lookup != platform::LookupOutcome::kFound ||
      (destinations.endpoints.empty() && !destinations.unresolved)) {
    say(kLookupFailed);
    log(LookupReason(words, destinations.lookup, server.name, settings.lookupTimeLimit));
    return;
  }
  if (destinations.endpoints.empty()) {
    say(kAddressFailed);
    log(AskedLine(words, server.name, {*destinations.unresolved}));
    return;
  }

  const auto settle = [](const std::vector<AddressExchange>& addresses) {
    return AnswersSettle(SamplesOf(UsableAnswersOf(addresses)), addresses.size());
  };
  const ServerExchange exchange =
      ExchangeWithEveryAddress(attemptSocket.handle(), destinations.endpoints, ProtocolFor(nts, services),
                               {&sockets, services.readClock}, settle, {settings.replyTimeLimit, settings.retryAfter});
  const auto exchangeEnded = services.bootClockNow();
  attemptSocket.Close();
  platform::Trace("exchange-ended");
  const std::vector<UsableAnswer> answers = UsableAnswersOf(exchange.addresses);
  const AnswerChoice agreement = ChooseAnswer(SamplesOf(answers));
  report.outcome = AttemptReport::Outcome::kNoAnswer;
  for (const AddressExchange& address : exchange.addresses) {
    AddressReport asked{platform::AddressText(address.endpoint.address), address.reply.has_value(), {}, false};
    for (std::size_t i = 0; i < answers.size(); ++i) {
      if (answers[i].from == &address) {
        asked.sample = answers[i].sample;
        asked.agreed = std::find(agreement.survivors.begin(), agreement.survivors.end(), i) !=
                       agreement.survivors.end();
        if (agreement.chosen == i) {
          report.chosen = report.addresses.size();
        }
      }
    }
    report.addresses.push_back(std::move(asked));
  }
  if (answers.empty()) {
    ReportNoAnswer(exchange, destinations.endpoints, server.name, words, log);
    return;
  }

  const auto chosen = ReportChoice(answers, agreement, exchange, services, words, log);
  if (!chosen) {
    report.outcome = AttemptReport::Outcome::kNoMajority;
    report.chosen.reset();
    return;
  }
  const UsableAnswer& answer = answers[*chosen];
  if (nts) {
    log(words(kNtsAuthenticatedLine, {nts->agreement().keyExchangeHost}));
    if (detour.taken) {
      log(words(kVouchedByRoughtimeLine, {VouchingServers(detour.verdict)}));
    }
    if (!AgreesWithRoughtime(answer, detour, words, log)) {
      report.outcome = AttemptReport::Outcome::kNotTrusted;
      return;
    }
  }
  report.outcome = AttemptReport::Outcome::kChosen;
  if (settings.measureOnly) {
    return;
  }
  // The fresh measurement a step long after the first asks for: every
  // address again, chosen again by the same rule.
  const RequestProtocol protocol = ProtocolFor(nts, services);
  const Remeasure remeasure = [&]() -> FreshMeasurement {
    FreshMeasurement fresh;
    platform::OwnedUdpSocket socket(sockets);
    if (socket.handle() == platform::kInvalidSocket) {
      return fresh;
    }
    (void)sockets.Bind(socket.handle(), settings.localPort);
    const ServerExchange again =
        ExchangeWithEveryAddress(socket.handle(), destinations.endpoints, protocol, {&sockets, services.readClock},
                                 settle, {settings.replyTimeLimit, settings.retryAfter});
    const auto taken = services.bootClockNow();
    const std::vector<UsableAnswer> freshAnswers = UsableAnswersOf(again.addresses);
    if (freshAnswers.empty()) {
      return fresh;
    }
    // As many must agree as made a majority the first time: the step is
    // not left to fewer servers than chose it.
    const AnswerChoice choice = ChooseAnswer(SamplesOf(freshAnswers));
    if (!choice.chosen || 2 * choice.survivors.size() <= answers.size()) {
      fresh.outcome = FreshMeasurement::Outcome::kNoMajority;
      fresh.offsets = AddressesWithOffsets(words, freshAnswers, AllOf(freshAnswers));
      return fresh;
    }
    const UsableAnswer& chosenAgain = freshAnswers[*choice.chosen];
    fresh.outcome = FreshMeasurement::Outcome::kChosen;
    fresh.chosen = {chosenAgain.sample, platform::AddressText(chosenAgain.from->endpoint.address), taken,
                    chosenAgain.times.replyArrived};
    fresh.measurementLine = MeasurementWithCounts(freshAnswers, again, choice, services, words);
    return fresh;
  };
  const std::string answered = platform::AddressText(answer.from->endpoint.address);
  StepTheClock({answer.sample, answered, exchangeEnded, answer.times.replyArrived},
               {answer.sample.offset, server.name, answered}, remeasure,
               services, settings, words, log);
}

}  // namespace quorix::sync
