// Unicode text services over UTF-8 strings: decoding code points (each byte that
// does not start a valid sequence reads as U+FFFD, one byte at a time), simple
// lower-case mapping and White_Space trimming/splitting. Case and white-space data
// come from ICU so every Unicode version's characters are covered, not just ASCII.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quillmix::unicode {

inline constexpr char32_t kReplacement = 0xFFFD;

// Decodes the code point starting at s[i] and advances i past it. An invalid or
// truncated sequence, an overlong form, a surrogate or a value above U+10FFFF
// yields U+FFFD and advances by exactly one byte. Requires i < s.size().
char32_t decodeUtf8(std::string_view s, size_t& i);

// Appends the UTF-8 form of `cp` (which must be a valid scalar value).
void appendUtf8(std::string& out, char32_t cp);

// True for characters with the Unicode White_Space property.
bool isWhiteSpace(char32_t cp);

// Every character replaced by its simple (one-to-one) lower-case mapping; bytes
// that are not valid UTF-8 come out as U+FFFD.
std::string toLowerSimple(std::string_view s);
// The same into `out` (replacing its content, keeping its capacity).
void toLowerSimpleInto(std::string& out, std::string_view s);

// `s` without leading and trailing white space. Bytes that are not valid UTF-8
// are not white space and are kept as they are.
std::string_view trimSpace(std::string_view s);

// The non-empty pieces of `s` between runs of white space, in order.
std::vector<std::string_view> splitFields(std::string_view s);

}  // namespace quillmix::unicode
