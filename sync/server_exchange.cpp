#include "server_exchange.h"

#include <algorithm>

namespace quorix::sync {
namespace {

using Clock = std::chrono::steady_clock;

// A datagram larger than any reply: an NTS reply brings new cookies.
constexpr std::size_t kReceiveBytes = 2048;

// What is kept of each request until its answer comes.
struct SentRequest {
  OutgoingRequest request;
  std::uint32_t datagram = 0;  // its number among the socket's datagrams
  platform::ClockReading readBeforeSending{};
  Clock::time_point sentAt{};
};

struct AddressState {
  std::vector<SentRequest> sent;
  bool retried = false;
  std::size_t answered = 0;  // which of sent the reply answered
};

// T1: the kernel's stamp of the request's departure where it has come.
platform::ClockReading SentAt(const SentRequest& request, const platform::Departures& departures) {
  return platform::DepartureOf(departures, request.datagram).value_or(request.readBeforeSending);
}

}  // namespace

Destinations LookUpDestinations(platform::SocketApi& sockets, const std::string& name, std::uint16_t port,
                                std::chrono::milliseconds lookupLimit, std::size_t mostAddresses) {
  Destinations destinations;
  const platform::HostLookup lookup = name.empty() ? platform::HostLookup{platform::LookupOutcome::kNotAName, {}}
                                                   : sockets.LookupHost(name, lookupLimit);
  destinations.lookup = lookup.outcome;
  if (lookup.outcome != platform::LookupOutcome::kFound) {
    return destinations;
  }
  const std::size_t count = std::min(lookup.addresses.size(), mostAddresses);
  for (std::size_t i = 0; i < count; ++i) {
    const std::string text = platform::AddressText(lookup.addresses[i]);
    // The parse of the all-ones address is indistinguishable from a
    // failure; the destination then stays all ones, which the send rejects.
    platform::IpAddress address = platform::kUnparsedAddress;
    if (const auto parsed = sockets.ParseNumericAddress(text)) {
      address = *parsed;
    } else if (sockets.LookupHost(text, lookupLimit).outcome != platform::LookupOutcome::kFound) {
      if (!destinations.unresolved) {
        destinations.unresolved = platform::Endpoint{address, port};
      }
      continue;
    }
    destinations.endpoints.push_back({address, port});
  }
  return destinations;
}

ServerExchange ExchangeWithEveryAddress(platform::SocketHandle socket,
                                        const std::vector<platform::Endpoint>& destinations,
                                        const RequestProtocol& protocol, const ExchangeServices& services,
                                        const AnswersDecide& decided, const ExchangeSettings& settings) {
  platform::SocketApi& sockets = *services.sockets;
  ServerExchange exchange;
  std::vector<AddressState> states;
  platform::Departures departures;
  std::uint32_t datagramsSent = 0;

  enum class Sent { kYes, kRefused, kNoRequest };
  const auto send = [&](const platform::Endpoint& to, AddressState& state) {
    auto request = protocol.makeRequest();
    if (!request) {
      return Sent::kNoRequest;
    }
    // T1 stays on this side: the request's transmit field carries the
    // nonce. The kernel's departure stamp is better where it comes: a read
    // just before the send also counts the time this thread may wait to
    // run, and the time the request waits in the send queue.
    const platform::ClockReading before = services.readClock();
    const Clock::time_point at = Clock::now();
    if (const platform::SendResult result =
            sockets.SendTo(socket, request->bytes.data(), request->bytes.size(), to, departures);
        !result) {
      exchange.sendFailure = result.failure;
      return Sent::kRefused;  // no route to it, or no such family here
    }
    state.sent.push_back({std::move(*request), datagramsSent++, before, at});
    return Sent::kYes;
  };

  for (const platform::Endpoint& destination : destinations) {
    AddressState state;
    const Sent sent = send(destination, state);
    if (sent == Sent::kNoRequest) {
      exchange.outcome = ServerExchange::Outcome::kNoRequest;
      return exchange;
    }
    if (sent == Sent::kYes) {
      exchange.addresses.push_back({destination, 1, std::nullopt});
      states.push_back(std::move(state));
    } else {
      exchange.unsent.push_back({destination, exchange.sendFailure});
    }
  }
  if (exchange.addresses.empty()) {
    exchange.outcome = ServerExchange::Outcome::kNotSent;
    return exchange;
  }

  const Clock::time_point deadline = states.front().sent.front().sentAt + settings.replyTimeLimit;
  std::vector<std::uint8_t> buffer(kReceiveBytes);
  for (;;) {
    const bool allAnswered = std::all_of(exchange.addresses.begin(), exchange.addresses.end(),
                                         [](const AddressExchange& address) { return address.reply.has_value(); });
    if (allAnswered || Clock::now() >= deadline) {
      break;
    }
    if (decided && decided(exchange.addresses)) {
      exchange.settledEarly = true;
      break;
    }
    // One more request to each address still silent after retryAfter,
    // where an answer to it could still come in time.
    Clock::time_point wakeUp = deadline;
    for (std::size_t i = 0; i < states.size(); ++i) {
      AddressState& state = states[i];
      const Clock::time_point due = state.sent.front().sentAt + settings.retryAfter;
      if (exchange.addresses[i].reply || state.retried || due >= deadline) {
        continue;
      }
      if (due <= Clock::now()) {
        state.retried = true;
        if (const Sent sent = send(exchange.addresses[i].endpoint, state); sent == Sent::kYes) {
          ++exchange.addresses[i].requestsSent;
        }
        continue;
      }
      wakeUp = std::min(wakeUp, due);
    }
    const auto left =
        std::max(std::chrono::ceil<std::chrono::milliseconds>(wakeUp - Clock::now()), std::chrono::milliseconds(0));
    const platform::WaitResult waited = sockets.WaitReadable(socket, left, departures);
    if (waited == platform::WaitResult::kFailed) {
      exchange.outcome = ServerExchange::Outcome::kWaitFailed;
      return exchange;
    }
    if (waited == platform::WaitResult::kTimedOut) {
      continue;
    }
    platform::Endpoint sender;
    std::optional<platform::ArrivalTime> arrival;
    const long received = sockets.ReceiveFrom(socket, buffer.data(), buffer.size(), sender, arrival);
    if (received < 0) {
      exchange.outcome = ServerExchange::Outcome::kWaitFailed;
      return exchange;
    }
    const std::span<const std::uint8_t> datagram(buffer.data(), static_cast<std::size_t>(received));
    const auto from = std::find_if(exchange.addresses.begin(), exchange.addresses.end(),
                                   [&sender](const AddressExchange& address) { return address.endpoint == sender; });
    if (from == exchange.addresses.end()) {
      ++exchange.fromElsewhere;
      continue;
    }
    const std::size_t index = static_cast<std::size_t>(from - exchange.addresses.begin());
    if (from->reply) {
      continue;  // the address has answered; a second datagram changes nothing
    }
    // A datagram that is not an answer to one of this address's requests
    // (another request's, or one that fails authentication) is passed over
    // and the wait goes on: one forged datagram must not end the attempt.
    // A late answer to the first request is as good as one to the second.
    AddressState& state = states[index];
    for (std::size_t r = 0; r < state.sent.size() && !from->reply; ++r) {
      const DatagramCheck check = protocol.check(state.sent[r].request, datagram);
      if (check.verdict == DatagramVerdict::kPassedOver) {
        exchange.lastPassedOver = check.passedOverBecause;
        from->passedOverBecause = check.passedOverBecause;
        continue;
      }
      state.answered = r;
      from->reply = ReceivedReply{Bytes(datagram.begin(), datagram.end()), state.sent[r].request,
                                  check.verdict == DatagramVerdict::kRefusal, SentAt(state.sent[r], departures),
                                  arrival ? *arrival : services.readClock(), services.bootClockNow()};
    }
  }
  // A departure stamp may have come after its answer.
  for (std::size_t i = 0; i < states.size(); ++i) {
    if (auto& reply = exchange.addresses[i].reply) {
      reply->requestSent = SentAt(states[i].sent[states[i].answered], departures);
    }
  }
  return exchange;
}

}  // namespace quorix::sync
