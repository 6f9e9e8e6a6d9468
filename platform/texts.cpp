#include "texts.h"

namespace quorix::platform {

std::string FillIn(std::string_view pattern, std::initializer_list<std::string_view> arguments) {
  std::string filled;
  filled.reserve(pattern.size());
  for (std::size_t at = 0; at < pattern.size(); ++at) {
    const char c = pattern[at];
    if (c == '%' && at + 1 < pattern.size() && pattern[at + 1] >= '1' && pattern[at + 1] <= '9') {
      const std::size_t index = static_cast<std::size_t>(pattern[at + 1] - '1');
      if (index < arguments.size()) {
        filled += *(arguments.begin() + index);
        ++at;
        continue;
      }
    }
    filled += c;
  }
  return filled;
}

}  // namespace quorix::platform
