/*
 * Checks and then walks JSON request bodies in two stages that share only the text. scanFirstValue
 * runs a loop with three states (value, key, after value) over unsigned bytes, with a stack of
 * open brackets, and hands strings, numbers and literals to scanners that advance one shared index
 * and return either success or an "unexpected EOF" or "invalid character" error. JsonCursor then
 * moves a single pointer over text the scanner accepted, through afterString, afterValue and
 * decodeString, which check no syntax and only guard against running past the end. Cursor calls
 * must follow the shape of the text, since no method verifies the byte it steps over.
 */
#include "request_json.hpp"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quillmix::requestjson {

namespace {

// Only these four bytes count as JSON white space; a form feed or vertical tab between tokens is a
// syntax error.
bool isSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }
// Accepts both letter cases, which hexValue later folds with a single bit.
bool isHex(unsigned char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Builds texts such as "invalid character 'x' in numeric literal" for byte 'x' with that context.
std::unexpected<Error> syntaxError(unsigned char c, std::string_view context) {
  std::string text = "invalid character ";
  text += quoteByte(c);
  text += ' ';
  text += context;
  return std::unexpected(Error(std::move(text)));
}

// The body ended after the value had begun.
std::unexpected<Error> cutShort() { return std::unexpected(Error("unexpected EOF")); }

// The scanners below start at `i` and leave it just past what they accepted.

// `i` is just past the opening quote.
Status scanString(const unsigned char* b, size_t n, size_t& i) {
  for (;;) {
    while (i < n && b[i] >= 0x20 && b[i] != '"' && b[i] != '\\') ++i;
    if (i == n) return cutShort();
    const unsigned char c = b[i];
    if (c == '"') {
      ++i;
      return {};
    }
    // Only a byte below 0x20 reaches this point, such as a raw line feed inside the quotes.
    if (c != '\\') return syntaxError(c, "in string literal");
    if (++i == n) return cutShort();
    switch (b[i]) {
      case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't':
        ++i;
        break;
      case 'u':
        ++i;
        // Exactly four hex digits must follow; whether they form a valid surrogate pair is left to
        // decodeString.
        for (int k = 0; k < 4; ++k, ++i) {
          if (i == n) return cutShort();
          if (!isHex(b[i])) return syntaxError(b[i], "in \\u hexadecimal character escape");
        }
        break;
      default:
        return syntaxError(b[i], "in string escape code");
    }
  }
}

void skipDigits(const unsigned char* b, size_t n, size_t& i) {
  while (i < n && isDigit(b[i])) ++i;
}

// `i` is at the first character, '-' or a digit. A number may end with the body
// when nothing more is required to complete it.
Status scanNumber(const unsigned char* b, size_t n, size_t& i) {
  // A lone "-" at the end of the body is cut short, while "-a" is a syntax error.
  if (b[i] == '-') {
    if (++i == n) return cutShort();
    if (!isDigit(b[i])) return syntaxError(b[i], "in numeric literal");
  }
  // After a leading '0' no more integer digits are taken, so "012" scans as "0". At top level the
  // call returns offset 1; inside an array the '1' fails as "after array element".
  if (b[i++] != '0') skipDigits(b, n, i);
  // A fraction needs at least one digit: "1." at the end is cut short and "1.x" is an error.
  if (i < n && b[i] == '.') {
    if (++i == n) return cutShort();
    if (!isDigit(b[i])) return syntaxError(b[i], "after decimal point in numeric literal");
    skipDigits(b, n, i);
  }
  if (i < n && (b[i] == 'e' || b[i] == 'E')) {
    if (++i == n) return cutShort();
    // The sign is optional, but a digit must follow it: "1e+" at the end is cut short.
    if (b[i] == '+' || b[i] == '-') {
      if (++i == n) return cutShort();
    }
    if (!isDigit(b[i])) return syntaxError(b[i], "in exponent of numeric literal");
    skipDigits(b, n, i);
  }
  // Reaching the end here is not an error; the body "42" yields offset 2.
  return {};
}

// `i` is at the first letter of `word` ("true", "false" or "null").
Status scanLiteral(const unsigned char* b, size_t n, size_t& i, std::string_view word) {
  // Starts at k = 1 because the caller's switch has already matched the first letter. "nulx"
  // gives: invalid character 'x' in literal null (expecting 'l').
  for (size_t k = 1; k < word.size(); ++k) {
    if (++i == n) return cutShort();
    if (b[i] != static_cast<unsigned char>(word[k])) {
      std::string context = "in literal ";
      context.append(word).append(" (expecting '").append(1, word[k]).append("')");
      return syntaxError(b[i], context);
    }
  }
  // Moves past the last letter. A following byte such as the 'X' in "trueX" is judged by the
  // caller's after-value state, not here.
  ++i;
  return {};
}

// Length of the valid UTF-8 sequence at `p`, or 0 when the byte there does not
// start one (overlong forms, surrogates and values beyond U+10FFFF are invalid).
size_t utf8SequenceLength(const char* p, const char* end) {
  const auto at = [&](size_t k) { return static_cast<unsigned char>(p[k]); };
  const auto avail = static_cast<size_t>(end - p);
  const unsigned char c = at(0);
  if (c < 0x80) return 1;
  unsigned char lo = 0x80, hi = 0xBF;
  size_t len;
  // Below 0xC2 are the continuation bytes and the overlong leads 0xC0 and 0xC1. Narrowing the
  // second byte's range rejects the overlong forms after 0xE0 and 0xF0, the surrogates after 0xED
  // (for example, ED A0 80 fails because A0 > 9F) and the values above U+10FFFF after 0xF4.
  if (c < 0xC2) {
    return 0;
  } else if (c < 0xE0) {
    len = 2;
  } else if (c < 0xF0) {
    len = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c < 0xF5) {
    len = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  // The length is checked before any continuation byte is read, so a sequence truncated at `end`
  // yields 0.
  if (avail < len || at(1) < lo || at(1) > hi) return 0;
  for (size_t k = 2; k < len; ++k) {
    if (at(k) < 0x80 || at(k) > 0xBF) return 0;
  }
  return len;
}

// For example, 0xE9 becomes C3 A9. decodeString passes no surrogate here, because it turns them
// into 0xFFFD first.
void appendUtf8(std::string& out, uint32_t r) {
  if (r < 0x80) {
    out += static_cast<char>(r);
  } else if (r < 0x800) {
    out += static_cast<char>(0xC0 | (r >> 6));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else if (r < 0x10000) {
    out += static_cast<char>(0xE0 | (r >> 12));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (r >> 18));
    out += static_cast<char>(0x80 | ((r >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  }
}

// Expects a hex digit. OR-ing in 0x20 lower-cases a letter, so 'F' maps to 15 like 'f'.
uint32_t hexValue(char c) {
  if (c >= '0' && c <= '9') return static_cast<uint32_t>(c - '0');
  return static_cast<uint32_t>((c | 0x20) - 'a' + 10);
}

uint32_t readHex4(const char* p) {
  // Reads four bytes with no bounds check; callers first make sure four remain. For example,
  // "00e9" gives 0xE9.
  return hexValue(p[0]) << 12 | hexValue(p[1]) << 8 | hexValue(p[2]) << 4 | hexValue(p[3]);
}

// These are the UTF-8 bytes of U+FFFD, the same bytes appendUtf8 writes for 0xFFFD.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The helpers below walk text that scanFirstValue accepted; each takes the
// position where its item starts and returns the position just past it, never
// beyond `end`. They work on local pointers so that the loops stay in registers.

// `p` is at the opening quote.
const char* afterString(const char* p, const char* end) {
  ++p;
  while (p < end) {
    const char c = *p;
    if (c == '"') return p + 1;
    // A backslash takes the byte after it as well, so an escaped quote does not end the string.
    // The length test keeps `p` from stepping past `end`.
    p += c == '\\' && end - p > 1 ? 2 : 1;
  }
  return end;
}

// `p` is at the first character of any value.
const char* afterValue(const char* p, const char* end) {
  if (p == end) return p;
  const char first = *p;
  if (first == '"') return afterString(p, end);
  if (first != '{' && first != '[') {
    // A number or a literal runs to the next delimiter.
    while (p < end && *p != ',' && *p != '}' && *p != ']' && !isSpace(static_cast<unsigned char>(*p))) ++p;
    return p;
  }
  // The count ignores bracket kinds and skips strings, so a bracket inside quotes never counts.
  // For `[{"a":"]"}]x` the scan stops just before the 'x'.
  size_t depth = 0;
  while (p < end) {
    const char c = *p;
    if (c == '"') {
      p = afterString(p, end);
      continue;
    }
    ++p;
    if (c == '{' || c == '[') {
      ++depth;
    } else if ((c == '}' || c == ']') && --depth == 0) {
      break;
    }
  }
  return p;
}

// Decodes the string whose opening quote is at `p` into `out` (replacing it).
const char* decodeString(const char* p, const char* end, std::string& out) {
  out.clear();
  ++p;
  while (p < end) {
    const char* run = p;
    // Copies each run of plain ASCII in one append instead of byte by byte.
    while (p < end) {
      const auto c = static_cast<unsigned char>(*p);
      if (c == '"' || c == '\\' || c >= 0x80) break;
      ++p;
    }
    out.append(run, p);
    if (p == end) break;
    const char c = *p;
    if (c == '"') return p + 1;
    if (c != '\\') {
      // An invalid byte is replaced one at a time; a stray 0xFF becomes U+FFFD, and the scan
      // resumes at the next byte.
      if (const size_t len = utf8SequenceLength(p, end); len != 0) {
        out.append(p, len);
        p += len;
      } else {
        out.append(kReplacement);
        ++p;
      }
      continue;
    }
    // A backslash as the last byte ends the loop, and the function returns `end`.
    if (end - p < 2) break;
    const char e = p[1];
    p += 2;
    switch (e) {
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'u': {
        if (end - p < 4) return end;
        uint32_t r = readHex4(p);
        p += 4;
        if (r >= 0xD800 && r < 0xE000) {
          // Only a high surrogate directly followed by a low one makes a code
          // point; anything else is replaced and the next escape stands alone.
          const bool pair = r < 0xDC00 && end - p >= 6 && p[0] == '\\' && p[1] == 'u';
          const uint32_t low = pair ? readHex4(p + 2) : 0;
          if (pair && low >= 0xDC00 && low < 0xE000) {
            r = 0x10000 + ((r - 0xD800) << 10) + (low - 0xDC00);
            p += 6;
          } else {
            // A high surrogate followed by an escape that is not a low surrogate leaves that
            // escape unread; the next pass decodes it by itself.
            r = 0xFFFD;
          }
        }
        appendUtf8(out, r);
        break;
      }
      default: out += e; break;  // '"', '\\', '/'
    }
  }
  return end;
}

}  // namespace

std::string quoteByte(unsigned char c) {
  static constexpr char hex[] = "0123456789abcdef";
  switch (c) {
    case '\'': return R"('\'')";
    case '"': return R"('"')";
    case '\\': return R"('\\')";
    case '\a': return R"('\a')";
    case '\b': return R"('\b')";
    case '\f': return R"('\f')";
    case '\n': return R"('\n')";
    case '\r': return R"('\r')";
    case '\t': return R"('\t')";
    case '\v': return R"('\v')";
    default: break;
  }
  // For example, 0x01 becomes '\x01', with lower-case hex digits.
  if (c < 0x20 || c == 0x7F) return {'\'', '\\', 'x', hex[c >> 4], hex[c & 0xF], '\''};
  if (c < 0x80) return {'\'', static_cast<char>(c), '\''};
  // C1 controls, the no-break space and the soft hyphen are not printable.
  if (c <= 0xA0 || c == 0xAD) return {'\'', '\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xF], '\''};
  // A byte from 0xA1 to 0xFF is written as the two-byte UTF-8 form of the same code point, so 0xE9
  // becomes C3 A9.
  return {'\'', static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F)), '\''};
}

Result<size_t> scanFirstValue(std::string_view body) {
  const auto* b = reinterpret_cast<const unsigned char*>(body.data());
  const size_t n = body.size();
  size_t i = 0;
  const auto skipSpace = [&] {
    while (i < n && isSpace(b[i])) ++i;
  };
  skipSpace();
  if (i == n) return std::unexpected(Error("EOF"));

  // One entry per open container: '{' or '['.
  std::vector<unsigned char> open;
  // Nesting is kept in `open` rather than on the call stack, so deep input costs heap memory, not
  // recursion.
  enum class Expect { Value, Key, AfterValue } expect = Expect::Value;
  for (;;) {
    switch (expect) {
      case Expect::Value: {
        skipSpace();
        if (i == n) return cutShort();
        const unsigned char c = b[i];
        Status scanned;
        switch (c) {
          case '{':
          case '[':
            // Refuses the container that would open level kMaxDepth + 1.
            if (open.size() >= kMaxDepth) return syntaxError(c, "exceeded max depth");
            open.push_back(c);
            ++i;
            skipSpace();
            if (i == n) return cutShort();
            // An empty container is closed here, so the key state never sees '}' and the value
            // state never sees ']'. This is how "[1,]" and `{"a":1,}` come to be rejected.
            if (b[i] == (c == '{' ? '}' : ']')) {
              ++i;
              open.pop_back();
              expect = Expect::AfterValue;
            } else {
              expect = c == '{' ? Expect::Key : Expect::Value;
            }
            continue;
          case '"':
            // The pre-increment steps over the opening quote, as scanString expects.
            scanned = scanString(b, n, ++i);
            break;
          case '-': case '0': case '1': case '2': case '3': case '4':
          case '5': case '6': case '7': case '8': case '9':
            scanned = scanNumber(b, n, i);
            break;
          case 't':
            scanned = scanLiteral(b, n, i, "true");
            break;
          case 'f':
            scanned = scanLiteral(b, n, i, "false");
            break;
          case 'n':
            scanned = scanLiteral(b, n, i, "null");
            break;
          default:
            return syntaxError(c, "looking for beginning of value");
        }
        if (!scanned) return std::unexpected(scanned.error());
        expect = Expect::AfterValue;
        continue;
      }
      case Expect::Key: {
        // White space is already skipped and i < n.
        if (b[i] != '"') return syntaxError(b[i], "looking for beginning of object key string");
        if (Status s = scanString(b, n, ++i); !s) return std::unexpected(s.error());
        skipSpace();
        if (i == n) return cutShort();
        if (b[i] != ':') return syntaxError(b[i], "after object key");
        ++i;
        expect = Expect::Value;
        continue;
      }
      case Expect::AfterValue: {
        // The first complete value ends here; what follows it is not our business.
        if (open.empty()) return i;
        skipSpace();
        if (i == n) return cutShort();
        const unsigned char c = b[i];
        if (open.back() == '{') {
          if (c == ',') {
            ++i;
            // White space is skipped here because the key state assumes it is already gone; after
            // an array comma the value state skips it itself.
            skipSpace();
            if (i == n) return cutShort();
            expect = Expect::Key;
          } else if (c == '}') {
            ++i;
            open.pop_back();
          } else {
            return syntaxError(c, "after object key:value pair");
          }
        } else {
          if (c == ',') {
            ++i;
            expect = Expect::Value;
          } else if (c == ']') {
            ++i;
            open.pop_back();
          } else {
            return syntaxError(c, "after array element");
          }
        }
        continue;
      }
    }
  }
}

std::string_view kindName(JsonCursor::Kind kind) {
  switch (kind) {
    case JsonCursor::Kind::Object: return "object";
    case JsonCursor::Kind::Array: return "array";
    case JsonCursor::Kind::String: return "string";
    case JsonCursor::Kind::Number: return "number";
    case JsonCursor::Kind::True:
    case JsonCursor::Kind::False: return "bool";
    case JsonCursor::Kind::Null: return "null";
  }
  // Reached only for a value outside the listed enumerators.
  return "value";
}

JsonCursor::JsonCursor(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

void JsonCursor::skipWhitespace() {
  while (p_ < end_ && isSpace(static_cast<unsigned char>(*p_))) ++p_;
}

JsonCursor::Kind JsonCursor::peek() {
  skipWhitespace();
  // At the end of the text, peek reports Null. Any byte not listed reports Number, so peek does
  // not validate what it sees.
  if (p_ == end_) return Kind::Null;
  switch (*p_) {
    case '{': return Kind::Object;
    case '[': return Kind::Array;
    case '"': return Kind::String;
    case 't': return Kind::True;
    case 'f': return Kind::False;
    case 'n': return Kind::Null;
    default: return Kind::Number;
  }
}

void JsonCursor::skipValue() {
  skipWhitespace();
  p_ = afterValue(p_, end_);
}

void JsonCursor::readString(std::string& out) {
  skipWhitespace();
  p_ = decodeString(p_, end_, out);
}

std::string_view JsonCursor::readNumber() {
  skipWhitespace();
  const char* start = p_;
  while (p_ < end_) {
    const char c = *p_;
    // Takes the longest run of number characters, relying on the earlier syntax check for their
    // order.
    if (!isDigit(static_cast<unsigned char>(c)) && c != '-' && c != '+' && c != '.' && c != 'e' && c != 'E') break;
    ++p_;
  }
  return {start, static_cast<size_t>(p_ - start)};
}

void JsonCursor::enterObject() {
  skipWhitespace();
  ++p_;
}

bool JsonCursor::nextKey(std::string& key) {
  skipWhitespace();
  if (p_ == end_) return false;
  if (*p_ == '}') {
    ++p_;
    return false;
  }
  // Every key except the first is preceded by a comma, which is stepped over here.
  if (*p_ == ',') ++p_;
  readString(key);
  skipWhitespace();
  // Assumes the colon follows the key after optional white space.
  ++p_;  // ':'
  return true;
}

void JsonCursor::enterArray() {
  skipWhitespace();
  ++p_;
}

// Uses a local pointer, so the cursor stays where it was. Only commas at depth 1 count:
// "[1,[2,3],4]" yields 3, and "[]" yields 1.
size_t JsonCursor::countElements() {
  skipWhitespace();
  const char* p = p_;
  size_t depth = 0;
  size_t commas = 0;
  while (p < end_) {
    const char c = *p;
    if (c == '"') {
      p = afterString(p, end_);
      continue;
    }
    ++p;
    if (c == '[' || c == '{') {
      ++depth;
    } else if (c == ']' || c == '}') {
      if (--depth == 0) break;
    } else if (c == ',' && depth == 1) {
      ++commas;
    }
  }
  return commas + 1;
}

bool JsonCursor::nextElement() {
  skipWhitespace();
  if (p_ == end_) return false;
  if (*p_ == ']') {
    ++p_;
    return false;
  }
  if (*p_ == ',') ++p_;
  return true;
}

}  // namespace quillmix::requestjson
