// The chunk reader's well-known errors. Callers recognise them by identity
// (`err.is(ErrReadFailure)`), never by comparing texts.
#pragma once

#include "platform/error.hpp"

namespace quillmix::chunkreader {

// Every failed read of the primitives: end of input, a chunk cut short and an I/O
// error alike. Text "failed to read from buffer".
// Defined with dynamic initialisation: do not touch it from another static
// initialiser; use readFailure() there instead.
extern const Error& ErrReadFailure;

// A byte source's own end-of-input error, text "EOF". FieldPeek passes it on, so
// a caller can tell the end of the input from an I/O error.
extern const Error& ErrEndOfInput;

// The same two values, safe to use at any time (function-local statics).
const Error& readFailure() noexcept;
const Error& endOfInput() noexcept;

}  // namespace quillmix::chunkreader
