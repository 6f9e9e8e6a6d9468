#pragma once
// The answers an exchange brought, as the choice and the log see them: the
// time each carries, its offset and bound, and whether its own figures
// allow it to be believed.

#include <chrono>
#include <ctime>
#include <vector>

#include "sync/answer_choice.h"
#include "sync/ntp_packet.h"
#include "sync/server_exchange.h"
#include "sync/time_conversion.h"

namespace quorix::sync {

// An answer that carries a time to set the clock by.
struct UsableAnswer {
  const AddressExchange* from = nullptr;
  NtpPacket reply;
  ExchangeTimes times;
  AnswerSample sample;
  std::tm serverLocal{};
  // Where the answer's own figures say not to believe it.
  AnswerFault fault = AnswerFault::kNone;
  std::chrono::nanoseconds computedRoundTrip{};
};

// The answers to believe, in the order the addresses were asked.
std::vector<UsableAnswer> UsableAnswersOf(const std::vector<AddressExchange>& addresses);

// Those carrying a time that their own figures say not to believe.
std::vector<UsableAnswer> FaultyAnswersOf(const std::vector<AddressExchange>& addresses);

std::vector<AnswerSample> SamplesOf(const std::vector<UsableAnswer>& answers);

// The choice among the answers; where the exchange ended before every
// address had answered, those still silent count as able to have said
// anything.
AnswerChoice ChoiceOf(const std::vector<UsableAnswer>& answers, const ServerExchange& exchange);

// Whether a fresh choice is borne out by more than half of the addresses
// that answered the first time: a step is not left to fewer servers than
// chose it, and an address silent then may add to the agreement but never
// make it alone.
bool BorneOutByTheFirst(const AnswerChoice& fresh, const std::vector<UsableAnswer>& answers,
                        const std::vector<UsableAnswer>& first);

}  // namespace quorix::sync
