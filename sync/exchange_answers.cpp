#include "exchange_answers.h"

#include <algorithm>
#include <optional>

#include "platform/crt_time.h"

namespace quorix::sync {
namespace {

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
  answer.computedRoundTrip = ComputedRoundTripOf(answer.times);
  answer.fault = FaultOf(answer.sample, answer.computedRoundTrip);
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

}  // namespace

std::vector<UsableAnswer> UsableAnswersOf(const std::vector<AddressExchange>& addresses) {
  return AnswersOf(addresses, false);
}

std::vector<UsableAnswer> FaultyAnswersOf(const std::vector<AddressExchange>& addresses) {
  return AnswersOf(addresses, true);
}

std::vector<AnswerSample> SamplesOf(const std::vector<UsableAnswer>& answers) {
  std::vector<AnswerSample> samples;
  for (const UsableAnswer& answer : answers) {
    samples.push_back(answer.sample);
  }
  return samples;
}

AnswerChoice ChoiceOf(const std::vector<UsableAnswer>& answers, const ServerExchange& exchange) {
  std::size_t pending = 0;
  if (exchange.settledEarly) {
    pending = static_cast<std::size_t>(std::count_if(exchange.addresses.begin(), exchange.addresses.end(),
                                                     [](const AddressExchange& address) { return !address.reply; }));
  }
  return ChooseAnswer(SamplesOf(answers), pending);
}

bool BorneOutByTheFirst(const AnswerChoice& fresh, const std::vector<UsableAnswer>& answers,
                        const std::vector<UsableAnswer>& first) {
  const auto answeredFirst = [&first](const UsableAnswer& answer) {
    return std::any_of(first.begin(), first.end(), [&answer](const UsableAnswer& earlier) {
      return earlier.from->endpoint.address == answer.from->endpoint.address;
    });
  };
  const auto backing = std::count_if(fresh.agreeing.begin(), fresh.agreeing.end(),
                                     [&](std::size_t i) { return answeredFirst(answers[i]); });
  return fresh.chosen && 2 * static_cast<std::size_t>(backing) > first.size();
}

}  // namespace quorix::sync
