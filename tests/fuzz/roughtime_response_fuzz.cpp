// A Roughtime response, as anyone on the path may send one: never crashes,
// never reads past the datagram, and is valid only where it is whole. Each
// input is checked against the first request of RFC 10049's Appendix B, so
// that the seed (its response) reaches the signatures and the Merkle path.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "sync/roughtime.h"
#include "sync/roughtime_list.h"

namespace {

using quorix::sync::Bytes;

const Bytes& Request() {
  static const Bytes request = [] {
    Bytes bytes = *quorix::sync::DecodeBase64(
        "Uk9VR0hUSU0ABAAABQAAAAQAAAAkAAAARAAAAEgAAABWRVIAU1JWAE5PTkNUWVBFWlpaWgEAAACf4gKLPdPfiNTv"
        "93lrhNqYgyehDgMyHFmA1BrAhM1QEDBh9lBlN6LUye6zghiqSWMwyNm0IucxQxW3zTMrwj4d");
    bytes.resize(12 + 1024, 0);
    return bytes;
  }();
  return request;
}

const quorix::sync::RoughtimeKey& Key() {
  static const quorix::sync::RoughtimeKey key = [] {
    const Bytes bytes = *quorix::sync::DecodeBase64("FnDyLV/68ephhLdFJbdEGCdkVvpXDaVe5PYvRDdlOOY=");
    quorix::sync::RoughtimeKey array{};
    std::copy(bytes.begin(), bytes.end(), array.begin());
    return array;
  }();
  return key;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::uint8_t> response(data, data + size);
  if (const auto message = quorix::sync::ReadRoughtimeMessage(response)) {
    for (const auto& [tag, value] : *message) {
      if (value.data() < response.data() || value.data() + value.size() > response.data() + size) {
        std::abort();
      }
    }
  }
  (void)quorix::sync::CheckRoughtimeResponse(Request(), response, Key());
  return 0;
}
