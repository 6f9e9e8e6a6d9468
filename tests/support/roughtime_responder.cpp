#include "roughtime_responder.h"

#include <arpa/inet.h>
#include <gnutls/abstract.h>
#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/signature.h"

namespace quorix::testing {
namespace {

using sync::Bytes;
using sync::RoughtimeTag;

gnutls_privkey_t NewKey() {
  gnutls_privkey_t key = nullptr;
  if (gnutls_privkey_init(&key) != 0 || gnutls_privkey_generate(key, GNUTLS_PK_EDDSA_ED25519, 256, 0) != 0) {
    throw std::runtime_error("Ed25519 key");
  }
  return key;
}

Bytes PublicOf(gnutls_privkey_t key) {
  gnutls_pubkey_t pub = nullptr;
  gnutls_datum_t x{};
  gnutls_ecc_curve_t curve{};
  gnutls_pubkey_init(&pub);
  if (gnutls_pubkey_import_privkey(pub, key, 0, 0) != 0 ||
      gnutls_pubkey_export_ecc_raw(pub, &curve, &x, nullptr) != 0) {
    throw std::runtime_error("Ed25519 public key");
  }
  Bytes bytes(x.data, x.data + x.size);
  gnutls_free(x.data);
  gnutls_pubkey_deinit(pub);
  return bytes;
}

Bytes Sign(gnutls_privkey_t key, std::string_view context, const Bytes& value) {
  Bytes message(context.begin(), context.end());
  message.insert(message.end(), value.begin(), value.end());
  gnutls_datum_t data{message.data(), static_cast<unsigned>(message.size())};
  gnutls_datum_t signature{};
  if (gnutls_privkey_sign_data2(key, GNUTLS_SIGN_EDDSA_ED25519, 0, &data, &signature) != 0) {
    throw std::runtime_error("Ed25519 signature");
  }
  Bytes bytes(signature.data, signature.data + signature.size);
  gnutls_free(signature.data);
  return bytes;
}

Bytes Word32(std::uint32_t value) {
  return {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
          static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
}

Bytes Word64(std::uint64_t value) {
  Bytes bytes = Word32(static_cast<std::uint32_t>(value));
  const Bytes high = Word32(static_cast<std::uint32_t>(value >> 32));
  bytes.insert(bytes.end(), high.begin(), high.end());
  return bytes;
}

constexpr std::string_view kDelegationContext{"RoughTime v1 delegation signature\0", 34};
constexpr std::string_view kResponseContext{"RoughTime v1 response signature\0", 32};

}  // namespace

RoughtimeResponder::RoughtimeResponder(const char* address) {
  sockaddr_in bound{};
  bound.sin_family = AF_INET;
  if (::inet_pton(AF_INET, address, &bound.sin_addr) != 1 || (ntohl(bound.sin_addr.s_addr) >> 24) != 127) {
    throw std::runtime_error(std::string("not a loopback address: ") + address);
  }
  socket_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  socklen_t length = sizeof bound;
  if (socket_ < 0 || ::bind(socket_, reinterpret_cast<sockaddr*>(&bound), length) != 0 ||
      ::getsockname(socket_, reinterpret_cast<sockaddr*>(&bound), &length) != 0) {
    throw std::runtime_error("bind");
  }
  port_ = ntohs(bound.sin_port);

  auto longTerm = NewKey();
  auto delegated = NewKey();
  longTermKey_ = longTerm;
  delegatedKey_ = delegated;
  const Bytes publicKey = PublicOf(longTerm);
  std::copy_n(publicKey.begin(), publicKey_.size(), publicKey_.begin());
  // The delegated key holds from a day ago for ten years.
  const auto now = static_cast<std::uint64_t>(::time(nullptr));
  const Bytes dele = sync::WriteRoughtimeMessage({{RoughtimeTag("MINT"), Word64(now - 86400)},
                                                  {RoughtimeTag("MAXT"), Word64(now + 10 * 365 * 86400ull)},
                                                  {RoughtimeTag("PUBK"), PublicOf(delegated)}});
  certificate_ = sync::WriteRoughtimeMessage(
      {{RoughtimeTag("DELE"), dele}, {RoughtimeTag("SIG\0"), Sign(longTerm, kDelegationContext, dele)}});
  thread_ = std::thread([this] { Serve(); });
}

RoughtimeResponder::~RoughtimeResponder() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  if (socket_ >= 0) ::close(socket_);
  gnutls_privkey_deinit(static_cast<gnutls_privkey_t>(longTermKey_));
  gnutls_privkey_deinit(static_cast<gnutls_privkey_t>(delegatedKey_));
}

void RoughtimeResponder::Serve() {
  while (!stop_) {
    pollfd ready{socket_, POLLIN, 0};
    if (::poll(&ready, 1, 20) <= 0) {
      continue;
    }
    Bytes request(2048);
    sockaddr_storage client{};
    socklen_t length = sizeof client;
    const long got = ::recvfrom(socket_, request.data(), request.size(), 0,
                                reinterpret_cast<sockaddr*>(&client), &length);
    if (got <= 0) {
      continue;
    }
    request.resize(static_cast<std::size_t>(got));
    ++requests_;
    const auto message = sync::ReadRoughtimePacket(request);
    const auto values = message ? sync::ReadRoughtimeMessage(*message) : std::nullopt;
    if (silent_ || !values) {
      continue;
    }
    Bytes nonce;
    for (const auto& [tag, value] : *values) {
      if (tag == RoughtimeTag("NONC")) nonce.assign(value.begin(), value.end());
    }
    // The path up from the request's leaf: where a bit of the index is 0
    // the leaf's side is the left child.
    const std::uint8_t leafPrefix = 0x00;
    const std::uint8_t nodePrefix = 0x01;
    auto root = platform::Sha512({{&leafPrefix, 1}, request});
    Bytes path;
    for (int level = 0; level < depth_; ++level) {
      const Bytes sibling(32, static_cast<std::uint8_t>(0xA0 + level));
      const std::span<const std::uint8_t> hash(root.data(), 32);
      root = (index_ >> level & 1) == 0 ? platform::Sha512({{&nodePrefix, 1}, hash, sibling})
                                        : platform::Sha512({{&nodePrefix, 1}, sibling, hash});
      path.insert(path.end(), sibling.begin(), sibling.end());
    }
    const auto midpoint = static_cast<std::uint64_t>(::time(nullptr) + lie_);
    const Bytes srep = sync::WriteRoughtimeMessage({{RoughtimeTag("VER\0"), Word32(1)},
                                                    {RoughtimeTag("RADI"), Word32(radius_)},
                                                    {RoughtimeTag("MIDP"), Word64(midpoint)},
                                                    {RoughtimeTag("VERS"), Word32(1)},
                                                    {RoughtimeTag("ROOT"), Bytes(root.begin(), root.begin() + 32)}});
    const Bytes response = sync::WriteRoughtimePacket(sync::WriteRoughtimeMessage(
        {{RoughtimeTag("SIG\0"), Sign(static_cast<gnutls_privkey_t>(delegatedKey_), kResponseContext, srep)},
         {RoughtimeTag("NONC"), nonce},
         {RoughtimeTag("TYPE"), Word32(1)},
         {RoughtimeTag("PATH"), path},
         {RoughtimeTag("SREP"), srep},
         {RoughtimeTag("CERT"), certificate_},
         {RoughtimeTag("INDX"), Word32(index_)}}));
    ::sendto(socket_, response.data(), response.size(), 0, reinterpret_cast<sockaddr*>(&client), length);
  }
}

}  // namespace quorix::testing
