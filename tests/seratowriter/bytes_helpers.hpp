// Small byte builders for expected chunk bytes, written independently of the
// encoder so a test compares against bytes the encoder did not produce.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace quillmix::testbytes {

// Turns hex digits into bytes, two digits per byte. Any character that is not a hex digit is
// skipped, so "00 4 3" gives the same bytes as "0043". A lone final digit is dropped.
inline std::string hex(std::string_view h) {
  std::string out;
  int nibble = -1;
  for (char c : h) {
    int v;
    if (c >= '0' && c <= '9') v = c - '0';
    else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
    else continue;
    // `nibble` is -1 while no high digit is pending, and otherwise holds that high digit until its
    // partner arrives.
    if (nibble < 0) {
      nibble = v;
    } else {
      out.push_back(static_cast<char>(nibble * 16 + v));
      nibble = -1;
    }
  }
  return out;
}

// Big-endian order: 0x12345678 gives the bytes 12 34 56 78.
inline std::string be32(uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

// UTF-16BE of an ASCII text.
inline std::string ascii16(std::string_view s) {
  std::string out;
  for (char c : s) {
    // A zero high byte is correct only for ASCII input; other characters would need a real UTF-16
    // encoding.
    out.push_back('\0');
    out.push_back(c);
  }
  return out;
}

// A chunk is a four-character tag, a big-endian 32-bit payload length, then the payload. The tag's
// length is not checked.
inline std::string chunk(std::string_view tag, std::string_view payload) {
  return std::string(tag) + be32(static_cast<uint32_t>(payload.size())) + std::string(payload);
}

inline std::string textChunk(std::string_view tag, std::string_view asciiText) {
  return chunk(tag, ascii16(asciiText));
}

inline std::string concat(std::initializer_list<std::string> parts) {
  std::string out;
  for (const auto& p : parts) out += p;
  return out;
}

// Uppercase hex pairs separated by spaces, so a failed comparison prints bytes that can be read
// and diffed.
inline std::string toHex(std::string_view bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    if (!out.empty()) out.push_back(' ');
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

}  // namespace quillmix::testbytes
