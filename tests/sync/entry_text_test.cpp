#include "sync/entry_text.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace quorix::sync {
namespace {

TEST(EntryTextTest, BlanksAroundAreDroppedAndFullWidthFormsReadAsAscii) {
  struct Case {
    const char* typed;
    const char* read;
  };
  const Case cases[] = {
      {"ntp.nict.jp\n", "ntp.nict.jp"},             // copied from a page with its line end
      {"\r\nntp.nict.jp\r\n", "ntp.nict.jp"},
      {"\tntp.nict.jp\t", "ntp.nict.jp"},
      {"\xC2\xA0ntp.nict.jp\xE2\x80\xA8", "ntp.nict.jp"},  // no-break space, line separator
      {"\xEF\xBB\xBFntp.nict.jp\xE2\x80\x8B", "ntp.nict.jp"},  // byte order mark, zero-width space
      {"\xE3\x80\x80ntp.nict.jp\xE3\x80\x80", "ntp.nict.jp"},  // ideographic spaces
      {"\xE2\x80\xAFntp.nict.jp\xE2\x80\x8A", "ntp.nict.jp"},  // narrow no-break space, hair space
      {"\xE2\x80\x80ntp.nict.jp\xE2\x81\x9F", "ntp.nict.jp"},  // en quad, medium mathematical space
      {"\xEF\xBC\x91\xEF\xBC\x92\xEF\xBC\x97\xEF\xBC\x8E\xEF\xBC\x90", "127.0"},  // １２７．０
      {"\xEF\xBC\x81\xEF\xBD\x9E", "!~"},           // the first and the last full-width form
      {"\xEF\xBD\x9F", "\xEF\xBD\x9F"},             // past them: left as it is
      {"ntp\nnict.jp", "ntp\nnict.jp"},             // inside a name: not a blank to drop
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NormaliseEntry(c.typed), c.read) << c.typed;
  }
}

TEST(EntryTextTest, ControlCharactersAreFoundAndLineBreaksAndTabsNamed) {
  EXPECT_EQ(FirstControlCharacter("ntp\nnict.jp"), U'\n');
  EXPECT_EQ(FirstControlCharacter("ntp\x7F"), char32_t{0x7F});  // DEL
  EXPECT_EQ(FirstControlCharacter("ntp\xC2\x85"), char32_t{0x85});  // a C1 control
  EXPECT_EQ(FirstControlCharacter("ntp.nict.jp~"), std::nullopt);
  EXPECT_EQ(KindOfControl(U'\n'), ControlCharacterKind::kLineBreak);
  EXPECT_EQ(KindOfControl(U'\r'), ControlCharacterKind::kLineBreak);
  EXPECT_EQ(KindOfControl(U'\t'), ControlCharacterKind::kTab);
  EXPECT_EQ(KindOfControl(0x7F), ControlCharacterKind::kOther);
  EXPECT_EQ(CodePointName(U'\n'), "U+000A");
}

}  // namespace
}  // namespace quorix::sync
