// An NTS reply's extension fields, as anyone on the path may send them:
// never crashes, never reads past the datagram, and what it names lies
// inside it, the authenticated part before the Authenticator.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "sync/nts.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::uint8_t> datagram(data, data + size);
  if (const auto fields = quorix::sync::ReadNtsReplyFields(datagram)) {
    if (fields->authenticatedBytes < quorix::sync::NtpPacket::kSize ||
        fields->authenticatedBytes + 4 + fields->nonce.size() + fields->ciphertext.size() > size ||
        fields->nonce.empty()) {
      std::abort();
    }
  }
  (void)quorix::sync::ReadNtsUniqueIdentifier(datagram);
  return 0;
}
