/*
 * Thin wrappers that turn ByteSource reads into Result values: failed reads in FileByte, FileLen
 * and CString become readFailure(), FieldPeek forwards the source's result, and MatchUtf16
 * compares a run against ASCII text.
 */
#include "chunkreader/primitives.hpp"

namespace quillmix::chunkreader {

Result<uint8_t> FileByte(ByteSource& b) {
  Result<uint8_t> byte = b.readByte();
  if (!byte) return std::unexpected(readFailure());
  return *byte;
}

Result<std::string_view> FileLen(ByteSource& b, int64_t n) {
  // Lengths come from file data; returning early keeps the cast below from turning a negative
  // count into a huge read.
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

bool MatchUtf16(ByteSource& b, std::string_view s) {
  if (s.empty()) return true;
  std::string_view got;
  if (!b.readExact(2 * uint64_t{s.size()}, got)) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    // Each unit must be 0x00 then the text byte, so "ab" needs 00 61 00 62.
    if (got[2 * i] != '\0' || got[2 * i + 1] != s[i]) return false;
  }
  return true;
}

}  // namespace quillmix::chunkreader
