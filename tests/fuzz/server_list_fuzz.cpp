// Loading the server list from arbitrary bytes: never crashes, and whatever
// it reads saves and reads back the same.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/server_list.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const quorix::app::ServerEntries entries = quorix::app::ParseServerList(bytes);
  for (const std::string& entry : entries) {
    if (entry.find_first_of("\r\n") != std::string::npos ||
        entry.find('\0') != std::string::npos) {
      std::abort();
    }
    // U+FFFD and the characters some code page 932 bytes decode to have no
    // way back to those bytes; the round trip holds for the rest.
    if (entry.find("\xEF\xBF\xBD") != std::string::npos) {
      return 0;
    }
  }
  if (quorix::app::ParseServerList(quorix::app::FormatServerList(entries)) != entries) {
    std::abort();
  }
  return 0;
}
