// JSON rendering with the service's exact output rules: no whitespace, strings with
// <, >, &, U+2028 and U+2029 escaped and invalid UTF-8 replaced by \ufffd, byte lists
// as standard Base64, points in time as RFC 3339 in local time with trimmed fractions.
// Written here rather than taken from a library because these byte-level rules are
// part of what callers receive. Appends into one caller-owned buffer; commas between
// members and elements are placed automatically. Map keys must be written in byte
// order by the caller (all maps the service renders have fixed keys).
#pragma once

#include <cstdint>
#include <ctime>
#include <span>
#include <string>
#include <string_view>

namespace quillmix {

class JsonWriter {
 public:
  explicit JsonWriter(std::string& out) : out_(out) {}

  void beginObject() { separate(); out_.push_back('{'); needComma_ = false; }
  void endObject() { out_.push_back('}'); needComma_ = true; }
  void beginArray() { separate(); out_.push_back('['); needComma_ = false; }
  void endArray() { out_.push_back(']'); needComma_ = true; }
  // A member name; the next value written is that member's value.
  void key(std::string_view name);

  void null();
  void boolean(bool value);
  void integer(int64_t value);
  void unsignedInteger(uint64_t value);
  void string(std::string_view utf8);
  void base64(std::span<const uint8_t> bytes);
  // A point in time in the process's local time zone. Returns false, writing nothing,
  // when the year falls outside 0..9999 (or the time cannot be expressed).
  [[nodiscard]] bool time(const struct timespec& t);

  std::string& buffer() { return out_; }

 private:
  template <class Integer>
  void number(Integer value);
  void separate() {
    if (needComma_) out_.push_back(',');
  }
  std::string& out_;
  bool needComma_ = false;
};

// Appends `text` as the inside of a JSON string (no quotes), escaped by the rules above.
void appendEscaped(std::string& out, std::string_view text);

// Standard Base64 (RFC 4648, "+" and "/", "=" padding).
void appendBase64(std::string& out, std::span<const uint8_t> bytes);

// RFC 3339 text of a local time, or false when the year is outside 0..9999.
bool appendRfc3339Local(std::string& out, const struct timespec& t);

}  // namespace quillmix
