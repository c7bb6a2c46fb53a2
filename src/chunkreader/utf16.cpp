/*
 * Decodes UTF-16BE bytes into UTF-8 with two passes over the same code-point walk. The first pass
 * sums encoded lengths so the string is resized once, and the second writes into that space. Input
 * that is all ASCII skips both passes and keeps each low byte. MakeUtf16 goes the other way for
 * single-byte text.
 */
#include "chunkreader/utf16.hpp"

#include <cstdint>

namespace quillmix::chunkreader {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Walks the code points of UTF-16BE bytes and hands each to `emit`.
template <class Emit>
inline void forEachCodePoint(std::string_view b, Emit&& emit) {
  const auto* p = reinterpret_cast<const unsigned char*>(b.data());
  const size_t units = b.size() / 2;
  size_t i = 0;
  while (i < units) {
    // Units are big-endian: bytes D8 3D form 0xD83D.
    const char32_t u = (char32_t{p[2 * i]} << 8) | p[2 * i + 1];
    ++i;
    if (u < 0xD800 || u > 0xDFFF) {
      emit(u);
      continue;
    }
    // A high surrogate pairs only with a following low surrogate, e.g. D83D DE00 gives 0x10000 +
    // (0x3D << 10) + 0x200 = 0x1F600; otherwise U+FFFD is emitted and i already points at the next
    // unit, which is then decoded on its own.
    if (u <= 0xDBFF && i < units) {
      const char32_t low = (char32_t{p[2 * i]} << 8) | p[2 * i + 1];
      if (low >= 0xDC00 && low <= 0xDFFF) {
        ++i;
        emit(0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
        continue;
      }
    }
    emit(kReplacement);
  }
  // The odd trailing byte belongs to no unit and yields one U+FFFD after the rest.
  if (b.size() % 2 != 0) emit(kReplacement);
}

inline size_t utf8Length(char32_t c) { return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4; }

inline char* putUtf8(char* o, char32_t c) {
  if (c < 0x80) {
    *o++ = static_cast<char>(c);
  } else if (c < 0x800) {
    *o++ = static_cast<char>(0xC0 | (c >> 6));
    *o++ = static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    *o++ = static_cast<char>(0xE0 | (c >> 12));
    *o++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *o++ = static_cast<char>(0x80 | (c & 0x3F));
  } else {
    *o++ = static_cast<char>(0xF0 | (c >> 18));
    *o++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    *o++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *o++ = static_cast<char>(0x80 | (c & 0x3F));
  }
  return o;
}

// True when every unit is ASCII (high byte 0, low byte < 0x80): the common case in
// library files, decoded by dropping the high bytes.
inline bool allAscii(std::string_view b) {
  if (b.size() % 2 != 0) return false;
  const auto* p = reinterpret_cast<const unsigned char*>(b.data());
  unsigned char acc = 0;
  // OR-ing each high byte with the top bit of its low byte leaves acc zero only when every unit is
  // below 0x80.
  for (size_t i = 0; i < b.size(); i += 2) acc |= static_cast<unsigned char>(p[i] | (p[i + 1] & 0x80));
  return acc == 0;
}

}  // namespace

void AppendUtf16BytesAsUtf8(std::string& out, std::string_view b) {
  const size_t start = out.size();
  if (allAscii(b)) {
    const size_t units = b.size() / 2;
    out.resize(start + units);
    char* o = out.data() + start;
    for (size_t i = 0; i < units; ++i) o[i] = b[2 * i + 1];
    return;
  }
  size_t extra = 0;
  // This pass and the writing pass below use the same walk, so the size summed here is exactly
  // what putUtf8 fills.
  forEachCodePoint(b, [&](char32_t c) { extra += utf8Length(c); });
  out.resize(start + extra);
  char* o = out.data() + start;
  forEachCodePoint(b, [&](char32_t c) { o = putUtf8(o, c); });
}

std::string Utf16BytesToString(std::string_view b) {
  std::string out;
  AppendUtf16BytesAsUtf8(out, b);
  return out;
}

std::string MakeUtf16(std::string_view s) {
  std::string out(2 * s.size(), '\0');
  for (size_t i = 0; i < s.size(); ++i) out[2 * i + 1] = s[i];
  return out;
}

}  // namespace quillmix::chunkreader
