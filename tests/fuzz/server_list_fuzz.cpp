// Loading the server list from arbitrary bytes: never crashes, and whatever
// it reads saves and reads back the same.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/server_list.h"
#include "platform/codepage.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const quorix::app::ServerEntries entries = quorix::app::ParseServerList(bytes);
  for (const std::string& entry : entries) {
    if (entry.find_first_of("\r\n") != std::string::npos ||
        entry.find('\0') != std::string::npos) {
      std::abort();
    }
    // U+FFFD and the characters some code page 932 bytes decode to have no
    // way back to those bytes, nor have the characters of a UTF-8 list
    // (one that begins with its byte-order mark) that code page 932 cannot
    // hold: they are saved as "?". The round trip holds for the rest.
    if (entry.find("\xEF\xBF\xBD") != std::string::npos ||
        quorix::platform::Cp932ToUtf8(quorix::platform::Utf8ToCp932(entry)) != entry) {
      return 0;
    }
  }
  if (quorix::app::ParseServerList(quorix::app::FormatServerList(entries)) != entries) {
    std::abort();
  }
  return 0;
}
