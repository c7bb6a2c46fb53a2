/*
 * Checks the Unicode text helpers against inputs that mix multi-byte UTF-8 spaces with invalid
 * bytes. isWhiteSpace is tested against the Unicode White_Space property, and trimSpace and
 * splitFields are tested to cut only on whole white-space characters while keeping every other
 * byte. decodeUtf8 is called in a loop that moves an index through a string, and each rejected
 * byte must become its own U+FFFD.
 */
#include "platform/unicode.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillmix::unicode {
namespace {

TEST(UnicodeText, WhiteSpaceIsTheUnicodeProperty) {
  for (char32_t cp : std::u32string{0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0x85, 0xA0, 0x1680, 0x2000, 0x2005, 0x200A, 0x2028, 0x2029,
                      0x202F, 0x205F, 0x3000}) {
    EXPECT_TRUE(isWhiteSpace(cp)) << std::hex << static_cast<uint32_t>(cp);
  }
  // These are near misses that must stay false: the separator controls 0x1C–0x1F, U+180E, the
  // zero-width space and the byte order mark are not White_Space, although some other
  // classifications treat them as spaces.
  for (char32_t cp : std::u32string{0x00, 0x1C, 0x1D, 0x1E, 0x1F, 0x180E, 0x200B, 0xFEFF, 0xFFFD, 'a'}) {
    EXPECT_FALSE(isWhiteSpace(cp)) << std::hex << static_cast<uint32_t>(cp);
  }
}

TEST(UnicodeText, TrimAndSplitKeepInvalidBytes) {
  EXPECT_EQ(trimSpace("\xE1\x9A\x80 a b\xE2\x80\x8A\xC2\x85"), "a b");  // U+1680 ... U+200A U+0085
  EXPECT_EQ(trimSpace("\xC2\xA0"), "");
  // 0xFF is not valid UTF-8, so it is neither a space nor dropped; trimming removes only the ASCII
  // spaces around it.
  EXPECT_EQ(trimSpace(" \xFF "), "\xFF");
  EXPECT_EQ(trimSpace("\x1F" "a\x1F"), "\x1F" "a\x1F");
  // A lone continuation byte before a space is not part of a white-space character.
  EXPECT_EQ(trimSpace("a\xA0 "), "a\xA0");
  EXPECT_EQ(trimSpace("\xEF\xBB\xBF" "a"), "\xEF\xBB\xBF" "a");  // U+FEFF is kept

  // U+3000 (E3 80 80) separates "b" from "\xFF", and the space after "\xFF" separates it from "c".
  // The expected fields are therefore a, b, \xFF, c, and the invalid byte survives as a field of
  // its own.
  const auto fields = splitFields("  a\t\tb\xE3\x80\x80\xFF c  ");
  const std::vector<std::string_view> want = {"a", "b", "\xFF", "c"};
  EXPECT_EQ(fields, want);
  // A string made only of white space gives no fields at all, not one empty field.
  EXPECT_TRUE(splitFields(" \t ").empty());
}

TEST(UnicodeText, DecodeReplacesEachBadByte) {
  const std::pair<std::string, std::u32string> cases[] = {
      {"a\xC3\xA9", U"a\u00E9"},
      {"\xF0\x9F\x98\x80", U"\U0001F600"},
      {"\xF4\x8F\xBF\xBF", U"\U0010FFFF"},
      {"\xF4\x90\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
      {"\xE0\x80\xAF", U"\uFFFD\uFFFD\uFFFD"},            // overlong
      {"\xE2\x82", U"\uFFFD\uFFFD"},                      // cut short
      {"\x80" "a", U"\uFFFDa"},
      {"\xC1\xBF", U"\uFFFD\uFFFD"},
  };
  for (const auto& [in, want] : cases) {
    std::u32string got;
    // decodeUtf8 moves i forward itself, by one byte for a rejected byte or by the length of the
    // sequence. The loop depends on each call moving i at least one byte.
    for (size_t i = 0; i < in.size();) got.push_back(decodeUtf8(in, i));
    EXPECT_TRUE(got == want) << in;
  }
}

}  // namespace
}  // namespace quillmix::unicode
