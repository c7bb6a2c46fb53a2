/*
 * Keeps each well-known error in a function-local static, so every use shares one identity.
 */
#include "chunkreader/errors.hpp"

namespace quillmix::chunkreader {

const Error& readFailure() noexcept {
  static const Error instance("failed to read from buffer");
  return instance;
}

const Error& endOfInput() noexcept {
  static const Error instance("EOF");
  return instance;
}

// Bound through the accessors, so these names refer to the very objects the accessors return.
const Error& ErrReadFailure = readFailure();
const Error& ErrEndOfInput = endOfInput();

}  // namespace quillmix::chunkreader
