#include "chunkreader/utf16.hpp"

#include <gtest/gtest.h>

#include "testing/chunk_builder.hpp"

namespace quillmix::chunkreader {
namespace {

using testing::hex;

struct TextCase {
  std::string bytes;
  std::string want;
};

TEST(Utf16BytesToString, Table) {
  const TextCase cases[] = {
      {"", ""},
      {hex("00 48 00 69"), "Hi"},
      {hex("00 41 00"), "A\xEF\xBF\xBD"},                 // odd last byte: U+FFFD
      {hex("00 48 00"), "H\xEF\xBF\xBD"},
      {hex("41"), "\xEF\xBF\xBD"},                        // one byte only
      {hex("D8 3D DE 00"), "\xF0\x9F\x98\x80"},           // U+1F600
      {hex("D8 3D 00 41"), "\xEF\xBF\xBD" "A"},           // high surrogate without a low one
      {hex("DE 00 00 41"), "\xEF\xBF\xBD" "A"},           // lone low surrogate
      {hex("D8 3D"), "\xEF\xBF\xBD"},                     // high surrogate at the end
      {hex("D8 3D 00"), "\xEF\xBF\xBD\xEF\xBF\xBD"},      // ... then an odd byte
      {hex("D8 3D D8 3D DE 00"), "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
      {hex("00 00"), std::string(1, '\0')},
      {hex("00 61 00 62 00 00"), std::string("ab\0", 3)},
      {hex("00 E9"), "\xC3\xA9"},                         // é, two UTF-8 bytes
      {hex("00 65 03 01"), "e\xCC\x81"},                  // e + combining acute (NFD)
      {hex("20 AC"), "\xE2\x82\xAC"},                     // €
      {hex("FF FD"), "\xEF\xBF\xBD"},
      {hex("00 80"), "\xC2\x80"},
      {hex("07 FF 08 00"), "\xDF\xBF\xE0\xA0\x80"},
  };
  for (const TextCase& c : cases) {
    EXPECT_EQ(Utf16BytesToString(c.bytes), c.want) << "input of " << c.bytes.size() << " bytes";
  }
}

TEST(Utf16BytesToString, AppendKeepsWhatWasThere) {
  std::string out = "x:";
  AppendUtf16BytesAsUtf8(out, hex("00 41 00 E9"));
  EXPECT_EQ(out, "x:A\xC3\xA9");
  AppendUtf16BytesAsUtf8(out, hex("00 42"));
  EXPECT_EQ(out, "x:A\xC3\xA9" "B");
}

TEST(MakeUtf16, WidensEachByte) {
  EXPECT_EQ(MakeUtf16("1.0"), hex("00 31 00 2E 00 30"));
  EXPECT_EQ(MakeUtf16(""), "");
  EXPECT_EQ(MakeUtf16("\xC3\xA9"), hex("00 C3 00 A9"));  // UTF-8 is not decoded
}

TEST(Utf16, RoundTripsAscii) {
  const std::string s = "/Serato Scratch LIVE Database";
  EXPECT_EQ(Utf16BytesToString(MakeUtf16(s)), s);
}

}  // namespace
}  // namespace quillmix::chunkreader
