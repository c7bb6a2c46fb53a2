/*
 * Tests Hydrate, which decodes a chunk payload into one member of a record located by FindMember.
 * Sample lists each member with its name in a constexpr members table. An unknown name yields an
 * empty handle, and hydrating that handle fails with InvalidMemberError. Decoding depends on the
 * member's type: bools take one byte or a listed word, integers and doubles take big-endian
 * numbers, strings take UTF-16 text, byte vectors take four reversed bytes, other vectors are
 * ignored, and the remaining kinds are refused by kind name. The tests also check that a failed
 * decode leaves the member unchanged.
 */
#include "chunkreader/hydrate.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "testing/chunk_builder.hpp"

namespace quillmix::chunkreader {
namespace {

using testing::hex;

// A nested struct member, present only so that the struct kind can be shown to be refused.
struct Inner {
  int x = 0;
};

// A record with one member of every kind Hydrate decodes, and some it refuses.
struct Sample {
  // The defaults differ from what the test payloads decode to, so each test can tell whether
  // Hydrate wrote the member.
  bool FLAG = false;
  int64_t INTG = 7;
  double FLOT = 0.5;
  std::string TEXT = "old";
  // An optional byte vector: hydrating it must also engage the optional.
  std::optional<std::vector<uint8_t>> BLST;
  std::vector<uint8_t> BVEC;
  // Holds 9 so the test can show that a non-byte vector is accepted but left untouched.
  std::vector<int> ILST{9};
  // These four hold 3 so the refused-kind test can check that none of them was written.
  uint32_t UI32 = 3;
  int32_t IN32 = 3;
  uint8_t UIN8 = 3;
  float FL32 = 3.0f;
  Inner STRC;
  // An eight-letter name, found by its full name but not by the prefix LONG.
  int64_t LONGNAME = 0;

