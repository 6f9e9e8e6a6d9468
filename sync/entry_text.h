#pragma once
// The server entry as the user meant it. Text typed with a Japanese input
// method often comes in full-width forms (「１２７．０．０．２」), and a pasted
// name brings spaces or invisible characters along; none of that is part
// of a host name.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorix::sync {

// Surrounding blanks dropped before anything else (spaces of ASCII and
// Unicode, tabs, line ends, zero-width spaces: a name copied from a page
// often brings its line end along), and the
// full-width forms of ASCII letters, digits and punctuation (U+FF01 to
// U+FF5E, NFKC's mapping for them) and the ideographic space read as
// their ASCII forms. Anything else, invalid UTF-8 included, stays as it is.
std::string NormaliseEntry(std::string_view utf8);

// The text split at its line breaks (CR, LF, NEL, U+2028, U+2029), each
// line normalised as above, the blank ones dropped: several names pasted
// at once.
std::vector<std::string> EntryLines(std::string_view utf8);

// The first control character (C0, DEL or C1) in the text, which no host
// name and no line of the list file may hold.
std::optional<char32_t> FirstControlCharacter(std::string_view utf8);

// How a user reads a control character, where it has a name they know.
enum class ControlCharacterKind { kLineBreak, kTab, kOther };
ControlCharacterKind KindOfControl(char32_t codePoint);

// Where the entry is a host with a port, HOST:PORT or [IPv6]:PORT as a URL
// writes it, the host alone; none otherwise. An IPv6 address without
// brackets has two colons or more and is no such entry.
std::optional<std::string> HostBeforePort(std::string_view entry);

// Where the digits after the host of an nts:// entry name no port (0, or
// above 65535), those digits; none otherwise.
std::optional<std::string> NtsPortOutOfRange(std::string_view entry);

// Whether the text begins with a URL's scheme, "nts://" written in
// lower case, in whatever case it was typed (RFC 3986: NTS:// names it too).
bool HasScheme(std::string_view text, std::string_view scheme);

// A URL's HOST or HOST:PORT, HOST a name, an IPv4 address or a bracketed
// IPv6 one, PORT 1 to 65535; no result where it is not one.
struct HostAndPort {
  std::string host;
  std::uint16_t port = 0;
};
std::optional<HostAndPort> ParseAuthority(std::string_view text, std::uint16_t defaultPort);

// "U+0009", as a log line names a character.
std::string CodePointName(char32_t codePoint);

}  // namespace quorix::sync
