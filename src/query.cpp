/*
 * Decodes form-encoded query strings. queryValue splits the raw query on "&", passes over empty
 * pairs and pairs holding ";", splits each remaining pair at its first "=", decodes both halves,
 * and returns the first value whose decoded key matches. unescapeQueryComponent and unescapePath
 * share one decoder that differs only in how "+" is treated.
 */
#include "query.hpp"

namespace quillmix {
namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes %XX escapes, and "+" as a space when `plusIsSpace`.
std::optional<std::string> unescape(std::string_view text, bool plusIsSpace) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+' && plusIsSpace) {
      out.push_back(' ');
    } else if (c == '%') {
      // An escape needs two characters after "%": "a%4" fails, "a%41" decodes to "aA".
      if (i + 2 >= text.size()) return std::nullopt;
      const int hi = hexValue(text[i + 1]);
      const int lo = hexValue(text[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      // For example, "%4A" gives 4*16+10 = 74.
      out.push_back(static_cast<char>(hi * 16 + lo));
      // Skips both hex digits; the loop's own ++i then moves past the second.
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace

std::optional<std::string> unescapeQueryComponent(std::string_view text) { return unescape(text, true); }

std::optional<std::string> unescapePath(std::string_view text) { return unescape(text, false); }

std::optional<std::string> queryValue(std::string_view rawQuery, std::string_view key) {
  while (!rawQuery.empty()) {
    std::string_view pair = rawQuery;
    if (const size_t amp = rawQuery.find('&'); amp != std::string_view::npos) {
      pair = rawQuery.substr(0, amp);
      rawQuery.remove_prefix(amp + 1);
    } else {
      rawQuery = {};
    }
    // Such a pair is dropped even when its key would match.
    if (pair.find(';') != std::string_view::npos) continue;
    if (pair.empty()) continue;
    std::string_view rawKey = pair;
    // A pair without "=" has an empty value, so for "a&b=1" the key "a" yields an empty string,
    // not nullopt.
    std::string_view rawValue;
    if (const size_t eq = pair.find('='); eq != std::string_view::npos) {
      rawKey = pair.substr(0, eq);
      rawValue = pair.substr(eq + 1);
    }
    const auto k = unescapeQueryComponent(rawKey);
    // A malformed escape drops only this pair; the search goes on with the next one.
    if (!k) continue;
    const auto v = unescapeQueryComponent(rawValue);
    if (!v) continue;
    if (*k == key) return v;
  }
  return std::nullopt;
}

}  // namespace quillmix
