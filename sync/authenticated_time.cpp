/*
 * Gets the keys for authenticated requests, then seals and opens datagrams with them. Start runs
 * the key exchange; where the certificate is refused as not valid at this clock's time, it asks
 * the Roughtime servers and runs the exchange again at the time they agree on. The resulting
 * agreement moves into the object, and Seal and Open only read it. The object keeps no list of
 * requests: the caller holds each identifier Seal returns and hands it to Open.
 */
#include "authenticated_time.h"

#include "platform/aead.h"

namespace quorix::sync {

std::variant<AuthenticatedTime, AuthenticationFailure> AuthenticatedTime::Start(
    const NtsEntry& entry, const AuthenticationServices& services, const AuthenticationLimits& limits,
    RoughtimeDetour& detour) {
  // Floor rather than a cast, which rounds toward zero: half a second before 1970 reads -1 here,
  // not 0.
  const auto secondsOf = [](platform::ClockReading reading) {
    return std::chrono::floor<std::chrono::seconds>(reading.time_since_epoch()).count();
  };
  AuthenticationFailure failure;
  auto agreed = AgreeNtsKeys(entry, services.exchangeOverTls, limits.keyExchange,
                             [&] { return secondsOf(services.readClock()); }, &failure.trouble);
  const NtsFailure* refused = std::get_if<NtsFailure>(&agreed);
  if (refused != nullptr && *refused == NtsFailure::kNotValidNow && !services.cancelled()) {
    // This computer's clock may be what is wrong. Trusted servers that
    // sign their time with keys known in advance can say so without any
    // reference to it; the certificate is then checked at the time they
    // agree on. It is never left unchecked.
    detour.taken = true;
    RoughtimeList list = services.roughtimeServers();
    detour.listProblems = std::move(list.problems);
    const RoughtimeQueryServices queries{services.sockets, services.readClock, services.cancelled};
    detour.verdict = AskRoughtimeServers(list.servers, queries, limits.roughtime);
    if (detour.verdict.outcome != RoughtimeVerdict::Outcome::kAgreed) {
      return AuthenticationFailure{NtsFailure::kNotValidNow, {}};
    }
    const auto offset = detour.verdict.offset;
    // A record for the caller. The exchange below reads the clock anew and adds the same offset,
    // so its time moves on while it runs.
    detour.vouchedTime = secondsOf(services.readClock() + offset);
    agreed = AgreeNtsKeys(entry, services.exchangeOverTls, limits.keyExchange,
                          [&] { return secondsOf(services.readClock() + offset); }, &failure.trouble);
  }
  // The first exchange's failure where no detour was taken, the second's where one was.
  if (auto* failed = std::get_if<NtsFailure>(&agreed)) {
    failure.failure = *failed;
    return failure;
  }
  return AuthenticatedTime(std::move(std::get<NtsAgreement>(agreed)));
}

std::optional<AuthenticatedTime::SealedRequest> AuthenticatedTime::Seal(const NtpPacket& header) const {
  auto uniqueId = platform::RandomBytes(kUniqueIdentifierBytes);
  if (!uniqueId) {
    return std::nullopt;
  }
  auto request = BuildAuthenticatedRequest(header, agreement_, *uniqueId);
  if (!request) {
    return std::nullopt;
  }
  return SealedRequest{std::move(*request), Bytes(uniqueId->begin(), uniqueId->end())};
}

std::optional<NtsFailure> AuthenticatedTime::Open(std::span<const std::uint8_t> datagram,
                                                  std::span<const std::uint8_t> uniqueId) const {
  return CheckAuthenticatedReply(datagram, agreement_, uniqueId);
}

}  // namespace quorix::sync
