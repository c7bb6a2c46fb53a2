#include "chunkreader/numbers.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "testing/chunk_builder.hpp"

namespace quillmix::chunkreader {
namespace {

using testing::hex;

struct IntCase {
  std::string bytes;
  int64_t want;
};

TEST(HexBin2Int, Table) {
  const std::string eightZeros = hex("00 00 00 00 00 00 00 00");
  const IntCase cases[] = {
      {"", 0},
      {hex("2A"), 42},
      {hex("01 00"), 256},
      {hex("00 00 00 2A"), 42},
      {hex("FF FF FF FF"), 4294967295LL},
      {hex("FF FF FF FF FF FF FF"), 72057594037927935LL},
      {hex("FF FF FF FF FF FF FF FF"), -1},
      {hex("7F FF FF FF FF FF FF FF"), std::numeric_limits<int64_t>::max()},
      {hex("80 00 00 00 00 00 00 00"), std::numeric_limits<int64_t>::min()},
      {hex("01") + eightZeros, std::numeric_limits<int64_t>::min()},
      {hex("02") + eightZeros, 0},
      {hex("03") + eightZeros, std::numeric_limits<int64_t>::min()},
      {hex("01 01") + eightZeros, 0},  // two odd bytes flip the top bit twice
      {hex("01 00 00 00 00 00 00 00 05"), std::numeric_limits<int64_t>::min() + 5},
      {hex("00 00 00 00 00 00 00 00 00 00 00 07"), 7},
  };
  for (const IntCase& c : cases) {
    EXPECT_EQ(HexBin2Int(c.bytes), c.want) << "bytes of length " << c.bytes.size();
  }
}

TEST(HexBin2Int, LongStringsUseLastEightBytesWithFlippedTopBit) {
  std::string raw(200, '\x01');  // 192 odd bytes before the last eight: top bit flipped an even number of times
  EXPECT_EQ(HexBin2Int(raw), 0x0101010101010101LL);
  raw[0] = '\x02';  // now 191 odd bytes: flipped once more
  EXPECT_EQ(HexBin2Int(raw), static_cast<int64_t>(0x8101010101010101ULL));
}

TEST(HexBin2Float, Table) {
  EXPECT_EQ(HexBin2Float(""), 0.0);
  EXPECT_EQ(HexBin2Float(hex("00 00 01 00")), 256.0);
  EXPECT_EQ(HexBin2Float(hex("FF FF FF FF")), 4294967295.0);
  EXPECT_EQ(HexBin2Float(hex("FF FF FF FF FF FF")), 281474976710655.0);
  // Seven 0xFF bytes: rounded up to 2^56, one more than the exact 2^56 − 1.
  EXPECT_EQ(HexBin2Float(hex("FF FF FF FF FF FF FF")), std::ldexp(1.0, 56));
}

TEST(HexBin2Float, HugeStrings) {
  std::string raw(129, '\x01');
  EXPECT_TRUE(std::isinf(HexBin2Float(raw)));
  raw[0] = '\0';  // 128 places before the last: ∞ × 0 is not a number
  EXPECT_TRUE(std::isnan(HexBin2Float(raw)));
  std::string big(128, '\0');
  big[0] = '\x01';  // 2^(8·127): still finite
  EXPECT_EQ(HexBin2Float(big), std::ldexp(1.0, 8 * 127));
}

TEST(HexBin2Float, EqualsUnsignedValueForEveryFourByteSample) {
  for (uint64_t v : {0ULL, 1ULL, 255ULL, 256ULL, 65535ULL, 0x7FFFFFFFULL, 0x80000000ULL, 0xDEADBEEFULL, 0xFFFFFFFFULL}) {
    EXPECT_EQ(HexBin2Float(testing::be32(static_cast<uint32_t>(v))), static_cast<double>(v));
  }
}

}  // namespace
}  // namespace quillmix::chunkreader
