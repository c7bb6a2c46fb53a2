/*
 * Decodes flag payloads and builds the errors Hydrate returns, quoting payload bytes so any
 * message stays one printable line.
 */
#include "chunkreader/hydrate.hpp"

#include <cstdio>

namespace quillmix::chunkreader {

// A one-byte payload is matched by its byte alone, so the letters and the raw bytes 0x01 and 0x00
// both count.
std::optional<bool> ParseFlag(std::string_view data) noexcept {
  if (data.size() == 1) {
    switch (data[0]) {
      case '1': case 't': case 'T': case '\x01': return true;
      case '0': case 'f': case 'F': case '\x00': return false;
      default: return std::nullopt;
    }
  }
  // Longer payloads match only these three casings: "tRUE" or "yes" give nullopt.
  if (data == "TRUE" || data == "True" || data == "true") return true;
  if (data == "FALSE" || data == "False" || data == "false") return false;
  return std::nullopt;
}

namespace {

// The payload in double quotes, with quotes, backslashes and non-printable bytes
// escaped, so the message stays one readable line whatever the bytes are.
std::string quoted(std::string_view data) {
  std::string out = "\"";
  for (char ch : data) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\a': out += "\\a"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\v': out += "\\v"; break;
      default:
        if (c >= 0x20 && c < 0x7F) {
          out += ch;
        } else {
          // Five bytes fit the backslash, the x, two hex digits and the terminator; 0x7F, for
          // instance, becomes \x7f.
          char buf[5];
          std::snprintf(buf, sizeof buf, "\\x%02x", c);
          out += buf;
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace

Error FlagSyntaxError(std::string_view data) {
  // The payload "yes" yields the inner text parsing "yes": invalid syntax, wrapped under the bool
  // prefix.
  return Error::wrap("error parsing bool: ", Error("strconv.ParseBool: parsing " + quoted(data) + ": invalid syntax"));
}

const Error& InvalidMemberError() noexcept {
  static const Error instance("invalid reflect value");
  return instance;
}

Error UnsupportedKindError(Kind kind) { return Error("unsupported kind: " + std::string(KindName(kind))); }

}  // namespace quillmix::chunkreader
