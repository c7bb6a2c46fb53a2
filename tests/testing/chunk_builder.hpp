// Test-only builders for library file bytes, so fixtures read as what they are:
//
//   using namespace quillmix::testing;
//   std::string crate = kCrateVersion + chunk("otrk", text("ptrk", "Music/a.mp3"));
//
// Every function returns raw bytes in a std::string. Nothing here validates: a test
// may build any damaged chunk it needs (see chunkWithLength).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace quillmix::testing {

// Bytes from hex text, spaces ignored: hex("00 41") is the two bytes 0x00 0x41.
inline std::string hex(std::string_view text) {
  std::string out;
  int high = -1;
  for (char c : text) {
    int v;
    if (c >= '0' && c <= '9') v = c - '0';
    else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
    else continue;
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<char>(high * 16 + v));
      high = -1;
    }
  }
  return out;
}

// A 32-bit unsigned number, big-endian.
inline std::string be32(uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

// UTF-16 big-endian bytes of UTF-16 code units (u"..." literals carry any character).
inline std::string utf16(std::u16string_view units) {
  std::string out;
  for (char16_t u : units) {
    out.push_back(static_cast<char>(u >> 8));
    out.push_back(static_cast<char>(u & 0xFF));
  }
  return out;
}

// UTF-16 big-endian bytes of ASCII text.
inline std::string utf16(std::string_view ascii) {
  std::string out;
  for (char c : ascii) {
    out.push_back('\0');
    out.push_back(c);
  }
  return out;
}

// A chunk with a 4-byte tag, the payload's true length and the payload.
inline std::string chunk(std::string_view tag, std::string_view payload) {
  return std::string(tag) + be32(static_cast<uint32_t>(payload.size())) + std::string(payload);
}

// A chunk whose length field says `length` whatever the payload holds: for cut-off
// and overlong chunks.
inline std::string chunkWithLength(std::string_view tag, uint32_t length, std::string_view payload) {
  return std::string(tag) + be32(length) + std::string(payload);
}

// A container: the children's bytes concatenated as the payload.
inline std::string chunk(std::string_view tag, std::initializer_list<std::string> children) {
  std::string payload;
  for (const std::string& c : children) payload += c;
  return chunk(tag, payload);
}

// A text chunk (ASCII text, UTF-16 big-endian payload).
inline std::string text(std::string_view tag, std::string_view ascii) { return chunk(tag, utf16(ascii)); }
// A flag chunk: one byte 0x00 or 0x01.
inline std::string flag(std::string_view tag, bool v) { return chunk(tag, std::string(1, v ? '\x01' : '\x00')); }
// A 32-bit unsigned chunk.
inline std::string u32(std::string_view tag, uint32_t v) { return chunk(tag, be32(v)); }

// An adat field: the tag is the field number, big-endian.
inline std::string adatField(uint32_t number, std::string_view payload) { return chunk(be32(number), payload); }
// An adat text field: UTF-16 big-endian text plus the terminating 00 00 unit.
inline std::string adatText(uint32_t number, std::string_view ascii) {
  return adatField(number, utf16(ascii) + std::string(2, '\0'));
}

// Bytes as spaced upper-case hex ("76 72 73 6E"), for readable failure messages.
inline std::string toHex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (const unsigned char c : bytes) {
    if (!out.empty()) out.push_back(' ');
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 15]);
  }
  return out;
}

// The version chunks that open each file kind.
inline const std::string kCrateVersion = text("vrsn", "1.0/Serato ScratchLive Crate");
inline const std::string kDatabaseVersion = text("vrsn", "2.0/Serato Scratch LIVE Database");
inline const std::string kReviewVersion = text("vrsn", "1.0/Serato Scratch LIVE Review");

}  // namespace quillmix::testing
