/*
 * Renders JSON text into one caller-owned string: strings are escaped by a per-byte class table,
 * byte lists become Base64, and times become RFC 3339 local time. Each JsonWriter value method
 * first calls separate(), which writes a comma when needComma_ is set, then writes the value and
 * sets needComma_ again. key() and the begin calls clear needComma_, so the first value after a
 * colon or an opening bracket gets no comma. time() is the only writer that can fail, and it
 * removes everything it wrote before returning false.
 */
#include "json_writer.hpp"

#include <array>
#include <charconv>

#include "platform/clock.hpp"
#include "platform/utf8.hpp"

namespace quillmix {
namespace {

// 0: copy as is; 1: needs an escape; 2: start of a multi-byte sequence to check.
constexpr std::array<uint8_t, 256> kClass = [] {
  std::array<uint8_t, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = 1;
  t['"'] = t['\\'] = t['<'] = t['>'] = t['&'] = 1;
  for (int c = 0x80; c < 0x100; ++c) t[c] = 2;
  return t;
}();

constexpr char kHex[] = "0123456789abcdef";

void appendEscape(std::string& out, unsigned char c) {
  switch (c) {
    case '"': out.append("\\\""); return;
    case '\\': out.append("\\\\"); return;
    case '\b': out.append("\\b"); return;
    case '\f': out.append("\\f"); return;
    case '\n': out.append("\\n"); return;
    case '\r': out.append("\\r"); return;
    case '\t': out.append("\\t"); return;
    default: {
      const char esc[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
      out.append(esc, 6);
    }
  }
}

// Writes exactly `width` digits, filling from the right and padding with zeros, so 7 with width 2
// gives "07". Digits beyond `width` are dropped, and buf limits `width` to 8.
void appendDigits(std::string& out, int value, int width) {
  char buf[8];
  for (int i = width - 1; i >= 0; --i) {
    buf[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  out.append(buf, static_cast<size_t>(width));
}

}  // namespace

void appendEscaped(std::string& out, std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  size_t start = 0;  // first byte not yet copied
  size_t i = 0;
  // Bytes that need no change are not copied one at a time. The span from `start` to `i` is
  // appended in one call when an escape or the end of the text is reached.
  while (i < n) {
    const uint8_t cls = kClass[p[i]];
    if (cls == 0) {
      ++i;
      continue;
    }
    if (cls == 1) {
      out.append(text.data() + start, i - start);
      appendEscape(out, p[i]);
      start = ++i;
      continue;
    }
    const utf8::Decoded d = utf8::decode(text, i);
    if (!d.valid) {
      out.append(text.data() + start, i - start);
      out.append("\\ufffd");
      start = ++i;
    } else if (d.codePoint == 0x2028 || d.codePoint == 0x2029) {
      out.append(text.data() + start, i - start);
      out.append(d.codePoint == 0x2028 ? "\\u2028" : "\\u2029");
      i += d.length;
      start = i;
    } else {
      i += d.length;
    }
  }
  // Copies the clean run that is left after the last escape, or the whole text if nothing needed
  // escaping.
  out.append(text.data() + start, n - start);
}

// Each full group of 3 bytes is packed into 24 bits and split into four 6-bit alphabet indexes, so
// "Man" becomes "TWFu". A single leftover byte gives two characters and "==". Two leftover bytes
// give three characters and "=". Empty input writes nothing.
void appendBase64(std::string& out, std::span<const uint8_t> bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const uint32_t v = (uint32_t{bytes[i]} << 16) | (uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    const char quad[4] = {kAlphabet[v >> 18], kAlphabet[(v >> 12) & 63], kAlphabet[(v >> 6) & 63], kAlphabet[v & 63]};
    out.append(quad, 4);
  }
  const size_t rest = bytes.size() - i;
  if (rest == 1) {
    const uint32_t v = uint32_t{bytes[i]} << 16;
    const char quad[4] = {kAlphabet[v >> 18], kAlphabet[(v >> 12) & 63], '=', '='};
    out.append(quad, 4);
  } else if (rest == 2) {
    const uint32_t v = (uint32_t{bytes[i]} << 16) | (uint32_t{bytes[i + 1]} << 8);
    const char quad[4] = {kAlphabet[v >> 18], kAlphabet[(v >> 12) & 63], kAlphabet[(v >> 6) & 63], '='};
    out.append(quad, 4);
  }
}

// Returns false before appending anything when the conversion fails or the year is outside
// 0..9999, which keeps the year at four digits.
bool appendRfc3339Local(std::string& out, const struct timespec& t) {
  const std::optional<platform::LocalTime> broken = platform::toLocalTime(t.tv_sec);
  if (!broken) return false;
  const std::tm& local = broken->fields;
  const long long year = static_cast<long long>(local.tm_year) + 1900;
  if (year < 0 || year > 9999) return false;
  appendDigits(out, static_cast<int>(year), 4);
  out.push_back('-');
  appendDigits(out, local.tm_mon + 1, 2);
  out.push_back('-');
  appendDigits(out, local.tm_mday, 2);
  out.push_back('T');
  appendDigits(out, local.tm_hour, 2);
  out.push_back(':');
  appendDigits(out, local.tm_min, 2);
  out.push_back(':');
  appendDigits(out, local.tm_sec, 2);
  // The nanoseconds are written as nine zero-padded digits and then trailing zeros are trimmed, so
  // 120000000 becomes ".12". A zero fraction is omitted entirely.
  if (t.tv_nsec > 0) {
    char frac[10];
    long ns = t.tv_nsec;
    for (int i = 8; i >= 0; --i) {
      frac[i] = static_cast<char>('0' + ns % 10);
      ns /= 10;
    }
    int len = 9;
    while (len > 0 && frac[len - 1] == '0') --len;
    out.push_back('.');
    out.append(frac, static_cast<size_t>(len));
  }
  // Offsets keep hours and minutes only; a zero offset is "Z".
  const long offsetMinutes = broken->utcOffsetSeconds / 60;
  if (offsetMinutes == 0) {
    out.push_back('Z');
  } else {
    // The sign and the magnitude are written separately. An offset of -19800 seconds gives -330
    // minutes, which is written as "-05:30".
    const long m = offsetMinutes < 0 ? -offsetMinutes : offsetMinutes;
    out.push_back(offsetMinutes < 0 ? '-' : '+');
    appendDigits(out, static_cast<int>(m / 60), 2);
    out.push_back(':');
    appendDigits(out, static_cast<int>(m % 60), 2);
  }
  return true;
}

// needComma_ stays false after the colon, so the value that follows is written without a comma,
// and that value sets needComma_ again.
void JsonWriter::key(std::string_view name) {
  separate();
  out_.push_back('"');
  appendEscaped(out_, name);
  out_.append("\":");
  needComma_ = false;
}

void JsonWriter::null() {
  separate();
  out_.append("null");
  needComma_ = true;
}

void JsonWriter::boolean(bool value) {
  separate();
  out_.append(value ? "true" : "false");
  needComma_ = true;
}

template <class Integer>
void JsonWriter::number(Integer value) {
  separate();
  // 24 characters hold any 64-bit integer: at most 20 digits plus a sign. r.ptr marks the end of
  // the written digits.
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, value);
  out_.append(buf, r.ptr);
  needComma_ = true;
}

void JsonWriter::integer(int64_t value) { number(value); }
void JsonWriter::unsignedInteger(uint64_t value) { number(value); }

void JsonWriter::string(std::string_view utf8) {
  separate();
  out_.push_back('"');
  appendEscaped(out_, utf8);
  out_.push_back('"');
  needComma_ = true;
}

void JsonWriter::base64(std::span<const uint8_t> bytes) {
  separate();
  out_.push_back('"');
  appendBase64(out_, bytes);
  out_.push_back('"');
  needComma_ = true;
}

bool JsonWriter::time(const struct timespec& t) {
  // The mark is taken before separate(), so a failure removes any comma as well as the opening
  // quote, and needComma_ keeps its earlier value.
  const size_t mark = out_.size();
  separate();
  out_.push_back('"');
  if (!appendRfc3339Local(out_, t)) {
    out_.resize(mark);
    return false;
  }
  out_.push_back('"');
  needComma_ = true;
  return true;
}

}  // namespace quillmix
