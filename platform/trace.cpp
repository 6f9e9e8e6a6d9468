/*
 * Opens the trace file on the first call and writes later events through the same descriptor.
 */
#include "trace.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <string>

namespace quorix::platform {

void Trace(std::string_view event) {
  // Initialised once even when threads race; -1, from no path or a failed open, silences later
  // calls too.
  static const int file = [] {
    const char* path = std::getenv("QUORIX_TRACE_FILE");
    return path == nullptr || *path == '\0'
               ? -1
               : ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  }();
  if (file < 0) {
    return;
  }
  // Rounded down to whole milliseconds: 12 s and 345678901 ns gives 12345.
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  // One write a line: lines from several threads never mix.
  const std::string line = std::to_string(static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000) +
                           " " + std::string(event) + "\n";
  (void)!::write(file, line.data(), line.size());
}

}  // namespace quorix::platform
