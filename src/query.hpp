// Form decoding of a URL query string, as browsers and HTTP clients encode it:
// "&" separates pairs, the first "=" separates key and value, "+" is a space and %XX
// a byte. A pair holding ";" or a malformed escape is dropped.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quillmix {

// The decoded value of the first pair whose decoded key equals `key` exactly.
std::optional<std::string> queryValue(std::string_view rawQuery, std::string_view key);

// Decodes "+" and %XX escapes; nullopt when an escape is malformed.
std::optional<std::string> unescapeQueryComponent(std::string_view text);

// Decodes %XX escapes of a URL path ("+" stays "+"); nullopt when an escape is malformed.
std::optional<std::string> unescapePath(std::string_view text);

}  // namespace quillmix
