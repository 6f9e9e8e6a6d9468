#pragma once
// AEAD_AES_SIV_CMAC_256 (RFC 5297), the cipher NTS uses, through GnuTLS
// (its AES-128-SIV takes the two AES-128 keys as one 32-byte key).

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "platform/random.h"

namespace quorix::platform {

using AeadKey = std::span<const std::uint8_t, 32>;

// The ciphertext, its 16-byte SIV first.
std::optional<std::vector<std::uint8_t>> SealAesSivCmac256(AeadKey key,
                                                            std::span<const std::uint8_t> nonce,
                                                            std::span<const std::uint8_t> associatedData,
                                                            std::span<const std::uint8_t> plaintext);

// The plaintext, or no result when the ciphertext or the associated data
// were changed or the key is another.
std::optional<std::vector<std::uint8_t>> OpenAesSivCmac256(AeadKey key,
                                                            std::span<const std::uint8_t> nonce,
                                                            std::span<const std::uint8_t> associatedData,
                                                            std::span<const std::uint8_t> ciphertext);

}  // namespace quorix::platform
