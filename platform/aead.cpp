#include "aead.h"

#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>

namespace quorix::platform {
namespace {

constexpr std::size_t kSivBytes = 16;

// One cipher handle, released on every way out.
class SivCipher {
 public:
  explicit SivCipher(AeadKey key) {
    gnutls_datum_t datum{const_cast<unsigned char*>(key.data()), static_cast<unsigned>(key.size())};
    if (gnutls_aead_cipher_init(&handle_, GNUTLS_CIPHER_AES_128_SIV, &datum) != 0) {
      handle_ = nullptr;
    }
  }
  ~SivCipher() {
    if (handle_ != nullptr) gnutls_aead_cipher_deinit(handle_);
  }
  SivCipher(const SivCipher&) = delete;
  SivCipher& operator=(const SivCipher&) = delete;
  gnutls_aead_cipher_hd_t get() const { return handle_; }

 private:
  gnutls_aead_cipher_hd_t handle_ = nullptr;
};

}  // namespace

std::optional<std::vector<std::uint8_t>> SealAesSivCmac256(AeadKey key,
                                                            std::span<const std::uint8_t> nonce,
                                                            std::span<const std::uint8_t> associatedData,
                                                            std::span<const std::uint8_t> plaintext) {
  const SivCipher cipher(key);
  if (cipher.get() == nullptr) {
    return std::nullopt;
  }
  std::vector<std::uint8_t> ciphertext(plaintext.size() + kSivBytes);
  std::size_t size = ciphertext.size();
  if (gnutls_aead_cipher_encrypt(cipher.get(), nonce.data(), nonce.size(), associatedData.data(),
                                 associatedData.size(), kSivBytes, plaintext.data(), plaintext.size(),
                                 ciphertext.data(), &size) != 0) {
    return std::nullopt;
  }
  ciphertext.resize(size);
  return ciphertext;
}

std::optional<std::vector<std::uint8_t>> OpenAesSivCmac256(AeadKey key,
                                                            std::span<const std::uint8_t> nonce,
                                                            std::span<const std::uint8_t> associatedData,
                                                            std::span<const std::uint8_t> ciphertext) {
  if (ciphertext.size() < kSivBytes || nonce.empty()) {
    return std::nullopt;
  }
  const SivCipher cipher(key);
  if (cipher.get() == nullptr) {
    return std::nullopt;
  }
  std::vector<std::uint8_t> plaintext(ciphertext.size());
  std::size_t size = plaintext.size();
  if (gnutls_aead_cipher_decrypt(cipher.get(), nonce.data(), nonce.size(), associatedData.data(),
                                 associatedData.size(), kSivBytes, ciphertext.data(), ciphertext.size(),
                                 plaintext.data(), &size) != 0) {
    return std::nullopt;
  }
  plaintext.resize(size);
  return plaintext;
}

}  // namespace quorix::platform
