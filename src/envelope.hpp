// The response envelope every endpoint answers with: {"data":...,"message":...,"status":...}
// with HTTP status 200, rendered completely in memory and sent as one body. A data
// value that cannot be rendered (a time outside years 0..9999) turns the whole answer
// into a plain 500.
#pragma once

#include <functional>
#include <string_view>

#include "http_message.hpp"
#include "json_writer.hpp"

namespace quillmix {

// Writes the envelope's data value; returns false when it cannot be rendered.
using DataWriter = std::function<bool(JsonWriter&)>;

inline constexpr std::string_view kStatusSuccess = "success";
inline constexpr std::string_view kStatusError = "error";

// `data` absent renders null. `sizeHint` is the expected size of the rendered body,
// so a large answer is rendered into one buffer reserved up front.
Response sendResponse(std::string_view status, const DataWriter& data, std::string_view message,
                      size_t sizeHint = 0);

// Shorthands for the two envelope shapes.
Response successResponse(const DataWriter& data, size_t sizeHint = 0);
Response errorResponse(std::string_view message);

}  // namespace quillmix
