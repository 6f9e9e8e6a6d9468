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

// A character code page 932 cannot hold becomes "?".
std::string Utf8ToCp932(std::string_view text);

// The characters of the text (UTF-8, each once, in order) that code page
// 932 cannot hold.
std::vector<std::string> CharactersCp932CannotHold(std::string_view text);

}  // namespace quorix::platform
