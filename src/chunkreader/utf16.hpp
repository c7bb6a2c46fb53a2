// UTF-16 big-endian, the text encoding inside library files, to and from the UTF-8
// used everywhere else. Decoding accepts any bytes: damage becomes U+FFFD rather
// than an error, because a record must still come out of a damaged chunk.
#pragma once

#include <string>
#include <string_view>

namespace quillmix::chunkreader {

// Appends the UTF-8 form of the UTF-16BE bytes `b` to `out`. An odd last byte
// becomes U+FFFD; an unpaired surrogate becomes U+FFFD and the unit after it is
// decoded on its own; U+0000 is kept. Grows `out` once, by the exact output size.
void AppendUtf16BytesAsUtf8(std::string& out, std::string_view b);

// The UTF-8 text of the UTF-16BE bytes `b` (rules as above).
std::string Utf16BytesToString(std::string_view b);

// Each byte c of `s` widened to the two bytes 0x00, c: the UTF-16BE form of ASCII
// text. Multi-byte UTF-8 is not decoded (the version texts compared this way are ASCII).
std::string MakeUtf16(std::string_view s);

}  // namespace quillmix::chunkreader
