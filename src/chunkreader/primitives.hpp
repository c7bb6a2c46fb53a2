// The reading primitives that walk tagged chunks: fixed-length reads, reads up to a
// NUL, look-ahead, one whole chunk as a field, and matching a known UTF-16 text.
// They keep no state; all position lives in the ByteSource. Every read failure is
// reported as ErrReadFailure, and the bytes read up to it stay consumed, so the
// readers can treat the end of a file, a cut-off chunk and an I/O error alike as the
// end of the chunks.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "chunkreader/byte_source.hpp"
#include "chunkreader/errors.hpp"
#include "chunkreader/numbers.hpp"
#include "platform/error.hpp"

namespace quillmix::chunkreader {

// Packs a four-letter tag into the big-endian number its bytes form, so tags
// compare as one integer: Tag("otrk").
consteval uint32_t Tag(const char (&s)[5]) {
  return (uint32_t{static_cast<unsigned char>(s[0])} << 24) | (uint32_t{static_cast<unsigned char>(s[1])} << 16) |
         (uint32_t{static_cast<unsigned char>(s[2])} << 8) | uint32_t{static_cast<unsigned char>(s[3])};
}

// The tag with its letters a–z made A–Z; other bytes stay.
constexpr uint32_t UpperTag(uint32_t tag) {
  uint32_t out = 0;
  for (int shift = 24; shift >= 0; shift -= 8) {
    uint32_t c = (tag >> shift) & 0xFF;
    if (c >= 'a' && c <= 'z') c -= 'a' - 'A';
    out |= c << shift;
  }
  return out;
}

// One chunk as read: its four tag bytes and its payload. `data` views the source's
// memory (see ByteSource::readExact for how long it stays valid).
struct FieldView {
  uint32_t tag = 0;  // the four tag bytes as a big-endian number
  std::string_view data;

  // The four tag bytes as text ("otrk", or an adat field number's bytes).
  std::string name() const { return std::string{char(tag >> 24), char(tag >> 16), char(tag >> 8), char(tag)}; }
};

// One byte, or ErrReadFailure.
Result<uint8_t> FileByte(ByteSource& b);

// Exactly `n` bytes (none for n ≤ 0, reading nothing), or ErrReadFailure after
// consuming what was left.
Result<std::string_view> FileLen(ByteSource& b, int64_t n);

// The bytes before the next 0x00, which is consumed too; or ErrReadFailure.
Result<std::string_view> CString(ByteSource& b);

// The next `n` bytes, not consumed; or the source's own error unchanged
// (ErrEndOfInput when fewer than n remain).
Result<std::string_view> FieldPeek(ByteSource& r, int64_t n);

// One whole chunk: tag, 32-bit big-endian length, payload. On any failure
// ErrReadFailure, with everything read up to the failure consumed.
// Inline: it runs once per chunk on the readers' hot path.
inline Result<FieldView> Field(ByteSource& b) {
  // Tag and length are read as one 8-byte run: a failure inside either consumes what
  // was left, exactly as two 4-byte reads would.
  std::string_view header;
  if (!b.readExact(8, header)) [[unlikely]] return std::unexpected(readFailure());
  FieldView f;
  f.tag = Be32(header.data());
  // The length is the unsigned 32-bit value (what the float accumulation gives for
  // every 4-byte string, without its cost).
  if (!b.readExact(Be32(header.data() + 4), f.data)) [[unlikely]] return std::unexpected(readFailure());
  return f;
}

// Whether the next 2·|s| bytes equal MakeUtf16(s); they are consumed either way. A
// short read is a mismatch; an empty `s` matches without reading.
bool MatchUtf16(ByteSource& b, std::string_view s);

}  // namespace quillmix::chunkreader
