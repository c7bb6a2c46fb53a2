#include "chunkreader/numbers.hpp"

#include <cmath>
#include <limits>

namespace quillmix::chunkreader {

namespace {

// 2^(8·d) as a double: exact up to d = 127, +∞ beyond (as pow would give).
double powerOf256(size_t d) noexcept {
  if (d >= 128) return std::numeric_limits<double>::infinity();
  return std::ldexp(1.0, static_cast<int>(8 * d));
}

}  // namespace

int64_t HexBin2Int(std::string_view raw) noexcept {
  const size_t n = raw.size();
  uint64_t val = 0;
  for (size_t i = 0; i < n; ++i) {
    const size_t d = n - 1 - i;
    // A power that does not fit in int64 truncates to −2^63 (bit pattern 1<<63).
    const uint64_t p = d < 8 ? (uint64_t{1} << (8 * d)) : (uint64_t{1} << 63);
    val += uint64_t{static_cast<unsigned char>(raw[i])} * p;
  }
  return static_cast<int64_t>(val);
}

double HexBin2Float(std::string_view raw) noexcept {
  const size_t n = raw.size();
  volatile double guard = 0.0;  // keeps each step rounded on its own (no fused multiply-add)
  double val = 0.0;
  for (size_t i = 0; i < n; ++i) {
    const size_t d = n - 1 - i;
    guard = powerOf256(d) * static_cast<double>(static_cast<unsigned char>(raw[i]));
    val = guard + val;
  }
  return val;
}

}  // namespace quillmix::chunkreader
