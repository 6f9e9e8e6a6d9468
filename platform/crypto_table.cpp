// The table libquorix-crypto hands over: this library's own GnuTLS-backed
// definitions, hidden from everything but the table.

#include "platform/crypto_table.h"

extern "C" __attribute__((visibility("default"))) const quorix::platform::CryptoTable* quorix_crypto_table() {
  using namespace quorix::platform;
  static const CryptoTable table{&SealAesSivCmac256, &OpenAesSivCmac256, &Sha512, &VerifyEd25519,
                                 &ExchangeOverTls, &AskDatesOverHttps};
  return &table;
}
