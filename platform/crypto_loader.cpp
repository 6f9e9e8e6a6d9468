// The program's side of libquorix-crypto: the functions of aead.h,
// signature.h and tls_client.h, each loading the library at first use and
// calling it through its table. Where it cannot be loaded, each fails as
// it would for any other reason: nothing sealed, opened or verified.

#include <dlfcn.h>

#include <mutex>
#include <string>

#include "platform/crypto_table.h"
#include "platform/files.h"

namespace quorix::platform {
namespace {

struct Loaded {
  const CryptoTable* table = nullptr;
  std::string error;
};

const Loaded& Load() {
  static const Loaded loaded = [] {
    Loaded result;
    // Where the install put it beside the program's own folder first; a
    // build run in place finds its own.
    const std::string folder = ProgramFolder();
    const std::string installed = folder.empty() ? std::string() : folder + "/" + QUORIX_CRYPTO_FROM_PROGRAM;
    for (const std::string& path : {installed, std::string(QUORIX_CRYPTO_IN_BUILD)}) {
      if (path.empty() || !FileExists(path)) {
        continue;
      }
      void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
      if (handle == nullptr) {
        const char* why = ::dlerror();
        if (result.error.empty() && why != nullptr) {
          result.error = why;
        }
        continue;
      }
      using Entry = const CryptoTable* (*)();
      if (const auto entry = reinterpret_cast<Entry>(::dlsym(handle, kCryptoTableSymbol))) {
        result.table = entry();
        result.error.clear();
        return result;
      }
    }
    if (result.error.empty()) {
      result.error = "libquorix-crypto.so: no such file";
    }
    return result;
  }();
  return loaded;
}

}  // namespace

const CryptoTable* LoadedCrypto() { return Load().table; }

std::string CryptoLoadError() { return Load().error; }

std::optional<std::vector<std::uint8_t>> SealAesSivCmac256(AeadKey key, std::span<const std::uint8_t> nonce,
                                                            std::span<const std::uint8_t> associatedData,
                                                            std::span<const std::uint8_t> plaintext) {
  const CryptoTable* crypto = LoadedCrypto();
  return crypto ? crypto->sealAesSivCmac256(key, nonce, associatedData, plaintext) : std::nullopt;
}

std::optional<std::vector<std::uint8_t>> OpenAesSivCmac256(AeadKey key, std::span<const std::uint8_t> nonce,
                                                            std::span<const std::uint8_t> associatedData,
                                                            std::span<const std::uint8_t> ciphertext) {
  const CryptoTable* crypto = LoadedCrypto();
  return crypto ? crypto->openAesSivCmac256(key, nonce, associatedData, ciphertext) : std::nullopt;
}

Sha512Digest Sha512(std::initializer_list<std::span<const std::uint8_t>> parts) {
  const CryptoTable* crypto = LoadedCrypto();
  // Without a digest nothing can match: a zero digest matches no tree.
  return crypto ? crypto->sha512(parts) : Sha512Digest{};
}

bool VerifyEd25519(std::span<const std::uint8_t, kEd25519PublicKeyBytes> publicKey,
                   std::span<const std::uint8_t> message,
                   std::span<const std::uint8_t, kEd25519SignatureBytes> signature) {
  const CryptoTable* crypto = LoadedCrypto();
  return crypto != nullptr && crypto->verifyEd25519(publicKey, message, signature);
}

TlsResult ExchangeOverTls(const TlsRequest& request) {
  if (const CryptoTable* crypto = LoadedCrypto()) {
    return crypto->exchangeOverTls(request);
  }
  TlsResult result;
  result.failure = TlsFailure::kNoLibrary;
  return result;
}

HttpsDateResult AskDatesOverHttps(const HttpsDateRequest& request) {
  if (const CryptoTable* crypto = LoadedCrypto()) {
    return crypto->askDatesOverHttps(request);
  }
  HttpsDateResult result;
  result.failure = TlsFailure::kNoLibrary;
  return result;
}

}  // namespace quorix::platform
