#pragma once
// GnuTLS is needed only by an authenticated attempt, which most users never
// make: it lives in a library of the program's own, libquorix-crypto,
// loaded at the first call that needs it. That library links GnuTLS as any
// program does and hands over this table; nothing of GnuTLS is declared by
// hand. The functions of aead.h, signature.h and tls_client.h reach it
// through the table, and so do those of https_client.h.

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/aead.h"
#include "platform/https_client.h"
#include "platform/signature.h"
#include "platform/tls_client.h"

namespace quorix::platform {

struct CryptoTable {
  std::optional<std::vector<std::uint8_t>> (*sealAesSivCmac256)(AeadKey, std::span<const std::uint8_t>,
                                                                 std::span<const std::uint8_t>,
                                                                 std::span<const std::uint8_t>);
  std::optional<std::vector<std::uint8_t>> (*openAesSivCmac256)(AeadKey, std::span<const std::uint8_t>,
                                                                 std::span<const std::uint8_t>,
                                                                 std::span<const std::uint8_t>);
  Sha512Digest (*sha512)(std::initializer_list<std::span<const std::uint8_t>>);
  bool (*verifyEd25519)(std::span<const std::uint8_t, kEd25519PublicKeyBytes>, std::span<const std::uint8_t>,
                        std::span<const std::uint8_t, kEd25519SignatureBytes>);
  TlsResult (*exchangeOverTls)(const TlsRequest&);
  HttpsDateResult (*askDatesOverHttps)(const HttpsDateRequest&);
};

// The library's one exported symbol: extern "C" const CryptoTable* NAME().
inline constexpr const char* kCryptoTableSymbol = "quorix_crypto_table";

// The table, loading the library at the first call; none where it cannot
// be loaded (why goes to CryptoLoadError()).
const CryptoTable* LoadedCrypto();
std::string CryptoLoadError();

}  // namespace quorix::platform
