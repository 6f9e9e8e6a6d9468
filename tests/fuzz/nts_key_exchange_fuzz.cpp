// The key exchange's answer, as a server or anyone on the path may send it:
// never crashes, never reads past what came, and what it agrees to is a
// whole agreement.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "sync/nts.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A copy of exactly the bytes given, so that AddressSanitizer sees any
  // read past them.
  const std::vector<std::uint8_t> bytes(data, data + size);
  const auto answer = quorix::sync::ReadKeyExchangeAnswer(bytes);
  if (answer.outcome == quorix::sync::KeyExchangeAnswer::Outcome::kAgreed) {
    if (answer.cookies.empty() || (answer.port && *answer.port == 0) ||
        (answer.server && answer.server->empty())) {
      std::abort();
    }
  }
  return 0;
}
