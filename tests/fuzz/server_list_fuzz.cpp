// Loading the server list from arbitrary bytes: never crashes, saves back
// byte for byte what it read (but a lone last byte of a UTF-16 file, which
// is no character), and an entry added reads back with the rest.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/server_list.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const quorix::app::ServerList list = quorix::app::ReadServerList(bytes);
  for (const std::string& entry : list.entries) {
    if (entry.find_first_of("\r\n") != std::string::npos || entry.find('\0') != std::string::npos) {
      std::abort();
    }
  }
  if (quorix::app::EntryNotKept(list.entries, list)) {
    std::abort();  // every line read is kept as it was
  }
  const bool utf16 = list.encoding == quorix::app::ListEncoding::kUtf16Le ||
                     list.encoding == quorix::app::ListEncoding::kUtf16Be;
  const std::string_view expected = utf16 && size % 2 == 1 ? bytes.substr(0, size - 1) : bytes;
  if (quorix::app::FormatServerList(list.entries, list) != expected) {
    std::abort();
  }
  quorix::app::ServerEntries more = list.entries;
  more.push_back("ntp.example");
  if (quorix::app::ReadServerList(quorix::app::FormatServerList(more, list)).entries != more) {
    std::abort();
  }
  return 0;
}
