#pragma once
// The Roughtime servers this client trusts, from plain text files: one
// server a line, "HOST:PORT KEY", KEY its long-term Ed25519 public key in
// base64; an IPv6 address in brackets; "#" starts a comment. A line that
// does not read so is named and passed over.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sync/roughtime.h"

namespace quorix::sync {

struct RoughtimeServer {
  std::string host;
  std::uint16_t port = 0;
  RoughtimeKey key{};
  friend bool operator==(const RoughtimeServer&, const RoughtimeServer&) = default;
};

struct RoughtimeListProblem {
  std::string file;
  std::size_t line = 0;  // from 1
  std::string text;      // the line as it stands
};

struct RoughtimeList {
  std::vector<RoughtimeServer> servers;
  std::vector<RoughtimeListProblem> problems;
};

// Standard base64 (RFC 4648) with its padding; no result for anything else.
std::optional<Bytes> DecodeBase64(std::string_view text);

// Adds the servers the text lists to the list, each once.
void ReadRoughtimeList(std::string_view text, const std::string& file, RoughtimeList& list);

// The files in order; one that does not exist is passed over.
RoughtimeList ReadRoughtimeListFiles(const std::vector<std::string>& paths);

// quorix/roughtime-servers in each of $XDG_CONFIG_DIRS (the administrator's,
// /etc/xdg by default) and then in $XDG_CONFIG_HOME (the user's own): the
// servers of all of them are trusted.
std::vector<std::string> RoughtimeListPaths();

}  // namespace quorix::sync
