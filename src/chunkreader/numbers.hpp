// Big-endian byte strings to numbers, as the library files store them. The rules are
// defined for any length (not just 1, 2, 4 or 8 bytes) because payload lengths come
// from the file and must never make decoding fail.
#pragma once

#include <cstdint>
#include <string_view>

namespace quillmix::chunkreader {

// Sum of byte × trunc64(2^(8·d)), d the byte's distance from the last byte, with
// wrapping arithmetic; 2^(8·d) that does not fit (d ≥ 8) counts as −2^63. So 1–7 bytes
// give the unsigned value, 8 bytes the two's-complement pattern, longer strings the
// last 8 bytes with the top bit flipped once per odd byte before them.
int64_t HexBin2Int(std::string_view raw) noexcept;

// Sum of 2^(8·d) × byte in 64-bit floating point, each product and sum rounded on its
// own; exact up to 6 bytes, +∞ or NaN from 129 bytes on.
double HexBin2Float(std::string_view raw) noexcept;

// The four bytes of `raw` as an unsigned big-endian number (raw.size() ≥ 4).
inline uint32_t Be32(const char* raw) noexcept {
  const auto* b = reinterpret_cast<const unsigned char*>(raw);
  return (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | uint32_t{b[3]};
}

}  // namespace quillmix::chunkreader
