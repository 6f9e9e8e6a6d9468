// Loading the server list from arbitrary bytes: never crashes, and whatever
// it reads either saves and reads back the same, in the encoding it was read
// in, or is refused before anything is written.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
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
  const auto notKept = quorix::app::EntryNotKept(list.entries, list.encoding);
  // UTF-8 and UTF-16 hold every character: only code page 932 may refuse
  // (U+FFFD for a byte that was no text, a character it lacks).
  if (notKept && list.encoding != quorix::app::ListEncoding::kCp932) {
    std::abort();
  }
  if (!notKept) {
    const quorix::app::ServerList again =
        quorix::app::ReadServerList(quorix::app::FormatServerList(list.entries, list.encoding));
    if (again.entries != list.entries) {
      std::abort();
    }
  }
  return 0;
}
