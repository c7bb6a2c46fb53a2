/*
 * Tests the readers that pull single bytes, counted runs, NUL-terminated strings, peeks and tagged
 * length-prefixed chunks from a ByteSource. Each table case builds a fresh in-memory source, runs
 * one reader and then drains the rest. This pins down how many bytes each reader consumes on
 * success and on failure, as well as what it returns. Consuming readers report every failure as
 * ErrReadFailure, while FieldPeek never consumes and returns the source's own error.
 */
#include "chunkreader/primitives.hpp"

#include <gtest/gtest.h>

#include "chunkreader/byte_source.hpp"
#include "chunkreader/errors.hpp"
#include "testing/chunk_builder.hpp"

namespace quillmix::chunkreader {
namespace {

using testing::chunk;
using testing::hex;

// Bytes still unread in `b` (consumes them).
std::string rest(ByteSource& b) {
  std::string out;
  while (auto byte = b.readByte()) out.push_back(static_cast<char>(*byte));
  return out;
}

TEST(ReadFailure, IsOneValueWithItsText) {
  EXPECT_EQ(ErrReadFailure.text(), "failed to read from buffer");
  // ErrReadFailure is compared by identity: readFailure() returns that same error, while a new
  // Error with identical text does not match.
  EXPECT_TRUE(ErrReadFailure.is(readFailure()));
  EXPECT_FALSE(Error("failed to read from buffer").is(ErrReadFailure));
  EXPECT_EQ(ErrEndOfInput.text(), "EOF");
}

TEST(FileByte, ReadsThenFails) {
  const std::string bytes = hex("7F 00");
  ByteSource b(bytes);
  EXPECT_EQ(FileByte(b).value(), 0x7F);
  EXPECT_EQ(FileByte(b).value(), 0x00);
  auto end = FileByte(b);
  ASSERT_FALSE(end);
  EXPECT_TRUE(end.error().is(ErrReadFailure));
}

TEST(FileByte, DropsTheSourcesOwnError) {
  // Even when the source carries its own error, FileByte reports only ErrReadFailure.
  ByteSource b("", Error("read /x: input/output error"));
  auto got = FileByte(b);
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().is(ErrReadFailure));
}

struct FileLenCase {
  std::string input;
  int64_t n;
  bool ok;
  std::string want;
  std::string left;
};

TEST(FileLen, Table) {
  // FileLen either returns exactly n bytes or fails. A count past the end consumes the rest and
  // returns none of it, even for 2^32-1.
  const FileLenCase cases[] = {
      {"abc", 0, true, "", "abc"},       // nothing read
      {"abc", -5, true, "", "abc"},      // negative counts read nothing either
      {"abc", 2, true, "ab", "c"},
      {"abc", 3, true, "abc", ""},
      {"abc", 4, false, "", ""},         // the bytes read before the failure are lost
      {"", 1, false, "", ""},
      {"abc", 0xFFFFFFFFLL, false, "", ""},
  };
  for (const FileLenCase& c : cases) {
    ByteSource b(c.input);
    auto got = FileLen(b, c.n);
    EXPECT_EQ(got.has_value(), c.ok) << c.input << " n=" << c.n;
    if (got) EXPECT_EQ(*got, c.want);
    else EXPECT_TRUE(got.error().is(ErrReadFailure));
    EXPECT_EQ(rest(b), c.left) << c.input << " n=" << c.n;
  }
}

struct CStringCase {
  std::string input;
  bool ok;
  std::string want;
  std::string left;
};

TEST(CString, Table) {
  // CString stops at the first 0x00 and consumes that byte without including it in the result.
  const CStringCase cases[] = {
      {hex("76 72 73 6E 00 00 00 38"), true, "vrsn", hex("00 00 38")},
      {hex("00 41"), true, "", "A"},
      {"abc", false, "", ""},  // no 0x00 before the end: everything consumed
      {"", false, "", ""},
  };
  for (const CStringCase& c : cases) {
    ByteSource b(c.input);
    auto got = CString(b);
    EXPECT_EQ(got.has_value(), c.ok);
    if (got) EXPECT_EQ(*got, c.want);
    else EXPECT_TRUE(got.error().is(ErrReadFailure));
    EXPECT_EQ(rest(b), c.left);
  }
}

TEST(CString, SecondRunOverTheVersionLengthIsEmpty) {
  const std::string bytes = hex("76 72 73 6E 00 00 00 38 00 31");
  ByteSource b(bytes);
  // The byte right after the tag text is 0x00, so a second CString returns an empty string and
  // consumes just that one byte.
  EXPECT_EQ(CString(b).value(), "vrsn");
  EXPECT_EQ(CString(b).value(), "");
  EXPECT_EQ(rest(b), hex("00 38 00 31"));
}

TEST(FieldPeek, DoesNotConsume) {
  const std::string bytes = "otrk!";
  ByteSource b(bytes);
  // Peeks of 4, 1 and all 5 bytes all start at the same position.
  EXPECT_EQ(FieldPeek(b, 4).value(), "otrk");
  EXPECT_EQ(FieldPeek(b, 1).value(), "o");
  EXPECT_EQ(FieldPeek(b, 5).value(), "otrk!");
  auto tooFar = FieldPeek(b, 6);
  ASSERT_FALSE(tooFar);
  EXPECT_TRUE(tooFar.error().is(ErrEndOfInput));  // the source's own error, not ErrReadFailure
  EXPECT_EQ(rest(b), "otrk!");
}

TEST(FieldPeek, PassesTheSourcesErrorOnUnchanged) {
  const Error io("read /x: input/output error");
  ByteSource b("ab", io);
  // A source built with its own error returns that error from any peek past its data.
  EXPECT_EQ(FieldPeek(b, 2).value(), "ab");
  auto got = FieldPeek(b, 4);
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().is(io));
}

