#include "roughtime_list.h"

#include <algorithm>

#include "platform/files.h"

namespace quorix::sync {
namespace {

// A list of a few dozen servers; anything far larger is not one.
constexpr std::size_t kLargestListBytes = 64 * 1024;

int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

std::string_view Trimmed(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

std::optional<std::uint16_t> PortOf(std::string_view text) {
  if (text.empty() || text.size() > 5) {
    return std::nullopt;
  }
  unsigned value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') {
      return std::nullopt;
    }
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value == 0 || value > 65535) {
    return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

std::optional<RoughtimeServer> ServerOf(std::string_view line) {
  const std::size_t gap = line.find_first_of(" \t");
  if (gap == std::string_view::npos) {
    return std::nullopt;
  }
  const std::string_view address = line.substr(0, gap);
  const std::string_view keyText = Trimmed(line.substr(gap));
  const std::size_t colon = address.rfind(':');
  if (colon == std::string_view::npos || colon == 0) {
    return std::nullopt;
  }
  std::string_view host = address.substr(0, colon);
  if (host.front() == '[') {
    if (host.size() < 3 || host.back() != ']') {
      return std::nullopt;
    }
    host = host.substr(1, host.size() - 2);
  } else if (host.find_first_of("[]:") != std::string_view::npos) {
    return std::nullopt;  // an IPv6 address goes in brackets
  }
  const auto port = PortOf(address.substr(colon + 1));
  const auto key = DecodeBase64(keyText);
  if (!port || !key || key->size() != kRoughtimeKeyBytes) {
    return std::nullopt;
  }
  RoughtimeServer server{std::string(host), *port, {}};
  std::copy(key->begin(), key->end(), server.key.begin());
  return server;
}

}  // namespace

std::optional<Bytes> DecodeBase64(std::string_view text) {
  if (text.empty() || text.size() % 4 != 0) {
    return std::nullopt;
  }
  std::size_t padding = 0;
  while (padding < 2 && text[text.size() - 1 - padding] == '=') {
    ++padding;
  }
  Bytes bytes;
  std::uint32_t bits = 0;
  int count = 0;
  for (std::size_t i = 0; i < text.size() - padding; ++i) {
    const int value = Base64Value(text[i]);
    if (value < 0) {
      return std::nullopt;
    }
    bits = bits << 6 | static_cast<std::uint32_t>(value);
    if (++count == 4) {
      bytes.push_back(static_cast<std::uint8_t>(bits >> 16));
      bytes.push_back(static_cast<std::uint8_t>(bits >> 8));
      bytes.push_back(static_cast<std::uint8_t>(bits));
      bits = 0;
      count = 0;
    }
  }
  // What padding leaves over must fill whole bytes, its spare bits zero.
  if (count == 2 && (bits & 0xF) == 0) {
    bytes.push_back(static_cast<std::uint8_t>(bits >> 4));
  } else if (count == 3 && (bits & 0x3) == 0) {
    bytes.push_back(static_cast<std::uint8_t>(bits >> 10));
    bytes.push_back(static_cast<std::uint8_t>(bits >> 2));
  } else if (count != 0) {
    return std::nullopt;
  }
  return bytes;
}

void ReadRoughtimeList(std::string_view text, const std::string& file, RoughtimeList& list) {
  std::size_t number = 0;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view raw = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    ++number;
    const std::string_view line = Trimmed(raw.substr(0, raw.find('#')));
    if (line.empty()) {
      continue;
    }
    const auto server = ServerOf(line);
    if (!server) {
      list.problems.push_back({file, number, std::string(Trimmed(raw))});
    } else if (std::ranges::find(list.servers, *server) == list.servers.end()) {
      list.servers.push_back(*server);
    }
  }
}

RoughtimeList ReadRoughtimeListFiles(const std::vector<std::string>& paths) {
  RoughtimeList list;
  for (const std::string& path : paths) {
    if (!platform::FileExists(path)) {
      continue;
    }
    try {
      ReadRoughtimeList(platform::ReadWholeFile(path, kLargestListBytes), path, list);
    } catch (const platform::FileError&) {
      list.problems.push_back({path, 0, {}});
    }
  }
  return list;
}

std::vector<std::string> RoughtimeListPaths() {
  constexpr std::string_view kFile = "/quorix/roughtime-servers";
  std::vector<std::string> paths;
  const std::vector<std::string> system = platform::SystemConfigFolders();
  for (auto folder = system.rbegin(); folder != system.rend(); ++folder) {
    paths.push_back(*folder + std::string(kFile));
  }
  paths.push_back(platform::UserConfigFolder() + std::string(kFile));
  return paths;
}

}  // namespace quorix::sync
