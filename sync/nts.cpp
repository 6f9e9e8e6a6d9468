#include "nts.h"

#include "sync/entry_text.h"

#include <algorithm>

namespace quorix::sync {
namespace {

constexpr std::uint16_t kCritical = 0x8000;
enum RecordType : std::uint16_t {
  kEndOfMessage = 0,
  kNextProtocol = 1,
  kError = 2,
  kWarning = 3,
  kAeadAlgorithm = 4,
  kNewCookie = 5,
  kServer = 6,
  kPort = 7,
};

constexpr std::uint16_t kUniqueIdentifierField = 0x0104;
constexpr std::uint16_t kCookieField = 0x0204;
constexpr std::size_t kLargestCookieBytes = 1024;
constexpr std::size_t kMostCookies = 8;
constexpr std::uint16_t kAuthenticatorField = 0x0404;
constexpr std::size_t kFieldHeaderBytes = 4;

std::uint16_t Read16(std::span<const std::uint8_t> bytes, std::size_t at) {
  return static_cast<std::uint16_t>(bytes[at] << 8 | bytes[at + 1]);
}

void Append16(Bytes& bytes, std::uint16_t value) {
  bytes.push_back(static_cast<std::uint8_t>(value >> 8));
  bytes.push_back(static_cast<std::uint8_t>(value));
}

void AppendRecord(Bytes& bytes, std::uint16_t type, std::span<const std::uint8_t> body) {
  Append16(bytes, static_cast<std::uint16_t>(type | kCritical));
  Append16(bytes, static_cast<std::uint16_t>(body.size()));
  bytes.insert(bytes.end(), body.begin(), body.end());
}

std::size_t PaddedTo4(std::size_t size) { return (size + 3) / 4 * 4; }

// An extension field of RFC 7822: type, length of the whole field, body,
// zero padding to a multiple of four.
void AppendField(Bytes& bytes, std::uint16_t type, std::span<const std::uint8_t> body) {
  Append16(bytes, type);
  Append16(bytes, static_cast<std::uint16_t>(kFieldHeaderBytes + PaddedTo4(body.size())));
  bytes.insert(bytes.end(), body.begin(), body.end());
  bytes.resize(bytes.size() + PaddedTo4(body.size()) - body.size(), 0);
}

bool ListHas(std::span<const std::uint8_t> body, std::uint16_t wanted) {
  for (std::size_t at = 0; at + 1 < body.size(); at += 2) {
    if (Read16(body, at) == wanted) {
      return true;
    }
  }
  return false;
}

}  // namespace

bool IsNtsEntry(std::string_view text) { return HasScheme(text, "nts://"); }

std::optional<NtsEntry> ParseNtsEntry(std::string_view text) {
  if (!IsNtsEntry(text)) {
    return std::nullopt;
  }
  const auto authority = ParseAuthority(text.substr(6), kNtsKeyExchangePort);
  if (!authority) {
    return std::nullopt;
  }
  return NtsEntry{authority->host, authority->port};
}

Bytes BuildKeyExchangeRequest() {
  Bytes request;
  const std::uint8_t protocol[] = {kNextProtocolNtpv4 >> 8, kNextProtocolNtpv4 & 0xFF};
  const std::uint8_t algorithm[] = {kAeadAesSivCmac256 >> 8, kAeadAesSivCmac256 & 0xFF};
  AppendRecord(request, kNextProtocol, protocol);
  AppendRecord(request, kAeadAlgorithm, algorithm);
  AppendRecord(request, kEndOfMessage, {});
  return request;
}

Bytes KeyExporterContext(bool serverToClient) {
  Bytes context;
  Append16(context, kNextProtocolNtpv4);
  Append16(context, kAeadAesSivCmac256);
  context.push_back(serverToClient ? 1 : 0);
  return context;
}

KeyExchangeAnswer ReadKeyExchangeAnswer(std::span<const std::uint8_t> bytes) {
  using Outcome = KeyExchangeAnswer::Outcome;
  KeyExchangeAnswer answer;
  bool sawProtocol = false;
  bool protocolAgreed = false;
  bool sawAlgorithm = false;
  bool algorithmAgreed = false;
  bool sawServer = false;
  bool sawPort = false;
  std::size_t at = 0;
  for (;;) {
    if (bytes.size() - at < 4) {
      answer.outcome = Outcome::kIncomplete;
      return answer;
    }
    const std::uint16_t typeWord = Read16(bytes, at);
    const std::uint16_t length = Read16(bytes, at + 2);
    if (bytes.size() - at - 4 < length) {
      answer.outcome = Outcome::kIncomplete;
      return answer;
    }
    const bool critical = (typeWord & kCritical) != 0;
    const std::span<const std::uint8_t> body = bytes.subspan(at + 4, length);
    at += 4 + length;
    switch (typeWord & ~kCritical) {
      case kEndOfMessage:
        // Critical and empty, as RFC 8915 has it.
        if (!critical || length != 0) {
          answer.outcome = Outcome::kMalformed;
        } else if (!sawProtocol || !protocolAgreed) {
          answer.outcome = Outcome::kNoCommonProtocol;
        } else if (!sawAlgorithm || !algorithmAgreed) {
          answer.outcome = Outcome::kNoCommonAlgorithm;
        } else if (answer.cookies.empty()) {
          answer.outcome = Outcome::kNoCookie;
        } else {
          answer.outcome = Outcome::kAgreed;
        }
        return answer;
      case kNextProtocol:
        // One such record, critical, naming NTPv4; an empty one says none
        // in common.
        if (sawProtocol || !critical || length % 2 != 0) {
          answer.outcome = Outcome::kMalformed;
          return answer;
        }
        sawProtocol = true;
        protocolAgreed = length == 2 && Read16(body, 0) == kNextProtocolNtpv4;
        break;
      case kError:
      case kWarning:
        // No warning code is defined; one that is not recognised counts as
        // an error.
        answer.outcome = Outcome::kRefused;
        return answer;
      case kAeadAlgorithm:
        if (sawAlgorithm || length % 2 != 0) {
          answer.outcome = Outcome::kMalformed;
          return answer;
        }
        sawAlgorithm = true;
        algorithmAgreed = length == 2 && ListHas(body, kAeadAesSivCmac256);
        break;
      case kNewCookie:
        // A cookie is sent back as the server gave it, so an unbounded one
        // would let a key-exchange server make this client send a datagram
        // of its choosing: a longer one refuses the answer. At most 8 are
        // kept; an empty one is passed over.
        if (length > kLargestCookieBytes) {
          answer.outcome = Outcome::kMalformed;
          return answer;
        }
        if (length > 0 && answer.cookies.size() < kMostCookies) {
          answer.cookies.emplace_back(body.begin(), body.end());
        }
        break;
      case kServer: {
        const std::string server(body.begin(), body.end());
        if (sawServer || server.empty() || server.find('\0') != std::string::npos) {
          answer.outcome = Outcome::kMalformed;
          return answer;
        }
        sawServer = true;
        answer.server = server;
        break;
      }
      case kPort:
        if (sawPort || length != 2 || Read16(body, 0) == 0) {
          answer.outcome = Outcome::kMalformed;
          return answer;
        }
        sawPort = true;
        answer.port = Read16(body, 0);
        break;
      default:
        if (critical) {
          answer.outcome = Outcome::kUnknownCriticalRecord;
          return answer;
        }
        break;
    }
  }
}

std::optional<Bytes> BuildNtsRequest(const NtpPacket& header, std::span<const std::uint8_t> uniqueId,
                                     std::span<const std::uint8_t> cookie,
                                     std::span<const std::uint8_t> nonce, const Seal& seal) {
  Bytes request(header.bytes.begin(), header.bytes.end());
  request[NtpPacket::kModeOffset] = static_cast<std::uint8_t>((4 << 3) | kModeClient);
  AppendField(request, kUniqueIdentifierField, uniqueId);
  AppendField(request, kCookieField, cookie);
  const auto ciphertext = seal(nonce, request, {});
  if (!ciphertext || nonce.size() > 0xFFFF || ciphertext->size() > 0xFFFF) {
    return std::nullopt;
  }
  Bytes body;
  Append16(body, static_cast<std::uint16_t>(nonce.size()));
  Append16(body, static_cast<std::uint16_t>(ciphertext->size()));
  body.insert(body.end(), nonce.begin(), nonce.end());
  body.resize(PaddedTo4(body.size()), 0);
  body.insert(body.end(), ciphertext->begin(), ciphertext->end());
  AppendField(request, kAuthenticatorField, body);
  return request;
}

namespace {

// Calls visit(type, body, offset) for each extension field after the
// header, until it returns false. False when a field is malformed.
template <typename Visit>
bool VisitFields(std::span<const std::uint8_t> datagram, Visit visit) {
  if (datagram.size() < NtpPacket::kSize) {
    return false;
  }
  std::size_t at = NtpPacket::kSize;
  while (datagram.size() - at >= kFieldHeaderBytes) {
    const std::uint16_t type = Read16(datagram, at);
    const std::uint16_t length = Read16(datagram, at + 2);
    if (length < kFieldHeaderBytes || length % 4 != 0 || length > datagram.size() - at) {
      return false;
    }
    if (!visit(type, datagram.subspan(at + kFieldHeaderBytes, length - kFieldHeaderBytes), at)) {
      return true;
    }
    at += length;
  }
  return true;
}

}  // namespace

std::optional<NtsReplyFields> ReadNtsReplyFields(std::span<const std::uint8_t> datagram) {
  std::optional<Bytes> uniqueId;
  std::optional<NtsReplyFields> found;
  bool wellFormed = true;
  const bool read = VisitFields(datagram, [&](std::uint16_t type, std::span<const std::uint8_t> body,
                                              std::size_t at) {
    if (type == kUniqueIdentifierField && !uniqueId) {
      uniqueId = Bytes(body.begin(), body.end());
      return true;
    }
    if (type != kAuthenticatorField) {
      return true;
    }
    // What follows the Authenticator is not authenticated, and is not read.
    if (!uniqueId || body.size() < 4) {
      wellFormed = false;
      return false;
    }
    const std::size_t nonceBytes = Read16(body, 0);
    const std::size_t ciphertextBytes = Read16(body, 2);
    const std::size_t nonceEnd = 4 + PaddedTo4(nonceBytes);
    if (nonceBytes == 0 || nonceEnd > body.size() || ciphertextBytes > body.size() - nonceEnd) {
      wellFormed = false;
      return false;
    }
    NtsReplyFields fields;
    fields.uniqueId = std::move(*uniqueId);
    fields.authenticatedBytes = at;
    fields.nonce.assign(body.begin() + 4, body.begin() + static_cast<std::ptrdiff_t>(4 + nonceBytes));
    fields.ciphertext.assign(body.begin() + static_cast<std::ptrdiff_t>(nonceEnd),
                             body.begin() + static_cast<std::ptrdiff_t>(nonceEnd + ciphertextBytes));
    found = std::move(fields);
    return false;
  });
  if (!read || !wellFormed) {
    return std::nullopt;
  }
  return found;
}

std::optional<Bytes> ReadNtsUniqueIdentifier(std::span<const std::uint8_t> datagram) {
  std::optional<Bytes> uniqueId;
  const bool read = VisitFields(datagram, [&](std::uint16_t type, std::span<const std::uint8_t> body,
                                              std::size_t) {
    if (type == kUniqueIdentifierField) {
      uniqueId = Bytes(body.begin(), body.end());
      return false;
    }
    return true;
  });
  return read ? uniqueId : std::nullopt;
}

bool IsNtsRefusal(const NtpPacket& reply) {
  return Stratum(reply) == 0 && std::equal(reply.bytes.begin() + NtpPacket::kReferenceIdOffset,
                                           reply.bytes.begin() + NtpPacket::kReferenceIdOffset + 4,
                                           "NTSN");
}

}  // namespace quorix::sync