  using Member = chunkreader::Member<Sample, bool, int64_t, double, std::string, std::optional<std::vector<uint8_t>>,
                                     std::vector<uint8_t>, std::vector<int>, uint32_t, int32_t, uint8_t, float, Inner>;
  // One entry per member. The Member variant's type list must cover each member's type, and
  // KindsOfMembers indexes this array, so the order matters.
  static constexpr std::array<Member, 13> members{{
      {"FLAG", &Sample::FLAG}, {"INTG", &Sample::INTG}, {"FLOT", &Sample::FLOT}, {"TEXT", &Sample::TEXT},
      {"BLST", &Sample::BLST}, {"BVEC", &Sample::BVEC}, {"ILST", &Sample::ILST}, {"UI32", &Sample::UI32},
      {"IN32", &Sample::IN32}, {"UIN8", &Sample::UIN8}, {"FL32", &Sample::FL32}, {"STRC", &Sample::STRC},
      {"LONGNAME", &Sample::LONGNAME},
  }};
};

// Looks up by name, then decodes. An unknown name passes an empty handle through, so Hydrate
// reports the miss.
Status hydrate(Sample& s, std::string_view name, std::string_view data) { return Hydrate(FindMember(s, name), data); }

struct FlagCase {
  std::string payload;
  std::optional<bool> want;  // nullopt: the bool error
};

TEST(Hydrate, Flags) {
  // Word forms are accepted only in all-lower, all-upper or capitalised spelling. A second byte, a
  // trailing space, an empty payload or a byte other than 0 or 1 fails.
  const FlagCase cases[] = {
      {hex("01"), true},   {hex("00"), false},  {"1", true},      {"t", true},      {"T", true},
      {"0", false},        {"f", false},        {"F", false},     {"TRUE", true},   {"True", true},
      {"true", true},      {"FALSE", false},    {"False", false}, {"false", false}, {"yes", std::nullopt},
      {hex("02"), std::nullopt}, {hex("00 01"), std::nullopt},    {"", std::nullopt},
      {"tRUE", std::nullopt},    {"true ", std::nullopt},
  };
  for (const FlagCase& c : cases) {
    // Each payload is tried with the member starting both false and true. This proves an accepted
    // value is really written and a rejected one leaves the member alone.
    for (bool initial : {false, true}) {
      Sample s;
      s.FLAG = initial;
      Status st = hydrate(s, "FLAG", c.payload);
      if (c.want) {
        EXPECT_TRUE(st) << c.payload;
        EXPECT_EQ(s.FLAG, *c.want) << c.payload;
      } else {
        ASSERT_FALSE(st) << c.payload;
        EXPECT_TRUE(st.error().text().starts_with("error parsing bool: ")) << st.error().text();
        EXPECT_TRUE(st.error().text().ends_with("invalid syntax")) << st.error().text();
        EXPECT_EQ(s.FLAG, initial) << "member unchanged";
      }
    }
  }
}

TEST(Hydrate, FlagErrorQuotesThePayload) {
  Sample s;
  // The message quotes the payload and writes a non-printable byte as a \x escape.
  EXPECT_EQ(hydrate(s, "FLAG", "yes").error().text(),
            "error parsing bool: strconv.ParseBool: parsing \"yes\": invalid syntax");
  EXPECT_EQ(hydrate(s, "FLAG", hex("02")).error().text(),
            "error parsing bool: strconv.ParseBool: parsing \"\\x02\": invalid syntax");
}

TEST(Hydrate, Integers) {
  // Short payloads are read as big-endian unsigned, so four 0xFF bytes give 4294967295. Eight 0xFF
  // bytes fill the int64 and give -1, and an empty payload gives 0.
  const std::pair<std::string, int64_t> cases[] = {
      {hex("00 00 00 2A"), 42}, {hex("FF FF FF FF"), 4294967295LL}, {"", 0}, {hex("01 00"), 256},
      {hex("FF FF FF FF FF FF FF FF"), -1},
  };
  for (const auto& [payload, want] : cases) {
    Sample s;
    EXPECT_TRUE(hydrate(s, "INTG", payload));
    EXPECT_EQ(s.INTG, want);
  }
}

TEST(Hydrate, Floats) {
  Sample s;
  // The same big-endian reading applies, so 00 00 01 00 gives 256. An empty payload sets 0 instead
  // of leaving 0.5.
  EXPECT_TRUE(hydrate(s, "FLOT", hex("00 00 01 00")));
  EXPECT_EQ(s.FLOT, 256.0);
  EXPECT_TRUE(hydrate(s, "FLOT", ""));
  EXPECT_EQ(s.FLOT, 0.0);
}

TEST(Hydrate, ByteLists) {
  // The last four bytes are taken in reverse order, and shorter payloads are padded with zeros at
  // the end. For example, 01 02 gives 02 01 00 00, and nine bytes keep only their final four.
  const std::pair<std::string, std::vector<uint8_t>> cases[] = {
      {hex("00 FF 80 40"), {0x40, 0x80, 0xFF, 0x00}},
      {hex("01 02"), {0x02, 0x01, 0x00, 0x00}},
      {"", {0, 0, 0, 0}},
      {hex("11 22 33 44 55"), {0x55, 0x44, 0x33, 0x22}},
      {hex("AA BB CC DD EE FF 11 22 33"), {0x33, 0x22, 0x11, 0xFF}},
  };
  for (const auto& [payload, want] : cases) {
    Sample s;
    EXPECT_TRUE(hydrate(s, "BLST", payload));
    ASSERT_TRUE(s.BLST.has_value());
    EXPECT_EQ(*s.BLST, want);
    EXPECT_TRUE(hydrate(s, "BVEC", payload));
    EXPECT_EQ(s.BVEC, want);
  }
}

TEST(Hydrate, Texts) {
  // UTF-16 big-endian text becomes UTF-8. A dangling odd byte becomes U+FFFD, and a trailing 00 00
  // unit is kept as a NUL character.
  const std::pair<std::string, std::string> cases[] = {
      {hex("00 48 00 69"), "Hi"},
      {hex("00 48 00"), "H\xEF\xBF\xBD"},
      {"", ""},
      {hex("00 61 00 00"), std::string("a\0", 2)},  // the terminator stays
  };
  for (const auto& [payload, want] : cases) {
    Sample s;
    EXPECT_TRUE(hydrate(s, "TEXT", payload));
    EXPECT_EQ(s.TEXT, want);  // replaces, never appends to, the old text
  }
}

TEST(Hydrate, NonByteListIsAcceptedAndLeftAlone) {
  Sample s;
  EXPECT_TRUE(hydrate(s, "ILST", hex("01 02 03 04")));
  EXPECT_EQ(s.ILST, std::vector<int>{9});
}

TEST(Hydrate, RefusedKinds) {
  // The error names the refused kind, and none of the four members preset to 3 changes.
  const std::pair<const char*, const char*> cases[] = {
      {"UI32", "unsupported kind: uint32"}, {"IN32", "unsupported kind: int32"},
      {"UIN8", "unsupported kind: uint8"},  {"FL32", "unsupported kind: float32"},
      {"STRC", "unsupported kind: struct"},
  };
  for (const auto& [name, text] : cases) {
    Sample s;
    Status st = hydrate(s, name, hex("00 00 00 01"));
    ASSERT_FALSE(st) << name;
    EXPECT_EQ(st.error().text(), text);
    EXPECT_EQ(s.UI32, 3u);
    EXPECT_EQ(s.IN32, 3);
    EXPECT_EQ(s.UIN8, 3);
    EXPECT_EQ(s.FL32, 3.0f);
  }
}

TEST(Hydrate, EmptyHandle) {
  Sample s;
  // Wrong case, an empty name and the four-letter prefix of LONGNAME all miss. Hydrating the empty
  // handle fails with the shared invalid-member error and writes nothing.
  for (const char* name : {"NONE", "flag", "", "LONG"}) {
    auto handle = FindMember(s, name);
    EXPECT_TRUE(handle.empty()) << name;
    Status st = Hydrate(handle, hex("01"));
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().text(), "invalid reflect value");
    EXPECT_TRUE(st.error().is(InvalidMemberError()));
  }
  EXPECT_FALSE(s.FLAG);
}

// FindMemberByTag compares against the packed bytes of the name, so case matters, and tag 0
// matches nothing.
TEST(MemberLookup, ExactNameAndPackedTag) {
  Sample s;
  EXPECT_EQ(FindMember(s, "TEXT").member->name, "TEXT");
  EXPECT_EQ(FindMember(s, "LONGNAME").member->name, "LONGNAME");
  EXPECT_TRUE(FindMember(s, "Text").empty());
  EXPECT_EQ(FindMemberByTag(s, PackName("INTG")).member->name, "INTG");
  EXPECT_TRUE(FindMemberByTag(s, PackName("intg")).empty());
  EXPECT_TRUE(FindMemberByTag(s, 0).empty());
}

TEST(MemberLookup, KindsOfMembers) {
  // Kinds are computed at compile time from each member pointer's type; the indexes follow the
  // order of the members table.
  static_assert(Sample::members[0].kind() == Kind::Bool);
  static_assert(Sample::members[1].kind() == Kind::Int64);
  static_assert(Sample::members[2].kind() == Kind::Float64);
  static_assert(Sample::members[3].kind() == Kind::String);
  static_assert(Sample::members[4].kind() == Kind::Slice);
  static_assert(Sample::members[7].kind() == Kind::Uint32);
  static_assert(KindName(Kind::Uint32) == "uint32");
  SUCCEED();
}

TEST(Hydrate, LaterValueOverwrites) {
  Sample s;
  // The second TEXT chunk replaces the first value, so a then bc gives bc.
  EXPECT_TRUE(hydrate(s, "TEXT", hex("00 61")));
  EXPECT_TRUE(hydrate(s, "TEXT", hex("00 62 00 63")));
  EXPECT_EQ(s.TEXT, "bc");
}

}  // namespace
}  // namespace quillmix::chunkreader
