#include "nts_exchange.h"

#include <algorithm>

#include "platform/aead.h"

namespace quorix::sync {
namespace {

NtsFailure FailureOf(platform::TlsFailure failure) {
  switch (failure) {
    case platform::TlsFailure::kUntrustedIssuer:
      return NtsFailure::kUntrustedIssuer;
    case platform::TlsFailure::kWrongName:
      return NtsFailure::kWrongName;
    case platform::TlsFailure::kNotValidNow:
      return NtsFailure::kNotValidNow;
    case platform::TlsFailure::kLookupFailed:
      return NtsFailure::kLookupFailed;
    case platform::TlsFailure::kNoConnection:
      return NtsFailure::kNoConnection;
    case platform::TlsFailure::kTimedOut:
      return NtsFailure::kTimedOut;
    case platform::TlsFailure::kNoCommonProtocol:
      return NtsFailure::kNoCommonProtocol;
    case platform::TlsFailure::kNoLibrary:
      return NtsFailure::kNoLibrary;
    case platform::TlsFailure::kNone:
    case platform::TlsFailure::kFailed:
    case platform::TlsFailure::kNoProxyConnection:  // the key exchange takes no proxy
    case platform::TlsFailure::kProxyRefused:
      break;
  }
  return NtsFailure::kBadAnswer;
}

platform::AeadKey KeyOf(const platform::SecretBytes& key) { return platform::AeadKey(key.data(), kAeadKeyBytes); }

}  // namespace

std::variant<NtsAgreement, NtsFailure> AgreeNtsKeys(const NtsEntry& entry, const TlsExchange& exchange,
                                                   const KeyExchangeLimits& limits,
                                                   const std::function<std::int64_t()>& verificationTime,
                                                   KeyExchangeTrouble* trouble) {
  platform::TlsRequest request;
  request.host = entry.host;
  request.port = entry.port;
  request.alpn = std::string(kNtsAlpn);
  request.message = BuildKeyExchangeRequest();
  request.answerIsWhole = [](std::span<const std::uint8_t> answer) {
    return ReadKeyExchangeAnswer(answer).outcome != KeyExchangeAnswer::Outcome::kIncomplete;
  };
  request.exporterLabel = std::string(kNtsExporterLabel);
  request.exporterContexts = {KeyExporterContext(false), KeyExporterContext(true)};
  request.keyBytes = kAeadKeyBytes;
  request.limit = limits.whole;
  request.lookupLimit = limits.lookup;
  request.verificationTime = verificationTime;
  const platform::TlsResult result = exchange(request);
  if (result.failure != platform::TlsFailure::kNone) {
    if (trouble != nullptr) {
      *trouble = {result.lookup, result.tried};
    }
    return FailureOf(result.failure);
  }
  const KeyExchangeAnswer answer = ReadKeyExchangeAnswer(result.answer);
  switch (answer.outcome) {
    case KeyExchangeAnswer::Outcome::kAgreed:
      break;
    case KeyExchangeAnswer::Outcome::kRefused:
      return NtsFailure::kRefused;
    case KeyExchangeAnswer::Outcome::kNoCommonProtocol:
      return NtsFailure::kNoCommonProtocol;
    case KeyExchangeAnswer::Outcome::kNoCommonAlgorithm:
      return NtsFailure::kNoCommonAlgorithm;
    case KeyExchangeAnswer::Outcome::kIncomplete:
    case KeyExchangeAnswer::Outcome::kUnknownCriticalRecord:
    case KeyExchangeAnswer::Outcome::kNoCookie:
    case KeyExchangeAnswer::Outcome::kMalformed:
      return NtsFailure::kBadAnswer;
  }
  if (result.keys.size() != 2 || result.keys[0].size() != kAeadKeyBytes ||
      result.keys[1].size() != kAeadKeyBytes) {
    return NtsFailure::kBadAnswer;
  }
  NtsAgreement agreement;
  agreement.keyExchangeHost = entry.host;
  agreement.keyExchangeAddress = result.peer;
  agreement.server = answer.server;
  agreement.port = answer.port;
  agreement.cookie = answer.cookies.front();
  agreement.clientToServerKey = result.keys[0];
  agreement.serverToClientKey = result.keys[1];
  return agreement;
}

std::optional<Bytes> BuildAuthenticatedRequest(const NtpPacket& header, const NtsAgreement& agreement,
                                               std::span<const std::uint8_t> uniqueId) {
  const auto nonce = platform::RandomBytes(kAuthenticatorNonceBytes);
  if (!nonce) {
    return std::nullopt;
  }
  return BuildNtsRequest(
      header, uniqueId, agreement.cookie, *nonce,
      [&agreement](std::span<const std::uint8_t> n, std::span<const std::uint8_t> associatedData,
                   std::span<const std::uint8_t> plaintext) {
        return platform::SealAesSivCmac256(KeyOf(agreement.clientToServerKey), n, associatedData,
                                           plaintext);
      });
}

std::optional<NtsFailure> CheckAuthenticatedReply(std::span<const std::uint8_t> datagram,
                                                  const NtsAgreement& agreement,
                                                  std::span<const std::uint8_t> uniqueId) {
  const auto fields = ReadNtsReplyFields(datagram);
  const bool ours = fields && std::ranges::equal(fields->uniqueId, uniqueId);
  if (ours && platform::OpenAesSivCmac256(KeyOf(agreement.serverToClientKey), fields->nonce,
                                          datagram.first(fields->authenticatedBytes),
                                          fields->ciphertext)) {
    return std::nullopt;
  }
  // A refusal comes unauthenticated; it counts only as an answer to this
  // request, which its Unique Identifier shows.
  NtpPacket header;
  if (datagram.size() >= NtpPacket::kSize) {
    std::copy_n(datagram.begin(), NtpPacket::kSize, header.bytes.begin());
    if (IsNtsRefusal(header) && ReadNtsUniqueIdentifier(datagram) ==
                                    std::optional<Bytes>(Bytes(uniqueId.begin(), uniqueId.end()))) {
      return NtsFailure::kNtsRefusal;
    }
  }
  return NtsFailure::kNotAuthenticated;
}

}  // namespace quorix::sync
