#pragma once
// Code page 932 (Shift_JIS as Windows writes it) to and from UTF-8, for the
// files the program shares with its Windows ancestor.

#include <string>
#include <string_view>
#include <vector>

namespace quorix::platform {

// Bytes that are not code page 932 become U+FFFD, one per byte.
std::string Cp932ToUtf8(std::string_view bytes);

// UTF-8 as it stands; bytes that are not UTF-8 become U+FFFD, one per byte.
std::string ValidUtf8(std::string_view bytes);

// Whether the bytes are UTF-8 throughout.
bool IsUtf8(std::string_view bytes);

// UTF-16 (little- or big-endian, without its byte-order mark) to UTF-8 and
// back; a unit that is not UTF-16 (a lone surrogate, an odd last byte)
// becomes U+FFFD.
std::string Utf16ToUtf8(std::string_view bytes, bool bigEndian);
std::string Utf8ToUtf16(std::string_view text, bool bigEndian);

// A character code page 932 cannot hold becomes "?".
std::string Utf8ToCp932(std::string_view text);

// The characters of the text (UTF-8, each once, in order) that code page
// 932 cannot hold.
std::vector<std::string> CharactersCp932CannotHold(std::string_view text);

}  // namespace quorix::platform
