/*
 * Tests EncodeEntries, which turns a list of Entry values (a four-byte tag plus a value) into one
 * byte string of chunks: the tag bytes, a four-byte big-endian payload length, then the payload.
 * The tag's first letter picks the payload: t and p give UTF-16BE text, b a one-byte flag, u a
 * 32-bit and s a 16-bit big-endian integer, and o and r nested entries; vrsn is text by its exact
 * tag, and other tags take raw bytes only. Failures come back as an error whose text is checked
 * word for word, and textForm, used when a text tag gets a non-text value, is checked directly.
 */
#include "seratowriter/entry.hpp"

#include <gtest/gtest.h>

#include "testing/chunk_builder.hpp"

namespace quillmix::seratowriter {
namespace {

using testing::hex;
using testing::toHex;

// One table row: a name printed on failure, a single entry to encode, and its expected bytes as
// space-separated hex pairs.
struct EncodeCase {
  const char* name;
  Entry entry;
  const char* expectedHex;
};

TEST(EncodeEntries, EncodesEachKindByTheTagsFirstLetter) {
  // Example row: {"tvcn","key"} gives tag 74 76 63 6E, length 6 (three UTF-16 units of two bytes),
  // then 00 6B 00 65 00 79. Integers keep only their low bits: int64 -1 as u32 is FF FF FF FF,
  // 0x12345 as s16 is 23 45. In text, each byte of an invalid, overlong, surrogate or cut-off
  // UTF-8 sequence becomes its own U+FFFD (FF FD), so ED A0 80 gives three of them and the length
  // is 6.
  const EncodeCase cases[] = {
      {"text", {"tvcw", "0"}, "74 76 63 77 00 00 00 02 00 30"},
      {"text key", {"tvcn", "key"}, "74 76 63 6E 00 00 00 06 00 6B 00 65 00 79"},
      {"p is text too", {"ptrk", "a"}, "70 74 72 6B 00 00 00 02 00 61"},
      {"vrsn is text", {"vrsn", "1.0"}, "76 72 73 6E 00 00 00 06 00 31 00 2E 00 30"},
      {"empty text", {"tsng", ""}, "74 73 6E 67 00 00 00 00"},
      {"flag false", {"brev", false}, "62 72 65 76 00 00 00 01 00"},
      {"flag true", {"bmis", true}, "62 6D 69 73 00 00 00 01 01"},
      {"u32 zero", {"utpc", uint32_t{0}}, "75 74 70 63 00 00 00 04 00 00 00 00"},
      {"u32 from int64 -1", {"uadd", int64_t{-1}}, "75 61 64 64 00 00 00 04 FF FF FF FF"},
      {"u32 from int32", {"uadd", int32_t{0x01020304}}, "75 61 64 64 00 00 00 04 01 02 03 04"},
      {"u32 from uint64 keeps low bits", {"uadd", uint64_t{0x1122334455667788ull}},
       "75 61 64 64 00 00 00 04 55 66 77 88"},
      {"s16 from uint16 65535", {"sxyz", uint16_t{65535}}, "73 78 79 7A 00 00 00 02 FF FF"},
      {"s16 from int16", {"sxyz", int16_t{-2}}, "73 78 79 7A 00 00 00 02 FF FE"},
      {"s16 from int32 keeps low bits", {"sxyz", int32_t{0x12345}}, "73 78 79 7A 00 00 00 02 23 45"},
      {"s16 from int64", {"sxyz", int64_t{-1}}, "73 78 79 7A 00 00 00 02 FF FF"},
      {"raw bytes", {"xraw", ByteList{1, 2, 0xFF}}, "78 72 61 77 00 00 00 03 01 02 FF"},
      {"upper-case tag is raw", {"Tsng", ByteList{}}, "54 73 6E 67 00 00 00 00"},
      {"empty container", {"otrk", EntryList{}}, "6F 74 72 6B 00 00 00 00"},
      {"r is a container", {"rxyz", EntryList{{"brev", true}}}, "72 78 79 7A 00 00 00 09 62 72 65 76 00 00 00 01 01"},
      {"text of a number", {"tbpm", int32_t{128}}, "74 62 70 6D 00 00 00 06 00 31 00 32 00 38"},
      {"text of a flag", {"tflg", true}, "74 66 6C 67 00 00 00 08 00 74 00 72 00 75 00 65"},
      {"e-acute is one unit", {"tsng", "\xC3\xA9"}, "74 73 6E 67 00 00 00 02 00 E9"},
      {"U+1F600 is a surrogate pair", {"tsng", "\xF0\x9F\x98\x80"}, "74 73 6E 67 00 00 00 04 D8 3D DE 00"},
      {"invalid byte is U+FFFD", {"tsng", "a\xFF" "b"}, "74 73 6E 67 00 00 00 06 00 61 FF FD 00 62"},
      {"cut-off sequence is one U+FFFD per byte", {"tsng", "\xE2\x82"}, "74 73 6E 67 00 00 00 04 FF FD FF FD"},
      {"encoded surrogate is invalid", {"tsng", "\xED\xA0\x80"}, "74 73 6E 67 00 00 00 06 FF FD FF FD FF FD"},
      {"overlong slash is invalid", {"tsng", "\xC0\xAF"}, "74 73 6E 67 00 00 00 04 FF FD FF FD"},
      {"NUL is kept", {"tsng", std::string("a\0b", 3)}, "74 73 6E 67 00 00 00 06 00 61 00 00 00 62"},
  };
  for (const auto& c : cases) {
    // Each entry is encoded as a one-element list, so the output is exactly one chunk.
    auto got = EncodeEntries({c.entry});
    ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error().text();
    // Both sides go through toHex so a mismatch prints as readable bytes.
    EXPECT_EQ(toHex(*got), toHex(hex(c.expectedHex))) << c.name;
  }
}

// A container's length counts its children's full chunks, headers included, and siblings follow in
// list order with no padding.
TEST(EncodeEntries, NestsContainersAndConcatenatesInOrder) {
  const std::vector<Entry> entries = {
      {"vrsn", "1.0/Serato ScratchLive Crate"},
      {"osrt", EntryList{{"tvcn", "key"}, {"brev", false}}},
      {"ovct", EntryList{{"tvcn", "song"}, {"tvcw", "0"}}},
      {"oaaa", EntryList{{"obbb", EntryList{{"tccc", "x"}}}}},
  };
  auto got = EncodeEntries(entries);
  ASSERT_TRUE(got.has_value()) << got.error().text();
  // Worked lengths: the vrsn text has 28 characters, so 56 bytes (0x38); osrt holds tvcn (8+6) and
  // brev (8+1), 23 = 0x17; ovct holds 8+8 and 8+2, 26 = 0x1A; oaaa holds obbb, whose tccc chunk is
  // 8+2 = 10, so obbb is 18 = 0x12.
  const std::string expected =
      hex("76 72 73 6E 00 00 00 38") + testing::utf16("1.0/Serato ScratchLive Crate") +
      hex("6F 73 72 74 00 00 00 17 74 76 63 6E 00 00 00 06 00 6B 00 65 00 79 62 72 65 76 00 00 00 01 00") +
      hex("6F 76 63 74 00 00 00 1A 74 76 63 6E 00 00 00 08 00 73 00 6F 00 6E 00 67 74 76 63 77 00 00 00 02 00 30") +
      hex("6F 61 61 61 00 00 00 12 6F 62 62 62 00 00 00 0A 74 63 63 63 00 00 00 02 00 78");
  EXPECT_EQ(toHex(*got), toHex(expected));
}

TEST(EncodeEntries, EmptyListGivesNoBytes) {
  // An empty list is a success with no bytes, not an error.
  auto got = EncodeEntries({});
  ASSERT_TRUE(got.has_value());
  EXPECT_TRUE(got->empty());
}

// One failing input: a name, the entries to encode, and the exact error text expected.
struct ErrorCase {
  const char* name;
  std::vector<Entry> entries;
  const char* message;
};

TEST(EncodeEntries, RejectsMisbuiltTreesWithTheExactMessage) {
  // The tag length is checked before the value, so a five-byte tag with valid children still fails
  // on its identifier. Type names in messages are int16, uint16, string, bool, nil, []uint8 and
  // []Entry. u refuses 16-bit integers and s refuses unsigned 32- and 64-bit ones. Encoding stops
  // at the first bad entry, so the later two-byte tag "ab" is never reported, and a nested error
  // reaches the caller with its text unchanged.
  const ErrorCase cases[] = {
      {"3-byte tag", {{"abc", "x"}}, "invalid field identifier: abc"},
      {"5-byte tag checked before the value", {{"tsngx", EntryList{}}}, "invalid field identifier: tsngx"},
      {"empty tag", {{"", "x"}}, "invalid field identifier: "},
      {"flag given text", {{"bmis", "true"}}, "field bmis expects boolean value"},
      {"flag given integer", {{"bmis", int32_t{1}}}, "field bmis expects boolean value"},
      {"container given text", {{"otrk", "x"}}, "field otrk expects child entries"},
      {"container given nothing", {{"rxyz", Value()}}, "field rxyz expects child entries"},
      {"u given int16", {{"uadd", int16_t{1}}}, "expected numeric value, received int16"},
      {"u given uint16", {{"uadd", uint16_t{1}}}, "expected numeric value, received uint16"},
      {"u given text", {{"uadd", "5"}}, "expected numeric value, received string"},
      {"u given flag", {{"uadd", true}}, "expected numeric value, received bool"},
      {"u given nothing", {{"uadd", Value()}}, "expected numeric value, received nil"},
      {"s given uint32", {{"sabc", uint32_t{1}}}, "expected numeric value for int16, received uint32"},
      {"s given uint64", {{"sabc", uint64_t{1}}}, "expected numeric value for int16, received uint64"},
      {"s given bytes", {{"sabc", ByteList{1}}}, "expected numeric value for int16, received []uint8"},
      {"s given entries", {{"sabc", EntryList{}}}, "expected numeric value for int16, received []Entry"},
      {"raw given text", {{"xraw", "abc"}}, "unsupported field type for xraw"},
      {"upper-case T is not text", {{"TSNG", "abc"}}, "unsupported field type for TSNG"},
      {"vrsn only by exact tag", {{"vrsN", "1.0"}}, "unsupported field type for vrsN"},
      {"error deep in a tree comes back unchanged",
       {{"tsng", "fine"}, {"otrk", EntryList{{"ptrk", "a"}, {"oaaa", EntryList{{"bxyz", uint32_t{0}}}}}}},
       "field bxyz expects boolean value"},
      {"first failing entry wins", {{"bone", "x"}, {"ab", "y"}}, "field bone expects boolean value"},
  };
  for (const auto& c : cases) {
    auto got = EncodeEntries(c.entries);
    ASSERT_FALSE(got.has_value()) << c.name;
    EXPECT_EQ(got.error().text(), c.message) << c.name;
  }
}

// textForm writes integers in decimal, byte lists as space-separated decimals in brackets, no
// value as <nil>, and entry lists as {tag value} pairs in brackets.
TEST(EncodeEntries, TextFormOfNonTextValues) {
  EXPECT_EQ(textForm(Value(int64_t{-42})), "-42");
  EXPECT_EQ(textForm(Value(uint64_t{18446744073709551615ull})), "18446744073709551615");
  EXPECT_EQ(textForm(Value(int16_t{-7})), "-7");
  EXPECT_EQ(textForm(Value(ByteList{1, 2, 255})), "[1 2 255]");
  EXPECT_EQ(textForm(Value()), "<nil>");
  EXPECT_EQ(textForm(Value(EntryList{{"brev", false}, {"tvcn", "k"}})), "[{brev false} {tvcn k}]");
}

TEST(EncodeEntries, ManyTracksEncodeToTheSumOfTheirChunks) {
  // The generator builds large trees; check the one-buffer encoding keeps every
  // chunk's length right when many siblings follow each other.
  std::vector<Entry> entries;
  std::string expected;
  // Track numbers run from one to four digits, so sibling chunks have different lengths and any
  // length slip would shift every later chunk.
  for (int i = 0; i < 2000; ++i) {
    const std::string path = "Music/track" + std::to_string(i) + ".mp3";
    // The flag alternates so both the 01 and 00 flag bytes appear.
    entries.push_back({"otrk", EntryList{{"pfil", path}, {"uadd", uint32_t(i)}, {"bmis", i % 2 == 0}}});
    // The expected bytes are built from the testing helpers' own text, be32 and chunk functions,
    // not from the encoder under test.
    const std::string payload = testing::text("pfil", path) +
                                testing::chunk("uadd", testing::be32(uint32_t(i))) +
                                testing::chunk("bmis", std::string(1, i % 2 == 0 ? '\1' : '\0'));
    expected += testing::chunk("otrk", payload);
  }
  auto got = EncodeEntries(entries);
  ASSERT_TRUE(got.has_value());
  EXPECT_TRUE(*got == expected);
}

}  // namespace
}  // namespace quillmix::seratowriter
