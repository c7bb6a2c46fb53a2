#include "go_quote.hpp"

#include <unicode/uchar.h>

#include <cstdint>
#include <cstdio>

#include "platform/utf8.hpp"

namespace quillmix {
namespace {

// Printable means a letter, mark, number, punctuation or symbol, or the ASCII space.
bool isPrintable(char32_t c) {
  if (c == U' ') return true;
  const uint32_t mask = U_GET_GC_MASK(static_cast<UChar32>(c));
  return (mask & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK | U_GC_P_MASK | U_GC_S_MASK)) != 0;
}

void appendHex(std::string& out, const char* format, unsigned value) {
  char buf[16];
  // The widest form, \U plus eight hex digits, fits buf with room for the terminator.
  const int n = std::snprintf(buf, sizeof buf, format, value);
  out.append(buf, static_cast<size_t>(n));
}

}  // namespace

std::string quoteText(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  size_t i = 0;
  while (i < text.size()) {
    const utf8::Decoded d = utf8::decode(text, i);
    if (!d.valid) {
      appendHex(out, "\\x%02x", static_cast<unsigned char>(text[i]));
      i += 1;
      continue;
    }
    const char32_t c = d.codePoint;
    switch (c) {
      case U'"': out.append("\\\""); break;
      case U'\\': out.append("\\\\"); break;
      case U'\a': out.append("\\a"); break;
      case U'\b': out.append("\\b"); break;
      case U'\f': out.append("\\f"); break;
      case U'\n': out.append("\\n"); break;
      case U'\r': out.append("\\r"); break;
      case U'\t': out.append("\\t"); break;
      case U'\v': out.append("\\v"); break;
      default:
        if (isPrintable(c)) {
          out.append(text.substr(i, d.length));
        } else if (c < 0x20 || c == 0x7f) {
          appendHex(out, "\\x%02x", static_cast<unsigned>(c));
        } else if (c < 0x10000) {
          appendHex(out, "\\u%04x", static_cast<unsigned>(c));
        } else {
          appendHex(out, "\\U%08x", static_cast<unsigned>(c));
        }
    }
    i += d.length;
  }
  out.push_back('"');
  return out;
}

}  // namespace quillmix
