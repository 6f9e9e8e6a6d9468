#pragma once
// SHA-512 and Ed25519 signature checks (RFC 8032), through GnuTLS: what
// Roughtime needs to tell a server's signed time from a forged one.

#include <array>
#include <cstdint>
#include <initializer_list>
#include <span>

namespace quorix::platform {

using Sha512Digest = std::array<std::uint8_t, 64>;

// The digest of the parts, one after the other.
Sha512Digest Sha512(std::initializer_list<std::span<const std::uint8_t>> parts);

inline constexpr std::size_t kEd25519PublicKeyBytes = 32;
inline constexpr std::size_t kEd25519SignatureBytes = 64;

// True only when the signature is the key's over exactly this message.
bool VerifyEd25519(std::span<const std::uint8_t, kEd25519PublicKeyBytes> publicKey,
                   std::span<const std::uint8_t> message,
                   std::span<const std::uint8_t, kEd25519SignatureBytes> signature);

}  // namespace quorix::platform
