/*
 * Builds Error values that share one immutable Data record per error. wrap keeps a copy of the
 * inner error as the cause, fromErrno records the errno, and `is` walks the chain of causes.
 */
#include "platform/error.hpp"

#include <cctype>
#include <cstring>

namespace quillmix {

Error::Error(std::string text) : data_(std::make_shared<Data>(Data{std::move(text), 0, nullptr})) {}

Error Error::wrap(std::string_view prefix, const Error& inner) {
  std::string text(prefix);
  text += inner.text();
  // The inner error's text is copied into the new text, and the inner error itself is kept so that
  // `is` and cause() can still reach it.
  return Error(std::make_shared<Data>(Data{std::move(text), 0, std::make_shared<const Error>(inner)}));
}

Error Error::fromErrno(std::string_view op, std::string_view path, int errnum) {
  char buf[256];
  // Uses the form of strerror_r that returns a pointer to the description, which need not be
  // `buf`.
  const char* desc = strerror_r(errnum, buf, sizeof buf);
  std::string text;
  text.reserve(op.size() + path.size() + 40);
  text.append(op).append(" ").append(path).append(": ");
  const size_t start = text.size();
  text.append(desc);
  // Only the first character of the description is lowercased, and only when the description is
  // non-empty.
  if (start < text.size()) text[start] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[start])));
  return Error(std::make_shared<Data>(Data{std::move(text), errnum, nullptr}));
}

bool Error::is(const Error& target) const {
  for (const Error* e = this; e != nullptr; e = e->cause()) {
    // Errors are matched by their shared Data pointer. A copy of an error matches the original,
    // but two errors that merely have the same text do not.
    if (e->data_ == target.data_) return true;
  }
  return false;
}

}  // namespace quillmix
