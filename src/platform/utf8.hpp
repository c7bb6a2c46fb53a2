// Strict UTF-8 decoding of one character: overlong forms, surrogates and values past
// U+10FFFF are invalid, so callers can replace exactly one bad byte at a time.
#pragma once

#include <cstdint>
#include <string_view>

namespace quillmix::utf8 {

struct Decoded {
  char32_t codePoint = 0;
  uint8_t length = 1;  // bytes consumed when valid
  bool valid = false;
};

inline Decoded decode(std::string_view s, size_t i) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b0 = byte(i);
  if (b0 < 0x80) return {b0, 1, true};
  const size_t left = s.size() - i;
  const auto cont = [&](size_t k) { return k < left && (byte(i + k) & 0xC0) == 0x80; };
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    if (!cont(1)) return {};
    return {static_cast<char32_t>(((b0 & 0x1F) << 6) | (byte(i + 1) & 0x3F)), 2, true};
  }
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    if (!cont(1) || !cont(2)) return {};
    const unsigned char b1 = byte(i + 1);
    if (b0 == 0xE0 && b1 < 0xA0) return {};  // overlong
    if (b0 == 0xED && b1 >= 0xA0) return {};  // surrogate
    return {static_cast<char32_t>(((b0 & 0x0F) << 12) | ((b1 & 0x3F) << 6) | (byte(i + 2) & 0x3F)), 3, true};
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    if (!cont(1) || !cont(2) || !cont(3)) return {};
    const unsigned char b1 = byte(i + 1);
    if (b0 == 0xF0 && b1 < 0x90) return {};  // overlong
    if (b0 == 0xF4 && b1 >= 0x90) return {};  // past U+10FFFF
    return {static_cast<char32_t>(((b0 & 0x07) << 18) | ((b1 & 0x3F) << 12) | ((byte(i + 2) & 0x3F) << 6) |
                                  (byte(i + 3) & 0x3F)),
            4, true};
  }
  return {};
}

}  // namespace quillmix::utf8
