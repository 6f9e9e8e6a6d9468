#include "roughtime.h"

#include <algorithm>
#include <string_view>

#include "platform/signature.h"

namespace quorix::sync {
namespace {

constexpr std::uint32_t kSig = RoughtimeTag("SIG\0");
constexpr std::uint32_t kVer = RoughtimeTag("VER\0");
constexpr std::uint32_t kSrv = RoughtimeTag("SRV\0");
constexpr std::uint32_t kNonc = RoughtimeTag("NONC");
constexpr std::uint32_t kDele = RoughtimeTag("DELE");
constexpr std::uint32_t kType = RoughtimeTag("TYPE");
constexpr std::uint32_t kPath = RoughtimeTag("PATH");
constexpr std::uint32_t kRadi = RoughtimeTag("RADI");
constexpr std::uint32_t kPubk = RoughtimeTag("PUBK");
constexpr std::uint32_t kMidp = RoughtimeTag("MIDP");
constexpr std::uint32_t kSrep = RoughtimeTag("SREP");
constexpr std::uint32_t kMint = RoughtimeTag("MINT");
constexpr std::uint32_t kRoot = RoughtimeTag("ROOT");
constexpr std::uint32_t kCert = RoughtimeTag("CERT");
constexpr std::uint32_t kMaxt = RoughtimeTag("MAXT");
constexpr std::uint32_t kIndx = RoughtimeTag("INDX");
constexpr std::uint32_t kZzzz = RoughtimeTag("ZZZZ");

constexpr std::string_view kPacketMagic = "ROUGHTIM";
constexpr std::size_t kPacketHeaderBytes = 12;  // the magic and the length
constexpr std::size_t kHashBytes = 32;          // SHA-512, cut to its first half
constexpr std::size_t kMostPathHashes = 32;
constexpr std::uint32_t kResponseType = 1;
// Each context ends with its terminating zero, which the signature covers.
constexpr std::string_view kDelegationContext{"RoughTime v1 delegation signature\0", 34};
constexpr std::string_view kResponseContext{"RoughTime v1 response signature\0", 32};

std::uint32_t Read32(std::span<const std::uint8_t> bytes, std::size_t at) {
  return static_cast<std::uint32_t>(bytes[at]) | static_cast<std::uint32_t>(bytes[at + 1]) << 8 |
         static_cast<std::uint32_t>(bytes[at + 2]) << 16 | static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

void Append32(Bytes& bytes, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) {
    bytes.push_back(static_cast<std::uint8_t>(value >> shift));
  }
}

std::optional<std::span<const std::uint8_t>> Find(const RoughtimeValues& values, std::uint32_t tag) {
  for (const auto& [found, value] : values) {
    if (found == tag) {
      return value;
    }
  }
  return std::nullopt;
}

std::optional<std::uint32_t> Find32(const RoughtimeValues& values, std::uint32_t tag) {
  const auto value = Find(values, tag);
  if (!value || value->size() != 4) {
    return std::nullopt;
  }
  return Read32(*value, 0);
}

std::optional<std::uint64_t> Find64(const RoughtimeValues& values, std::uint32_t tag) {
  const auto value = Find(values, tag);
  if (!value || value->size() != 8) {
    return std::nullopt;
  }
  return static_cast<std::uint64_t>(Read32(*value, 0)) | static_cast<std::uint64_t>(Read32(*value, 4)) << 32;
}


std::array<std::uint8_t, kHashBytes> H(std::initializer_list<std::span<const std::uint8_t>> parts) {
  const platform::Sha512Digest digest = platform::Sha512(parts);
  std::array<std::uint8_t, kHashBytes> cut;
  std::copy_n(digest.begin(), kHashBytes, cut.begin());
  return cut;
}

bool Signed(std::span<const std::uint8_t> key, std::string_view context, std::span<const std::uint8_t> value,
            std::span<const std::uint8_t> signature) {
  if (key.size() != platform::kEd25519PublicKeyBytes ||
      signature.size() != platform::kEd25519SignatureBytes) {
    return false;
  }
  Bytes message(context.begin(), context.end());
  message.insert(message.end(), value.begin(), value.end());
  return platform::VerifyEd25519(key.first<platform::kEd25519PublicKeyBytes>(), message,
                                 signature.first<platform::kEd25519SignatureBytes>());
}

// The root the path leads to from the request's leaf, or none when the
// index has bits beyond the path's length.
std::optional<std::array<std::uint8_t, kHashBytes>> RootOf(std::span<const std::uint8_t> requestPacket,
                                                            std::span<const std::uint8_t> path,
                                                            std::uint32_t index) {
  const std::uint8_t leafPrefix = 0x00;
  const std::uint8_t nodePrefix = 0x01;
  auto hash = H({{&leafPrefix, 1}, requestPacket});
  for (std::size_t at = 0; at < path.size(); at += kHashBytes) {
    const auto node = path.subspan(at, kHashBytes);
    // A zero bit: this side is the left child, its sibling the right.
    hash = (index & 1) == 0 ? H({{&nodePrefix, 1}, hash, node}) : H({{&nodePrefix, 1}, node, hash});
    index >>= 1;
  }
  if (index != 0) {
    return std::nullopt;
  }
  return hash;
}

}  // namespace

std::optional<RoughtimeValues> ReadRoughtimeMessage(std::span<const std::uint8_t> message) {
  if (message.size() < 4) {
    return std::nullopt;
  }
  const std::uint32_t count = Read32(message, 0);
  // A header of 8 bytes a pair: count bounds it before any multiplication.
  if (count == 0 || count > message.size() / 8) {
    return std::nullopt;
  }
  const std::size_t headerBytes = std::size_t{8} * count;
  const std::span<const std::uint8_t> values = message.subspan(headerBytes);
  RoughtimeValues read;
  std::size_t start = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint32_t tag = Read32(message, 4 * count + 4 * i);
    const std::size_t end = i + 1 < count ? Read32(message, 4 + 4 * i) : values.size();
    if (!read.empty() && tag <= read.back().first) {
      return std::nullopt;  // tags ascend, none twice
    }
    if (end % 4 != 0 || end < start || end > values.size()) {
      return std::nullopt;
    }
    read.emplace_back(tag, values.subspan(start, end - start));
    start = end;
  }
  return read;
}

