/*
 * Turns typed or pasted server entries into plain host text and picks hosts and ports out of them.
 * NormaliseEntry, EntryLines and FirstControlCharacter read the text through Decode, so a byte
 * inside a valid multi-byte character is not mistaken for a blank, a line end or a control
 * character. The functions that split off a port work on bytes and know only ASCII digits, colons
 * and brackets, so full-width input has to pass through NormaliseEntry first. No state is kept
 * between calls.
 */
#include "entry_text.h"

#include <algorithm>
#include <cstdio>
#include <utility>
#include <vector>

namespace quorix::sync {
namespace {

constexpr char32_t kIdeographicSpace = 0x3000;
constexpr char32_t kFullWidthFirst = 0xFF01;
constexpr char32_t kFullWidthLast = 0xFF5E;
// The distance between the two ranges, 0xFEE0: U+FF11, the full-width 1, less 0xFEE0 is 0x31, the
// ASCII 1.
constexpr char32_t kFullWidthToAscii = 0xFF01 - 0x21;

// One character of the text: its code point and its bytes. A byte that
// starts no valid sequence stands alone, as an invalid code point.
struct Character {
  char32_t codePoint;
  // A view into the decoded text, which must outlive the character.
  std::string_view bytes;
};
// Lies above U+10FFFF, so no decoded character equals it and the tests for blanks, full-width
// forms and controls all pass it by.
constexpr char32_t kInvalid = 0xFFFFFFFF;

std::vector<Character> Decode(std::string_view text) {
  std::vector<Character> characters;
  std::size_t at = 0;
  while (at < text.size()) {
    const auto lead = static_cast<unsigned char>(text[at]);
    std::size_t length = 1;
    char32_t codePoint = lead;
    // 0xC0 and 0xC1 could only begin overlong forms, and 0xF5 upwards only code points past
    // U+10FFFF; like stray continuation bytes they reach the last branch.
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2, codePoint = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3, codePoint = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4, codePoint = lead & 0x07;
    } else if (lead >= 0x80) {
      codePoint = kInvalid;
    }
    // The length is tested before the loop, which would otherwise read past the end where the text
    // stops inside a sequence.
    bool valid = codePoint != kInvalid && at + length <= text.size();
    for (std::size_t i = 1; valid && i < length; ++i) {
      const auto next = static_cast<unsigned char>(text[at + i]);
      valid = (next & 0xC0) == 0x80;
      // Each continuation byte adds six bits: E3 80 80 gives 3, then 0xC0, then 0x3000, the
      // ideographic space.
      codePoint = (codePoint << 6) | (next & 0x3F);
    }
    // Overlong forms, surrogates and code points past U+10FFFF are not
    // characters either.
    constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    valid = valid && codePoint >= kLeast[length] && codePoint <= 0x10FFFF &&
            !(codePoint >= 0xD800 && codePoint <= 0xDFFF);
    // Only one byte is passed over, so that a good character right after a broken lead is still
    // found: E3 41 gives one invalid character and then A.
    if (!valid) {
      length = 1;
      codePoint = kInvalid;
    }
    characters.push_back({codePoint, text.substr(at, length)});
    at += length;
  }
  return characters;
}

// What a copy from a web page or a document brings along around a name:
// line ends, tabs, Unicode's spaces, and the invisible zero-width ones.
bool IsBlank(char32_t codePoint) {
  switch (codePoint) {
    case U' ':
    case U'\t':
    case U'\n':
    case U'\v':
    case U'\f':
    case U'\r':
    case 0x0085:  // next line
    case 0x00A0:  // no-break space
    case 0x1680:
    case 0x200B:  // zero-width space
    case 0x2028:  // line separator
    case 0x2029:  // paragraph separator
    case 0x202F:
    case 0x205F:
    case kIdeographicSpace:
    case 0xFEFF:  // zero-width no-break space, a byte order mark
      return true;
    default:
      return codePoint >= 0x2000 && codePoint <= 0x200A;
  }
}

}  // namespace

std::string NormaliseEntry(std::string_view utf8) {
  const std::vector<Character> characters = Decode(utf8);
  std::size_t first = 0;
  std::size_t end = characters.size();
  while (first < end && IsBlank(characters[first].codePoint)) {
    ++first;
  }
  // The bound is first, not 0: a text of blanks alone ends with both equal and gives an empty
  // result.
  while (end > first && IsBlank(characters[end - 1].codePoint)) {
    --end;
  }
  std::string result;
  for (std::size_t i = first; i < end; ++i) {
    const char32_t codePoint = characters[i].codePoint;
    if (codePoint >= kFullWidthFirst && codePoint <= kFullWidthLast) {
      result += static_cast<char>(codePoint - kFullWidthToAscii);
    } else if (codePoint == kIdeographicSpace) {
      result += ' ';
    } else {
      // The original bytes are copied, not encoded anew, which is how invalid ones come through
      // unchanged.
      result += characters[i].bytes;
    }
  }
  return result;
}

std::vector<std::string> EntryLines(std::string_view utf8) {
  std::vector<std::string> lines;
  std::string line;
  // The break between CR and LF closes an empty line, which is dropped here like a blank one, so
  // CR LF needs no case of its own.
  const auto endLine = [&lines, &line] {
    std::string entry = NormaliseEntry(line);
    if (!entry.empty()) {
      lines.push_back(std::move(entry));
    }
    line.clear();
  };
  for (const Character& character : Decode(utf8)) {
    const char32_t c = character.codePoint;
    if (c == '\r' || c == '\n' || c == 0x85 || c == 0x2028 || c == 0x2029) {
      endLine();
    } else {
      line += character.bytes;
    }
  }
  // The last line has no break after it and would be lost without this call.
  endLine();
  return lines;
}

