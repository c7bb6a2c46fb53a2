#include "chunkreader/primitives.hpp"

#include "chunkreader/numbers.hpp"

namespace quillmix::chunkreader {

Result<uint8_t> FileByte(ByteSource& b) {
  Result<uint8_t> byte = b.readByte();
  if (!byte) return std::unexpected(readFailure());
  return *byte;
}

Result<std::string_view> FileLen(ByteSource& b, int64_t n) {
  if (n <= 0) return std::string_view();
  std::string_view out;
  if (!b.readExact(static_cast<uint64_t>(n), out)) return std::unexpected(readFailure());
  return out;
}

Result<std::string_view> CString(ByteSource& b) {
  std::string_view out;
  if (!b.readUntilNul(out)) return std::unexpected(readFailure());
  return out;
}

Result<std::string_view> FieldPeek(ByteSource& r, int64_t n) { return r.peek(n); }

Result<FieldView> Field(ByteSource& b) {
  // Tag and length are read as one 8-byte run: a failure inside either consumes what
  // was left, exactly as two 4-byte reads would.
  std::string_view header;
  if (!b.readExact(8, header)) return std::unexpected(readFailure());
  FieldView f;
  f.tag = Be32(header.data());
  // The length is the unsigned 32-bit value (what the float accumulation gives for
  // every 4-byte string, without its cost).
  const uint32_t length = Be32(header.data() + 4);
  if (!b.readExact(length, f.data)) return std::unexpected(readFailure());
  return f;
}

bool MatchUtf16(ByteSource& b, std::string_view s) {
  if (s.empty()) return true;
  std::string_view got;
  if (!b.readExact(2 * uint64_t{s.size()}, got)) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    if (got[2 * i] != '\0' || got[2 * i + 1] != s[i]) return false;
  }
  return true;
}

}  // namespace quillmix::chunkreader