TEST(FieldPeek, CountLimits) {
  const std::string bytes(5000, 'x');
  ByteSource b(bytes);
  // Peeks are capped at 4096 bytes even when more data is available. A count of 0 gives an empty
  // result, and a negative count fails.
  EXPECT_EQ(FieldPeek(b, 0).value(), "");
  EXPECT_EQ(FieldPeek(b, 4096).value().size(), 4096u);
  EXPECT_FALSE(FieldPeek(b, 4097));
  EXPECT_FALSE(FieldPeek(b, -1));
}

struct FieldCase {
  const char* what;
  std::string input;
  bool ok;
  std::string name;
  std::string data;
  std::string left;
};

TEST(Field, Table) {
  // A chunk is a four-byte tag, a four-byte big-endian length and that many payload bytes. Any
  // shortfall fails and consumes everything. A length with the top bit set is a large unsigned
  // size, not a negative one, so it too runs past the end.
  const FieldCase cases[] = {
      {"empty payload", hex("74 76 63 6E 00 00 00 00"), true, "tvcn", "", ""},
      {"text chunk", chunk("tvcn", hex("00 6B 00 65 00 79")) + "zz", true, "tvcn", hex("00 6B 00 65 00 79"), "zz"},
      {"adat field number", hex("00 00 00 3F 00 00 00 01 07"), true, hex("00 00 00 3F"), hex("07"), ""},
      {"nothing left", "", false, "", "", ""},
      {"1 byte", "o", false, "", "", ""},
      {"4 bytes", "otrk", false, "", "", ""},
      {"7 bytes", hex("6F 74 72 6B 00 00 00"), false, "", "", ""},
      {"payload short", hex("6F 74 72 6B 00 00 00 05 01 02"), false, "", "", ""},
      {"length 2^32-1", hex("6F 74 72 6B FF FF FF FF 01 02 03"), false, "", "", ""},
      {"top bit set is not negative", hex("6F 74 72 6B 80 00 00 00 01"), false, "", "", ""},
  };
  for (const FieldCase& c : cases) {
    ByteSource b(c.input);
    auto got = Field(b);
    EXPECT_EQ(got.has_value(), c.ok) << c.what;
    if (got) {
      EXPECT_EQ(got->name(), c.name) << c.what;
      EXPECT_EQ(got->data, c.data) << c.what;
    } else {
      EXPECT_TRUE(got.error().is(ErrReadFailure)) << c.what;
    }
    EXPECT_EQ(rest(b), c.left) << c.what;
  }
}

TEST(Field, EmptyChunkThenEnd) {
  const std::string bytes = hex("74 76 63 6E 00 00 00 00");
  ByteSource b(bytes);
  auto first = Field(b);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->name(), "tvcn");
  // name() gives the tag as text and tag holds the packed value. A zero-length payload is valid,
  // and a Field on the empty remainder fails.
  EXPECT_EQ(first->tag, Tag("tvcn"));
  EXPECT_TRUE(first->data.empty());
  auto second = Field(b);
  ASSERT_FALSE(second);
  EXPECT_TRUE(second.error().is(ErrReadFailure));
}

TEST(Field, ContainerChildrenReadFromThePayloadAlone) {
  // The second child claims more than its container holds: reading the container's
  // children stops there, and the next top-level chunk is untouched.
  const std::string inner = testing::text("ptrk", "a") + testing::chunkWithLength("tsng", 50, "xx");
  const std::string bytes = chunk("otrk", inner) + testing::text("tvcn", "k");
  ByteSource file(bytes);
  auto otrk = Field(file);
  ASSERT_TRUE(otrk);
  // A second source over the container's payload keeps child reads inside it, so the oversized
  // child fails there and not in the outer source.
  ByteSource payload(otrk->data);
  EXPECT_EQ(Field(payload).value().name(), "ptrk");
  EXPECT_FALSE(Field(payload));
  EXPECT_EQ(Field(file).value().name(), "tvcn");
}

TEST(Tag, PacksAndUpperCases) {
  // Tag packs four characters big-endian. UpperTag changes only a to z in each byte, leaving the
  // punctuation next to the letters and other bytes as they are.
  static_assert(Tag("otrk") == 0x6F74726Bu);
  static_assert(UpperTag(Tag("pFil")) == Tag("PFIL"));
  static_assert(UpperTag(0x00000001u) == 0x00000001u);
  static_assert(UpperTag(Tag("a{z@")) == Tag("A{Z@"));
}

struct MatchCase {
  std::string input;
  std::string s;
  bool want;
  std::string left;
};

TEST(MatchUtf16, Table) {
  const MatchCase cases[] = {
      {hex("00 31 00 2E 00 30 FF"), "1.0", true, hex("FF")},
      {hex("00 31 00 2E 00 31 FF"), "1.0", false, hex("FF")},  // consumed even on mismatch
      {hex("00 31 00"), "1.0", false, ""},                      // short read: mismatch, all consumed
      {"abc", "", true, "abc"},                                 // empty text reads nothing
  };
  for (const MatchCase& c : cases) {
    // MatchUtf16 reads two bytes per character of the widened text and then compares them.
    ByteSource b(c.input);
    EXPECT_EQ(MatchUtf16(b, c.s), c.want) << c.s;
    EXPECT_EQ(rest(b), c.left) << c.s;
  }
}

}  // namespace
}  // namespace quillmix::chunkreader