Bytes WriteRoughtimeMessage(std::vector<std::pair<std::uint32_t, Bytes>> values) {
  std::ranges::sort(values, {}, &std::pair<std::uint32_t, Bytes>::first);
  Bytes message;
  Append32(message, static_cast<std::uint32_t>(values.size()));
  std::uint32_t offset = 0;
  for (std::size_t i = 0; i + 1 < values.size(); ++i) {
    offset += static_cast<std::uint32_t>(values[i].second.size());
    Append32(message, offset);
  }
  for (const auto& [tag, value] : values) {
    Append32(message, tag);
  }
  for (const auto& [tag, value] : values) {
    message.insert(message.end(), value.begin(), value.end());
  }
  return message;
}

std::optional<std::span<const std::uint8_t>> ReadRoughtimePacket(std::span<const std::uint8_t> packet) {
  if (packet.size() < kPacketHeaderBytes ||
      !std::equal(kPacketMagic.begin(), kPacketMagic.end(), packet.begin()) ||
      Read32(packet, kPacketMagic.size()) != packet.size() - kPacketHeaderBytes) {
    return std::nullopt;
  }
  return packet.subspan(kPacketHeaderBytes);
}

Bytes WriteRoughtimePacket(std::span<const std::uint8_t> message) {
  Bytes packet(kPacketMagic.begin(), kPacketMagic.end());
  Append32(packet, static_cast<std::uint32_t>(message.size()));
  packet.insert(packet.end(), message.begin(), message.end());
  return packet;
}

Bytes BuildRoughtimeRequest(const RoughtimeNonce& nonce, const RoughtimeKey& serverKey) {
  Bytes versions;
  Append32(versions, kRoughtimeVersion1);
  Append32(versions, kRoughtimeDraftVersion);
  const std::uint8_t keyPrefix = 0xFF;
  const auto srv = H({{&keyPrefix, 1}, serverKey});
  Bytes type;
  Append32(type, 0);
  std::vector<std::pair<std::uint32_t, Bytes>> values{
      {kVer, versions},
      {kSrv, Bytes(srv.begin(), srv.end())},
      {kNonc, Bytes(nonce.begin(), nonce.end())},
      {kType, type},
      {kZzzz, {}},
  };
  const std::size_t unpadded = WriteRoughtimeMessage(values).size();
  values.back().second.resize(kRoughtimeLeastRequestBytes - unpadded, 0);
  return WriteRoughtimePacket(WriteRoughtimeMessage(std::move(values)));
}

