/*
 * Builds the responses handlers return: sendResponse renders the JSON envelope into the body
 * through JsonWriter, and the text, success and error helpers set its status, content type and
 * headers.
 */
#include "envelope.hpp"

#include "platform/memory.hpp"

namespace quillmix {

Response textResponse(int status, std::string body) {
  Response r;
  r.status = status;
  r.headers = {{"Content-Type", "text/plain; charset=utf-8"}, {"X-Content-Type-Options", "nosniff"}};
  r.body = std::move(body);
  return r;
}

Response sendResponse(std::string_view status, const DataWriter& data, std::string_view message,
                      size_t sizeHint) {
  Response r;
  // The 64 extra bytes leave room for the envelope's keys, quotes and status word around data and
  // message.
  if (sizeHint > 0) platform::reserveLarge(r.body, sizeHint + message.size() + 64);
  JsonWriter w(r.body);
  // Members in key order: data, message, status.
  w.beginObject();
  w.key("data");
  if (!data) {
    w.null();
  } else if (!data(w)) {
    // A failed data writer discards the partly written body and answers with a plain 500 instead.
    return textResponse(500, "Internal Server Error\n");
  }
  w.key("message");
  w.string(message);
  w.key("status");
  w.string(status);
  w.endObject();
  r.headers = {{"Content-Type", "application/json"}};
  return r;
}

Response successResponse(const DataWriter& data, size_t sizeHint) {
  return sendResponse(kStatusSuccess, data, "", sizeHint);
}

Response errorResponse(std::string_view message) { return sendResponse(kStatusError, nullptr, message); }

}  // namespace quillmix
