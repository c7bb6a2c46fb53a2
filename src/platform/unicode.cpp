#include "platform/unicode.hpp"

#include <unicode/uchar.h>

namespace quillmix::unicode {

char32_t decodeUtf8(std::string_view s, size_t& i) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b0 = byte(i);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  size_t need;
  char32_t cp;
  // The second byte's allowed range excludes overlong forms, surrogates and
  // values above U+10FFFF in one test.
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    ++i;
    return kReplacement;
  }
  if (s.size() - i <= need) {
    ++i;
    return kReplacement;
  }
  for (size_t k = 1; k <= need; ++k) {
    const unsigned char b = byte(i + k);
    const unsigned char min = k == 1 ? lo : 0x80;
    const unsigned char max = k == 1 ? hi : 0xBF;
    if (b < min || b > max) {
      ++i;
      return kReplacement;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  i += need + 1;
  return cp;
}

void appendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

bool isWhiteSpace(char32_t cp) {
  // In ASCII exactly tab, line feed, vertical tab, form feed, carriage return and space.
  if (cp < 0x80) return cp == U' ' || (cp >= U'\t' && cp <= U'\r');
  return u_isUWhiteSpace(static_cast<UChar32>(cp));
}

std::string toLowerSimple(std::string_view s) {
  std::string out;
  toLowerSimpleInto(out, s);
  return out;
}

void toLowerSimpleInto(std::string& out, std::string_view s) {
  out.clear();
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    // ASCII maps within ASCII: most path characters need no table lookup.
    if (const char c = s[i]; static_cast<unsigned char>(c) < 0x80) {
      out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c);
      ++i;
      continue;
    }
    const char32_t cp = decodeUtf8(s, i);
    appendUtf8(out, static_cast<char32_t>(u_tolower(static_cast<UChar32>(cp))));
  }
}

namespace {

// Length of the white-space character starting at s[i], or 0 when there is none.
size_t spaceAt(std::string_view s, size_t i) {
  if (const auto c = static_cast<unsigned char>(s[i]); c < 0x80) return isWhiteSpace(c) ? 1 : 0;
  size_t next = i;
  const char32_t cp = decodeUtf8(s, next);
  // A replacement produced by an invalid byte is not white space either way.
  return isWhiteSpace(cp) ? next - i : 0;
}

}  // namespace

std::string_view trimSpace(std::string_view s) {
  size_t begin = 0;
  while (begin < s.size()) {
    const size_t n = spaceAt(s, begin);
    if (n == 0) break;
    begin += n;
  }
  // Scan forward rather than decoding backwards: a character's lead byte is never
  // a continuation byte, so the forward reading finds the same final characters.
  size_t end = begin;
  for (size_t i = begin; i < s.size();) {
    const size_t n = spaceAt(s, i);
    if (n > 0) {
      i += n;
      continue;
    }
    decodeUtf8(s, i);
    end = i;
  }
  return s.substr(begin, end - begin);
}

std::vector<std::string_view> splitFields(std::string_view s) {
  std::vector<std::string_view> out;
  size_t i = 0;
  size_t start = std::string_view::npos;
  while (i < s.size()) {
    const size_t n = spaceAt(s, i);
    if (n > 0) {
      if (start != std::string_view::npos) out.push_back(s.substr(start, i - start));
      start = std::string_view::npos;
      i += n;
    } else {
      if (start == std::string_view::npos) start = i;
      size_t next = i;
      decodeUtf8(s, next);
      i = next;
    }
  }
  if (start != std::string_view::npos) out.push_back(s.substr(start));
  return out;
}

}  // namespace quillmix::unicode
