#include "signature.h"

#include <gnutls/abstract.h>
#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>

namespace quorix::platform {
namespace {

gnutls_datum_t Datum(std::span<const std::uint8_t> bytes) {
  return {const_cast<unsigned char*>(bytes.data()), static_cast<unsigned>(bytes.size())};
}

}  // namespace

Sha512Digest Sha512(std::initializer_list<std::span<const std::uint8_t>> parts) {
  Sha512Digest digest{};
  gnutls_hash_hd_t hash = nullptr;
  if (gnutls_hash_init(&hash, GNUTLS_DIG_SHA512) != 0) {
    // Without a digest nothing can match: a zero digest matches no tree.
    return digest;
  }
  for (const auto part : parts) {
    gnutls_hash(hash, part.data(), part.size());
  }
  gnutls_hash_deinit(hash, digest.data());
  return digest;
}

bool VerifyEd25519(std::span<const std::uint8_t, kEd25519PublicKeyBytes> publicKey,
                   std::span<const std::uint8_t> message,
                   std::span<const std::uint8_t, kEd25519SignatureBytes> signature) {
  gnutls_pubkey_t key = nullptr;
  if (gnutls_pubkey_init(&key) != 0) {
    return false;
  }
  const gnutls_datum_t point = Datum(publicKey);
  const gnutls_datum_t data = Datum(message);
  const gnutls_datum_t signed_ = Datum(signature);
  const bool valid =
      gnutls_pubkey_import_ecc_raw(key, GNUTLS_ECC_CURVE_ED25519, &point, nullptr) == 0 &&
      gnutls_pubkey_verify_data2(key, GNUTLS_SIGN_EDDSA_ED25519, 0, &data, &signed_) >= 0;
  gnutls_pubkey_deinit(key);
  return valid;
}

}  // namespace quorix::platform
