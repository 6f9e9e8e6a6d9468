#include "codepage.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>

namespace quorix::platform {
namespace {

class Converter {
 public:
  Converter(const char* to, const char* from) : handle_(iconv_open(to, from)) {
    if (handle_ == reinterpret_cast<iconv_t>(-1)) {
      throw std::runtime_error(std::string("iconv cannot convert from ") + from + " to " + to);
    }
  }
  ~Converter() { iconv_close(handle_); }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  // Converts as much as it can; stops at the first byte it cannot take and
  // returns how many input bytes were consumed.
  std::size_t Convert(std::string_view input, std::string& output) {
    char* in = const_cast<char*>(input.data());
    std::size_t inLeft = input.size();
    char buffer[1024];
    while (inLeft > 0) {
      char* out = buffer;
      std::size_t outLeft = sizeof buffer;
      const std::size_t result = iconv(handle_, &in, &inLeft, &out, &outLeft);
      output.append(buffer, static_cast<std::size_t>(out - buffer));
      if (result == static_cast<std::size_t>(-1) && errno != E2BIG) {
        iconv(handle_, nullptr, nullptr, nullptr, nullptr);
        break;
      }
    }
    return input.size() - inLeft;
  }

 private:
  iconv_t handle_;
};

constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

std::size_t Utf8SequenceLength(unsigned char lead) {
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  if (lead >= 0xC0) return 2;
  return 1;
}

}  // namespace

namespace {

// Into UTF-8, each unit (of `unit` bytes) that is not of the encoding as
// U+FFFD.
std::string ToUtf8(const char* encoding, std::string_view bytes, std::size_t unit = 1) {
  Converter converter("UTF-8", encoding);
  std::string text;
  text.reserve(bytes.size());
  while (!bytes.empty()) {
    bytes.remove_prefix(converter.Convert(bytes, text));
    if (!bytes.empty()) {
      // Only the offending byte goes, so a line break after a stray lead
      // byte still breaks the line.
      text += kReplacementCharacter;
      bytes.remove_prefix(std::min(unit, bytes.size()));
    }
  }
  return text;
}

}  // namespace

std::string Cp932ToUtf8(std::string_view bytes) { return ToUtf8("CP932", bytes); }

std::string ValidUtf8(std::string_view bytes) { return ToUtf8("UTF-8", bytes); }

bool IsUtf8(std::string_view bytes) {
  Converter converter("UTF-8", "UTF-8");
  std::string text;
  return converter.Convert(bytes, text) == bytes.size();
}

std::string Utf16ToUtf8(std::string_view bytes, bool bigEndian) {
  return ToUtf8(bigEndian ? "UTF-16BE" : "UTF-16LE", bytes, 2);
}

std::string Utf8ToUtf16(std::string_view text, bool bigEndian) {
  Converter converter(bigEndian ? "UTF-16BE" : "UTF-16LE", "UTF-8");
  std::string bytes;
  while (!text.empty()) {
    text.remove_prefix(converter.Convert(text, bytes));
    if (!text.empty()) {
      // Not UTF-8: U+FFFD, as reading such a byte gives.
      bytes += bigEndian ? std::string("\xFF\xFD", 2) : std::string("\xFD\xFF", 2);
      text.remove_prefix(1);
    }
  }
  return bytes;
}

std::string Utf8ToCp932(std::string_view text) {
  Converter converter("CP932", "UTF-8");
  std::string bytes;
  bytes.reserve(text.size());
  while (!text.empty()) {
    text.remove_prefix(converter.Convert(text, bytes));
    if (!text.empty()) {
      bytes += '?';
      const std::size_t length = Utf8SequenceLength(static_cast<unsigned char>(text.front()));
      text.remove_prefix(std::min(length, text.size()));
    }
  }
  return bytes;
}

std::vector<std::string> CharactersCp932CannotHold(std::string_view text) {
  Converter converter("CP932", "UTF-8");
  std::vector<std::string> characters;
  std::string bytes;
  while (!text.empty()) {
    text.remove_prefix(converter.Convert(text, bytes));
    if (!text.empty()) {
      const std::size_t length =
          std::min(Utf8SequenceLength(static_cast<unsigned char>(text.front())), text.size());
      std::string character(text.substr(0, length));
      if (std::find(characters.begin(), characters.end(), character) == characters.end()) {
        characters.push_back(std::move(character));
      }
      text.remove_prefix(length);
    }
  }
  return characters;
}

}  // namespace quorix::platform
