#pragma once
// The texts the program shows are Japanese, its own language, written where
// they are used. Each is marked QUORIX_TEXT(context, text) so that Qt
// Linguist's lupdate collects it (it reads the mark as QT_TRANSLATE_NOOP);
// the layers below the window read no catalogue: whoever shows a text
// words it in the user's language through a Translate, then fills it in.

#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>

#define QUORIX_TEXT(context, text) text

namespace quorix::platform {

// The text as the user's language words it; the text itself where there
// is no translation (always, for Japanese).
using Translate = std::function<std::string(const char* context, const char* text)>;

inline std::string Untranslated(const char*, const char* text) { return text; }

// The pattern with %1 to %9 replaced by the arguments, in one pass: an
// argument that itself holds "%2" stays as it is.
std::string FillIn(std::string_view pattern, std::initializer_list<std::string_view> arguments);

}  // namespace quorix::platform
