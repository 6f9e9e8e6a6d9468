/*
 * Turns one finished exchange with a server's addresses into text and a summary; nothing is sent,
 * measured or chosen here. The log side writes through the caller's LogSink in its Wording:
 * ReportChoice when there are answers to choose among, ReportNoAnswer when there are none. The
 * cause functions give fixed English phrases instead, and AttemptReportOf packs the same findings
 * into a structure, taking its cause from NoAnswerCause. Answers, choice and exchange belong
 * together: the choice holds indexes into the answers, and each answer points back to its address
 * in the exchange, so all three must come from the same attempt and outlive the call.
 */
#include "attempt_reports.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "platform/crt_time.h"
#include "sync/ntp_packet.h"
#include "sync/time_conversion.h"

namespace quorix::sync {

using namespace log_text;

namespace {

// One line for each way answers were found faulty, naming them.
void ReportFaultyAnswers(const std::vector<AddressExchange>& addresses, const Wording& words, const LogSink& log) {
  // Faulty answers are gathered from the exchange again, since the callers' list of usable answers
  // does not carry them here. Each fault has its own string because its line quotes a different
  // figure: the bound the server states, or the round trip computed from the stamps. A fault other
  // than kDistanceTooLarge lands in the second list, so a new AnswerFault value would be worded as
  // contradicting stamps until it gets a branch.
  const std::vector<UsableAnswer> faulty = FaultyAnswersOf(addresses);
  std::string tooLarge;
  std::string contradicting;
  for (const UsableAnswer& answer : faulty) {
    const std::string address = platform::AddressText(answer.from->endpoint.address);
    if (answer.fault == AnswerFault::kDistanceTooLarge) {
      tooLarge += (tooLarge.empty() ? "" : ", ") +
                  words(kAddressWithStatedError, {address, BoundSeconds(DistanceOf(answer.sample))});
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

// Addresses grouped by why, in the order each why first came: an address
// joins its group's comma-separated list.
template <typename Why>
void AddToGroup(std::vector<std::pair<Why, std::string>>& groups, Why why, const std::string& address) {
  // A linear search over a vector keeps first-come order, which a sorted map would lose. The test
  // is plain ==, so where Why is a const char* two reasons are the same group when their pointers
  // are equal, whatever their text.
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
  // With no unsent address listed, the exchange's own sendFailure is the reason; with one group,
  // that group's. For example, three addresses failing alike give one line without addresses,
  // while two failing one way and one another give two pairs of lines.
  if (reasons.size() <= 1) {
    log(SendFailureReason(words, reasons.empty() ? exchange.sendFailure : reasons.front().first));
    return;
  }
  for (const auto& [failure, addresses] : reasons) {
    log(words(kSendFailedTo, {addresses}));
    log(SendFailureReason(words, failure));
  }
}

// The numbers in which are indexes into answers and must be below its size; they are not checked.
// The list follows the order of which, and an empty which gives an empty string.
std::string WithOffsets(const Wording& words, const std::vector<UsableAnswer>& answers,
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
    // A reason recorded for a passed-over datagram takes the address out of the silent list, so no
    // address is named in both.
    if (address.passedOverBecause != nullptr) {
      AddToGroup(unusable, address.passedOverBecause, text);
    } else {
      silent += (silent.empty() ? "" : ", ") + text;
    }
  }
  for (const auto& [reason, addresses] : unusable) {
    // One line: the reason is part of the way there, not an outcome.
    std::string why = words(reason);
    // Drops a short leading label so that the reason can stand inside another sentence: "Reason:
    // no match" has ": " at 6, loses 8 characters and leaves "no match". A colon found at 16 or
    // later is taken as part of the sentence and stays.
    if (const std::size_t label = why.find(": "); label != std::string::npos && label < 16) {
      why.erase(0, label + 2);
    }
    // Trailing line ends go too, or the line built around the reason would break in the middle.
    while (!why.empty() && (why.back() == '\n' || why.back() == '\r')) {
      why.pop_back();
    }
    log(words(kUnusableRepliesLine, {addresses, why}));
  }
  // After an early settlement the remaining addresses were not given the whole wait, so their
  // silence says nothing and is left out. Unusable replies did arrive and are reported above
  // either way.
  if (!silent.empty() && !exchange.settledEarly) {
    log(words(kSilentAddressesLine, {silent}));
  }
}

}  // namespace

// Needs a choice with a chosen index: it is dereferenced without a check. ReportChoice returns
// before this call when there is none, and any other caller must make sure of it too.
std::string MeasurementWithCounts(const std::vector<UsableAnswer>& answers, const ServerExchange& exchange,
                                  const AnswerChoice& choice, const Wording& words) {
  const UsableAnswer& chosen = answers[*choice.chosen];
  const std::string answered = platform::AddressText(chosen.from->endpoint.address);
  // The round trip has no sign to show.
  const std::string measurement =
      words(kMeasurementLine, {SignedSeconds(chosen.sample.offset), SignedSeconds(chosen.sample.roundTrip).substr(1),
                               answered, BoundSeconds(choice.bound)});
  // With one address asked, counts would add nothing, so the plain line goes out with its last
  // character intact.
  if (exchange.addresses.size() <= 1) {
    return measurement;
  }
  // The last character, the line's ending, comes off because the measurement is set inside a
  // longer line that brings its own.
  const std::string line = measurement.substr(0, measurement.size() - 1);
  const std::string asked = std::to_string(exchange.addresses.size());
  const std::string agreed = std::to_string(choice.agreeing.size());
  if (exchange.settledEarly) {
    // The rest were not waited for: nothing says they are down.
    return words(kSettledEarlyLine, {line, asked, agreed});
  }
  // A refusal is an answer too: that server is up.
  const auto replied = std::count_if(exchange.addresses.begin(), exchange.addresses.end(),
                                     [](const AddressExchange& address) { return address.reply.has_value(); });
  // Replies are counted from the exchange, not from the answers, so a refused or faulty one counts
  // as replied. Four asked, three replying and two agreeing fill the line with 4, 3 and 2.
  return words(kAgreementLine, {line, asked, std::to_string(replied), agreed});
}

bool ReportChoice(const std::vector<UsableAnswer>& answers, const AnswerChoice& choice,
                  const ServerExchange& exchange, const Wording& words, const LogSink& log,
                  const char* serverTimeLine) {
  // Disagreement still lists each answer with its offset, then the faulty and silent addresses, so
  // the log shows what the missing majority was made of. The false return tells the caller that
  // there is no chosen answer to go on with.
  if (!choice.chosen) {
    log(words(kNoAgreement));
    log(words(kBecauseNoMajority, {AddressesWithOffsets(answers, words)}));
    ReportFaultyAnswers(exchange.addresses, words, log);
    ReportSilentAddresses(exchange, words, log);
    return false;
  }
  const UsableAnswer& chosen = answers[*choice.chosen];
  // The computer's time as the chosen reply found it.
  const platform::TimeValue computerTime =
      std::chrono::floor<std::chrono::seconds>(chosen.times.replyArrived.time_since_epoch()).count();
  log(words(kLocalTimeLine, {platform::TimeLineText(computerTime)}));
  log(words(serverTimeLine, {platform::FormatTimeLine(chosen.serverLocal)}));
  log(MeasurementWithCounts(answers, exchange, choice, words));
  std::vector<std::size_t> outside;
  // Collects the indexes missing from the agreeing ones: with four answers and 0, 2 and 3
  // agreeing, outside holds just 1. Indexes are kept, not answers, because WithOffsets looks them
  // up in the same vector.
  for (std::size_t i = 0; i < answers.size(); ++i) {
    if (std::find(choice.agreeing.begin(), choice.agreeing.end(), i) == choice.agreeing.end()) {
      outside.push_back(i);
    }
  }
  if (!outside.empty()) {
    log(words(kOutsideMajorityLine, {WithOffsets(words, answers, outside)}));
  }
  ReportFaultyAnswers(exchange.addresses, words, log);
  ReportSilentAddresses(exchange, words, log);
  return true;
}

std::string AddressesWithOffsets(const std::vector<UsableAnswer>& answers, const Wording& words) {
  // Lists each index once, in order, so that the full list and the partial one share WithOffsets
  // and read alike.
  std::vector<std::size_t> all(answers.size());
  for (std::size_t i = 0; i < all.size(); ++i) {
    all[i] = i;
  }
  return WithOffsets(words, answers, all);
}

void ReportNoAnswer(const ServerExchange& exchange, const std::vector<platform::Endpoint>& destinations,
                    const std::string& askedName, const Wording& words, const LogSink& log) {
  // The first three outcomes end the report here, because no replies were gathered that could
  // explain more. kNoRequest names no addresses, as nothing was ready to be sent to them. Only
  // kDone goes on to look at the replies.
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
    // A timeout names the addresses in the exchange, while the failures above name the
    // destinations they were given.
    std::vector<platform::Endpoint> asked;
    for (const AddressExchange& address : exchange.addresses) {
      asked.push_back(address.endpoint);
    }
    log(AskedLine(words, askedName, asked));
    // The most telling reason wins: a datagram that was passed over says more than a count of
    // datagrams from elsewhere, and that more than plain silence.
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
  // One refusal among the replies is enough to decide the message, ahead of any faulty answer from
  // another address.
  if (refused) {
    log(words(kNtsReplyUnusable));
    log(words(ReasonFor(NtsFailure::kNtsRefusal)));
    return;
  }
  log(words(kNoServerTime));
  if (!FaultyAnswersOf(exchange.addresses).empty()) {
    ReportFaultyAnswers(exchange.addresses, words, log);
    return;
  }
  // Only the first address that replied gives the reason, so the log ends with a single
  // explanation even when several replies carried no time.
  for (const AddressExchange& address : exchange.addresses) {
    if (address.reply) {
      log(NoServerTimeReason(*address.reply, words));
      return;
    }
  }
}

// The texts are string literals, so the returned pointer stays valid for the whole run. Without a
// default label, a compiler that checks enum switches can point out an outcome added later; until
// then it gets the general text at the end.
const char* LookupCause(platform::LookupOutcome outcome) {
  switch (outcome) {
    case platform::LookupOutcome::kNoSuchName:
      return "name not found";
    case platform::LookupOutcome::kNoAnswer:
      return "no answer from the name server";
    case platform::LookupOutcome::kNameServerUnreachable:
      return "name server unreachable";
    case platform::LookupOutcome::kNameServerFailed:
      return "name server failed for this name";
    case platform::LookupOutcome::kNotAName:
      return "not a host name";
    case platform::LookupOutcome::kFound:
    case platform::LookupOutcome::kFailed:
      break;
  }
  return "name lookup failed";
}

// The detour matters for kNotValidNow alone: there it tells a certificate judged by this
// computer's clock from one where Roughtime was asked and gave no time to judge by.
std::string KeyExchangeCause(NtsFailure failure, const RoughtimeDetour& detour) {
  switch (failure) {
    case NtsFailure::kUntrustedIssuer:
      return "NTS certificate not trusted";
    case NtsFailure::kWrongName:
      return "NTS certificate for another name";
    case NtsFailure::kNotValidNow:
      return detour.taken ? "NTS certificate not valid, and no Roughtime time to check it at"
                          : "NTS certificate not valid at this computer's time";
    case NtsFailure::kNoConnection:
      return "no connection to the NTS key exchange";
    case NtsFailure::kTimedOut:
      return "NTS key exchange timed out";
    case NtsFailure::kRefused:
      return "NTS key exchange refused";
    case NtsFailure::kNoCommonProtocol:
    case NtsFailure::kNoCommonAlgorithm:
      return "NTS key exchange found nothing in common";
    case NtsFailure::kNoLibrary:
      return "NTS library could not be loaded";
    case NtsFailure::kNotAuthenticated:
      return "NTS answer not authenticated";
    case NtsFailure::kNtsRefusal:
      return "NTS server refused the cookie";
    case NtsFailure::kLookupFailed:
    case NtsFailure::kBadAnswer:
      break;
  }
  return "NTS key exchange failed";
}

// Goes from the broadest cause to the narrowest: the exchange itself, no reply at all, faulty
// answers, then the replies one by one. The first that fits is returned, so the order of the
// checks decides which cause is shown when several apply.
std::string NoAnswerCause(const ServerExchange& exchange) {
  switch (exchange.outcome) {
    case ServerExchange::Outcome::kNoRequest:
      return "no request could be made";
    case ServerExchange::Outcome::kNotSent:
      return "no request could be sent";
    case ServerExchange::Outcome::kWaitFailed:
      return "the wait for replies failed";
    case ServerExchange::Outcome::kDone:
      break;
  }
  const std::size_t asked = exchange.addresses.size();
  const auto replied = static_cast<std::size_t>(std::count_if(
      exchange.addresses.begin(), exchange.addresses.end(), [](const AddressExchange& a) { return a.reply.has_value(); }));
  if (replied == 0) {
    if (exchange.lastPassedOver != nullptr || exchange.fromElsewhere > 0) {
      return "no reply that answered a request";
    }
    return "no reply from " + std::to_string(asked) + (asked == 1 ? " address" : " addresses");
  }
  const std::vector<UsableAnswer> faulty = FaultyAnswersOf(exchange.addresses);
  if (!faulty.empty()) {
    // The first faulty answer speaks for all of them, as a status line has room for one cause.
    return faulty.front().fault == AnswerFault::kDistanceTooLarge ? "server error bound above 1.5 s"
                                                                  : "server stamps contradict the exchange";
  }
  for (const AddressExchange& address : exchange.addresses) {
    if (!address.reply) {
      continue;
    }
    NtpPacket reply;
    // Takes just the fixed NTP header; what follows it in a longer datagram is not needed here.
    // The datagram must hold at least kSize bytes, since copy_n checks no length.
    std::copy_n(address.reply->datagram.begin(), NtpPacket::kSize, reply.bytes.begin());
    if (address.reply->refusal) {
      return "NTS server refused the cookie";
    }
    switch (WhyUnusable(reply, address.reply->request.transmit)) {
      case UnusableReply::kKissOfDeath: {
        const std::string code = KissCode(reply);
        // INIT and STEP are the kiss codes of a server that has not yet set its own clock, so they
        // are told as a lack of synchronisation, not a refusal. The leap indicator can say the
        // same whatever the code. A code such as RATE without it goes on to the refusal text.
        if (code == "INIT" || code == "STEP" || LeapIndicator(reply) == kLeapNotSynchronised) {
          return "server not synchronised";
        }
        std::string printable;
        for (const char c : code) {
          printable += c >= 0x20 && c < 0x7F ? c : '?';
        }
        return "server refused (Kiss-o'-Death " + printable + ")";
      }
      case UnusableReply::kUnsynchronised:
        return "server not synchronised";
      case UnusableReply::kUsable:
      case UnusableReply::kNoTime:
        // This break leaves the switch, not the loop, so the next address may still give a clearer
        // cause; if none does, the general text below is returned.
        break;
    }
  }
  return "no usable time in the reply";
}

AttemptReport AttemptReportOf(const ServerExchange& exchange, const std::vector<UsableAnswer>& answers,
                              const AnswerChoice& choice) {
  AttemptReport report;
  // Empty answers are tested first, so without any answer the outcome is kNoAnswer whatever the
  // choice holds. The cause is filled in for the two failures and left as it was for a chosen
  // answer.
  report.outcome = answers.empty() ? AttemptReport::Outcome::kNoAnswer
                   : choice.chosen ? AttemptReport::Outcome::kChosen
                                   : AttemptReport::Outcome::kNoMajority;
  report.bound = choice.bound;
  if (answers.empty()) {
    report.cause = NoAnswerCause(exchange);
  } else if (!choice.chosen) {
    report.cause = "answers disagree";
  }
  for (const AddressExchange& address : exchange.addresses) {
    AddressReport asked{platform::AddressText(address.endpoint.address), address.reply.has_value(), {}, false};
    for (std::size_t i = 0; i < answers.size(); ++i) {
      // Compares the address of the object, not its contents: the answers must have been made from
      // this very exchange, as a copy of it would match none. The loop's reference is needed for
      // the same reason. An address without a usable answer keeps its empty sample and counts as
      // not agreeing, even if it replied.
      if (answers[i].from == &address) {
        asked.sample = answers[i].sample;
        asked.agreed = std::find(choice.agreeing.begin(), choice.agreeing.end(), i) != choice.agreeing.end();
        // An optional without a value equals no index, so nothing is marked when there was no
        // majority.
        if (choice.chosen == i) {
          // Turns an index into answers into one into addresses. The entry is pushed after this,
          // so the present size is its place: if the first address is silent and the second gives
          // the chosen answer, that is answer 0 but address 1.
          report.chosen = report.addresses.size();
        }
      }
    }
    report.addresses.push_back(std::move(asked));
  }
  return report;
}

}  // namespace quorix::sync
