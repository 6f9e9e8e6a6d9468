#pragma once
// Reaching the server: the addresses its name has, one request to each of
// them at once, one more to each that stays silent, and their answers as
// they come. A lost datagram costs one address one request, not the
// attempt, and no single address decides alone where others answer.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/sockets.h"
#include "sync/ntp_packet.h"
#include "sync/nts.h"

namespace quorix::sync {

// The addresses to ask, in the order the system prefers them.
struct Destinations {
  platform::LookupOutcome lookup = platform::LookupOutcome::kFailed;
  std::vector<platform::Endpoint> endpoints;  // empty unless the lookup found the name
  // Where an address's own text could not be parsed or looked up again:
  // that address is left out, and if it was the only one, nothing is asked.
  std::optional<platform::Endpoint> unresolved;
};

// The name's addresses, at most mostAddresses of them. Each address's text
// is parsed back, and looked up once more where the parse gives nothing.
Destinations LookUpDestinations(platform::SocketApi& sockets, const std::string& name, std::uint16_t port,
                                std::chrono::milliseconds lookupLimit, std::size_t mostAddresses);

struct ExchangeSettings {
  // From the first request to the last moment an answer is taken.
  std::chrono::milliseconds replyTimeLimit{3000};
  // An address silent this long after its request gets one more: never
  // sooner, as servers' rate limits guard this much between a client's
  // packets.
  std::chrono::milliseconds retryAfter{2000};
};

// A request as it left: its bytes, and what its answer must carry back.
struct OutgoingRequest {
  Bytes bytes;
  NtpTimestamp transmit;  // the nonce in its transmit field
  Bytes uniqueId;         // NTS's Unique Identifier; empty for plain SNTP
};

enum class DatagramVerdict {
  kAnswer,      // this request's answer
  kRefusal,     // the server's own answer, carrying no time (NTS's NTSN)
  kPassedOver,  // not this request's answer: the wait goes on
};
struct DatagramCheck {
  DatagramVerdict verdict = DatagramVerdict::kPassedOver;
  const char* passedOverBecause = nullptr;  // a log text, for kPassedOver
};

// What a request is made of and how a datagram is told to answer it: plain
// SNTP's or NTS's.
struct RequestProtocol {
  // A fresh request for each send, with its own nonce.
  std::function<std::optional<OutgoingRequest>()> makeRequest;
  std::function<DatagramCheck(const OutgoingRequest&, std::span<const std::uint8_t>)> check;
};

struct ReceivedReply {
  Bytes datagram;
  OutgoingRequest request;  // the one it answered
  bool refusal = false;
  platform::ClockReading requestSent{};  // T1: the kernel's stamp, or a read just before the send
  platform::ClockReading replyArrived{};  // T4: the kernel's stamp, or a read as it was taken
  // As it was taken, by the clock no step moves: from here on the clock
  // may drift away from what the answer measured.
  platform::BootClock::time_point taken{};
};

struct AddressExchange {
  platform::Endpoint endpoint;
  int requestsSent = 0;
  std::optional<ReceivedReply> reply;
  // Why the last datagram from this address that answered none of its
  // requests was passed over (a log text): it is not silent.
  const char* passedOverBecause = nullptr;
};

// An address no request could be sent to, and why.
struct UnsentAddress {
  platform::Endpoint endpoint;
  platform::SendFailure failure = platform::SendFailure::kOther;
};

struct ServerExchange {
  enum class Outcome {
    kDone,        // every address answered or had its chance, or the answers settled it
    kNoRequest,   // no request could be made (no random bytes, no cipher)
    kNotSent,     // no address took a request
    kWaitFailed,  // the wait itself failed
  };
  Outcome outcome = Outcome::kDone;
  // The addresses a request went to, in the order of the destinations.
  std::vector<AddressExchange> addresses;
  // The answers in hand decided before every address had answered: those
  // still to answer were not waited for, not found silent.
  bool settledEarly = false;
  // Why the last request that could not be sent was refused.
  platform::SendFailure sendFailure = platform::SendFailure::kNone;
  // Each address whose first request could not be sent, in order.
  std::vector<UnsentAddress> unsent;
  int fromElsewhere = 0;                   // datagrams from no address asked
  const char* lastPassedOver = nullptr;    // why the last datagram passed over was not an answer
};

struct ExchangeServices {
  platform::SocketApi* sockets = &platform::DefaultSockets();
  std::function<platform::ClockReading()> readClock = platform::ReadRealtimeClock;
  std::function<platform::BootClock::time_point()> bootClockNow = platform::BootClock::now;
};

// True once the answers in hand decide the outcome: the wait ends there.
using AnswersDecide = std::function<bool(const std::vector<AddressExchange>&)>;

// The socket must have sent nothing before: the kernel numbers each
// datagram's departure stamp from the socket's first.
ServerExchange ExchangeWithEveryAddress(platform::SocketHandle socket,
                                        const std::vector<platform::Endpoint>& destinations,
                                        const RequestProtocol& protocol, const ExchangeServices& services,
                                        const AnswersDecide& decided, const ExchangeSettings& settings);

}  // namespace quorix::sync
