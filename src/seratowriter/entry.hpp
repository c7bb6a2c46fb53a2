// Trees of tagged entries and their encoding into the library files' chunk bytes.
// A chunk is a 4-byte tag, a 4-byte big-endian payload length and the payload.
// The tag's first letter, not the value, decides how the payload is written:
// b flag, o/r container of child chunks, p/t (and the tag "vrsn") UTF-16BE text,
// s 16-bit signed, u 32-bit unsigned, anything else raw bytes. Encoding is pure.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/error.hpp"

namespace quillmix::seratowriter {

struct Entry;

using ByteList = std::vector<uint8_t>;
using EntryList = std::vector<Entry>;

// A dynamically typed entry value. Each alternative is its own type, so a 16-bit
// and a 32-bit integer of the same number are different values.
class Value {
 public:
  using Storage = std::variant<std::monostate, std::string, bool, int16_t, int32_t, int64_t, uint16_t,
                               uint32_t, uint64_t, ByteList, EntryList>;

  // The constructors are defined below Entry: building the variant needs the
  // destructor of EntryList, which needs Entry complete (clang checks this eagerly).
  Value() = default;  // no value at all
  Value(std::string v);
  Value(std::string_view v);
  Value(const char* v);
  Value(bool v);
  Value(int16_t v);
  Value(int32_t v);
  Value(int64_t v);
  Value(uint16_t v);
  Value(uint32_t v);
  Value(uint64_t v);
  Value(ByteList v);
  Value(EntryList v);

  const Storage& storage() const { return v_; }

  // The name that error messages give the value's type ("string", "int16",
  // "[]uint8", "[]Entry", "nil", ...).
  std::string_view typeName() const;

 private:
  Storage v_;
};

struct Entry {
  std::string Field;  // the 4-byte tag
  seratowriter::Value Value;
};

inline Value::Value(std::string v) : v_(std::move(v)) {}
inline Value::Value(std::string_view v) : v_(std::string(v)) {}
inline Value::Value(const char* v) : v_(std::string(v)) {}
inline Value::Value(bool v) : v_(v) {}
inline Value::Value(int16_t v) : v_(v) {}
inline Value::Value(int32_t v) : v_(v) {}
inline Value::Value(int64_t v) : v_(v) {}
inline Value::Value(uint16_t v) : v_(v) {}
inline Value::Value(uint32_t v) : v_(v) {}
inline Value::Value(uint64_t v) : v_(v) {}
inline Value::Value(ByteList v) : v_(std::move(v)) {}
inline Value::Value(EntryList v) : v_(std::move(v)) {}

// The chunks of `entries`, in order, concatenated. On any error no bytes come
// back, only the first failing entry's error, unchanged by the enclosing levels.
Result<std::string> EncodeEntries(const std::vector<Entry>& entries);

// One chunk: header and payload.
Result<std::string> encodeEntry(const Entry& entry);

// The payload kind of a tag: 't' for "vrsn", otherwise the tag's first byte.
char fieldType(std::string_view field);

// The UTF-16 big-endian code units of a value's text form; each byte that does
// not start a valid UTF-8 sequence becomes U+FFFD.
std::string encodeUTF16(const Value& value);

// The value's default text form: texts unchanged, numbers in decimal, flags as
// "true"/"false", byte lists as "[1 2 3]", no value as "<nil>".
std::string textForm(const Value& value);

Result<uint32_t> toUint32(const Value& value);
Result<int16_t> toInt16(const Value& value);

}  // namespace quillmix::seratowriter
