// JSON reading for request bodies, in two passes over the body held whole.
//
// scanFirstValue checks the syntax of the first JSON value and finds where it
// ends, without building anything; bytes after that value are never looked at.
// JsonCursor then walks that value, trusting its syntax, and hands out keys,
// strings, numbers and literals to a decoder that knows the expected shape.
// Neither pass recurses: nesting is held in an explicit stack by the scanner
// (and refused beyond kMaxDepth), and the cursor skips unwanted values with a
// depth counter.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/error.hpp"

namespace quillmix::requestjson {

// Deepest nesting of arrays and objects a body may use.
inline constexpr size_t kMaxDepth = 10000;

// The offset just past the first JSON value of `body` (leading white space is
// skipped). Errors: "EOF" when the body holds only white space, "unexpected EOF"
// when it ends inside the value, "invalid character 'c' <context>" at the first
// byte that breaks the syntax.
Result<size_t> scanFirstValue(std::string_view body);

// The byte `c` as it appears in a syntax error: a character literal in single
// quotes, with the escapes of a quoted string (a byte of 0x80 or more stands for
// the code point of the same number).
std::string quoteByte(unsigned char c);

// A forward reader over text that scanFirstValue accepted. REQUIRES: every call
// matches the shape of the text (enterObject at an object, readString at a
// string, ...); the cursor does not re-check the syntax.
class JsonCursor {
 public:
  enum class Kind { Object, Array, String, Number, True, False, Null };

  explicit JsonCursor(std::string_view text);

  // The kind of the value that starts next, after white space.
  Kind peek();
  // Passes over the next value whatever its kind or size.
  void skipValue();

  // Replaces `out` with the next value, a string, unescaped. A \u escape pair that
  // forms a surrogate pair becomes its code point; a lone surrogate escape and
  // each byte that is not part of valid UTF-8 become U+FFFD.
  void readString(std::string& out);
  // The text of the next value, a number, as written.
  std::string_view readNumber();

  // Objects: enterObject consumes "{"; each nextKey then reads the next key into
  // `key` (unescaped as readString does) and the ":" after it, leaving the cursor
  // at the member's value, or consumes the closing "}" and returns false.
  void enterObject();
  bool nextKey(std::string& key);

  // Arrays: enterArray consumes "["; each nextElement leaves the cursor at the
  // next element, or consumes the closing "]" and returns false.
  void enterArray();
  bool nextElement();
  // The number of elements of the array that starts next (1 for an empty
  // array), without moving the cursor; lets a list of large records be
  // allocated once.
  size_t countElements();

 private:
  void skipWhitespace();

  const char* p_;
  const char* end_;
};

// The kind as error texts name it: "object", "array", "string", "number", "bool", "null".
std::string_view kindName(JsonCursor::Kind kind);

}  // namespace quillmix::requestjson