RoughtimeNonce ChainedRoughtimeNonce(std::span<const std::uint8_t> previousResponse,
                                     const RoughtimeNonce& rand) {
  return H({previousResponse, rand});
}

std::variant<RoughtimeReading, RoughtimeFailure> CheckRoughtimeResponse(
    std::span<const std::uint8_t> requestPacket, std::span<const std::uint8_t> responsePacket,
    const RoughtimeKey& serverKey) {
  using Failure = RoughtimeFailure;
  const auto requestMessage = ReadRoughtimePacket(requestPacket);
  const auto responseMessage = ReadRoughtimePacket(responsePacket);
  const auto request = requestMessage ? ReadRoughtimeMessage(*requestMessage) : std::nullopt;
  const auto response = responseMessage ? ReadRoughtimeMessage(*responseMessage) : std::nullopt;
  if (!request || !response) {
    return Failure::kMalformed;
  }
  const auto signature = Find(*response, kSig);
  const auto nonce = Find(*response, kNonc);
  const auto path = Find(*response, kPath);
  const auto srepBytes = Find(*response, kSrep);
  const auto certBytes = Find(*response, kCert);
  const auto index = Find32(*response, kIndx);
  const auto type = Find32(*response, kType);
  if (!signature || !nonce || !path || !srepBytes || !certBytes || !index ||
      (type && *type != kResponseType) || path->size() % kHashBytes != 0 ||
      path->size() > kMostPathHashes * kHashBytes) {
    return Failure::kMalformed;
  }
  const auto srep = ReadRoughtimeMessage(*srepBytes);
  const auto cert = ReadRoughtimeMessage(*certBytes);
  const auto deleBytes = cert ? Find(*cert, kDele) : std::nullopt;
  const auto certSignature = cert ? Find(*cert, kSig) : std::nullopt;
  const auto dele = deleBytes ? ReadRoughtimeMessage(*deleBytes) : std::nullopt;
  if (!srep || !dele || !certSignature) {
    return Failure::kMalformed;
  }
  const auto version = Find32(*srep, kVer);
  const auto radius = Find32(*srep, kRadi);
  const auto midpoint = Find64(*srep, kMidp);
  const auto root = Find(*srep, kRoot);
  const auto minTime = Find64(*dele, kMint);
  const auto maxTime = Find64(*dele, kMaxt);
  const auto delegatedKey = Find(*dele, kPubk);
  if (!version || !radius || *radius == 0 || !midpoint || !root || root->size() != kHashBytes ||
      !minTime || !maxTime || !delegatedKey || *midpoint > static_cast<std::uint64_t>(INT64_MAX)) {
    return Failure::kMalformed;
  }
  // Version 1 names its type; the drafts before 14 did not.
  if (*version != kRoughtimeVersion1 && *version != kRoughtimeDraftVersion) {
    return Failure::kOtherVersion;
  }
  if (*version == kRoughtimeVersion1 && !type) {
    return Failure::kMalformed;
  }
  const auto requestNonce = Find(*request, kNonc);
  if (!requestNonce || !std::ranges::equal(*requestNonce, *nonce)) {
    return Failure::kWrongNonce;
  }
  if (!Signed(serverKey, kDelegationContext, *deleBytes, *certSignature)) {
    return Failure::kBadDelegation;
  }
  if (!Signed(*delegatedKey, kResponseContext, *srepBytes, *signature)) {
    return Failure::kBadSignature;
  }
  const auto computedRoot = RootOf(requestPacket, *path, *index);
  if (!computedRoot || !std::ranges::equal(*computedRoot, *root)) {
    return Failure::kNotInTree;
  }
  if (*midpoint < *minTime || *midpoint > *maxTime) {
    return Failure::kOutsideDelegation;
  }
  return RoughtimeReading{static_cast<std::int64_t>(*midpoint), *radius, *version};
}

std::optional<std::pair<std::size_t, std::size_t>> FirstOutOfOrder(
    std::span<const RoughtimeReading> readings) {
  for (std::size_t j = 0; j < readings.size(); ++j) {
    for (std::size_t i = 0; i < j; ++i) {
      if (readings[i].midpoint - readings[i].radius > readings[j].midpoint + readings[j].radius) {
        return std::pair{i, j};
      }
    }
  }
  return std::nullopt;
}

}  // namespace quorix::sync