std::optional<char32_t> FirstControlCharacter(std::string_view utf8) {
  // Decoding matters here: the bytes E3 81 82 are one letter, though 0x81 alone would look like a
  // C1 control.
  for (const Character& character : Decode(utf8)) {
    const char32_t c = character.codePoint;
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
      return c;
    }
  }
  return std::nullopt;
}

ControlCharacterKind KindOfControl(char32_t codePoint) {
  switch (codePoint) {
    case U'\n':
    case U'\r':
    case U'\v':
    case U'\f':
    case 0x0085:
      return ControlCharacterKind::kLineBreak;
    case U'\t':
      return ControlCharacterKind::kTab;
    default:
      return ControlCharacterKind::kOther;
  }
}

std::string CodePointName(char32_t codePoint) {
  // Room for U+, the eight hex digits a 32-bit value can need, and the ending zero.
  char name[16];
  std::snprintf(name, sizeof name, "U+%04X", static_cast<unsigned>(codePoint));
  return name;
}

namespace {

bool AllDigits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The host and the port text of HOST:PORT or [HOST]:PORT; none where there
// is no single port separator.
std::optional<std::pair<std::string_view, std::string_view>> SplitAtPort(std::string_view text) {
  if (text.starts_with('[')) {
    const std::size_t close = text.find("]:");
    if (close == std::string_view::npos) {
      return std::nullopt;
    }
    // For [::1]:123 the bracket closes at 4, giving ::1 and 123. The host may come out empty,
    // which is left to the caller to test.
    return std::pair{text.substr(1, close - 1), text.substr(close + 2)};
  }
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos || text.find(':', colon + 1) != std::string_view::npos) {
    return std::nullopt;
  }
  return std::pair{text.substr(0, colon), text.substr(colon + 1)};
}

}  // namespace

std::optional<std::string> HostBeforePort(std::string_view entry) {
  const auto split = SplitAtPort(entry);
  // The port only has to be digits; its range is not looked at, so host:99999 still gives host.
  if (!split || split->first.empty() || !AllDigits(split->second)) {
    return std::nullopt;
  }
  return std::string(split->first);
}

std::optional<std::string> NtsPortOutOfRange(std::string_view entry) {
  constexpr std::size_t kSchemeLength = 6;  // "nts://"
  if (entry.size() < kSchemeLength) {
    return std::nullopt;
  }
  // The scheme is cut off by its length without being compared, so the caller must know that the
  // entry begins with it.
  const auto split = SplitAtPort(entry.substr(kSchemeLength));
  if (!split || !AllDigits(split->second)) {
    return std::nullopt;
  }
  const std::string_view digits = split->second;
  // Leading zeros do not count: 00123 is port 123. Where all digits are zeros the search finds
  // nothing, and min turns that into an empty rest, port 0.
  const std::size_t first = std::min(digits.find_first_not_of('0'), digits.size());
  const std::string_view significant = digits.substr(first);
  // The length is tested before the conversion, so std::stoul sees five digits at most and cannot
  // overflow.
  if (significant.empty() || significant.size() > 5 || std::stoul(std::string(significant)) > 65535) {
    return std::string(digits);
  }
  return std::nullopt;
}

bool HasScheme(std::string_view text, std::string_view scheme) {
  // Only the typed text is folded to lower case, so scheme must be given in lower case or it
  // matches nothing.
  return text.size() >= scheme.size() &&
         std::equal(scheme.begin(), scheme.end(), text.begin(), [](char wanted, char typed) {
           return wanted == (typed >= 'A' && typed <= 'Z' ? static_cast<char>(typed - 'A' + 'a') : typed);
         });
}

std::optional<HostAndPort> ParseAuthority(std::string_view text, std::uint16_t defaultPort) {
  HostAndPort entry;
  entry.port = defaultPort;
  std::string_view port;
  if (!text.empty() && text.front() == '[') {
    const std::size_t close = text.find(']');
    if (close == std::string_view::npos) {
      return std::nullopt;
    }
    entry.host = std::string(text.substr(1, close - 1));
    const std::string_view rest = text.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') {
        return std::nullopt;
      }
      port = rest.substr(1);
      if (port.empty()) {
        return std::nullopt;
      }
    }
  } else {
    const std::size_t colon = text.find(':');
    // The text is cut at the first colon, so a bare ::1 leaves an empty host and is refused below,
    // as is a second colon inside the port.
    entry.host = std::string(text.substr(0, colon));
    if (colon != std::string_view::npos) {
      port = text.substr(colon + 1);
      if (port.empty()) {
        return std::nullopt;
      }
    }
  }
  // The explicit length 10 takes the zero byte into the set; without it the set would end before
  // that byte.
  if (entry.host.empty() ||
      entry.host.find_first_of(std::string_view(" \t/?#@[]\0", 10)) != std::string::npos) {
    return std::nullopt;
  }
  if (!port.empty()) {
    unsigned value = 0;
    for (const char c : port) {
      // Testing value before it grows keeps it below 655360 however many digits follow, so it
      // cannot wrap round to a valid port.
      if (c < '0' || c > '9' || value > 65535) {
        return std::nullopt;
      }
      value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value == 0 || value > 65535) {
      return std::nullopt;
    }
    entry.port = static_cast<std::uint16_t>(value);
  }
  return entry;
}

}  // namespace quorix::sync
