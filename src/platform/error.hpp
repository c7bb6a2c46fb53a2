// Errors as values. An Error is one line of text, shared cheaply by copy; it may
// wrap an inner error (the text then already contains the inner text) so callers
// can still find the cause. Identity matters: a well-known error such as the
// chunk reader's read failure is recognised by `is`, never by comparing text.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace quillmix {

class Error {
 public:
  explicit Error(std::string text);

  // An error whose text is `prefix` followed by the text of `inner`, keeping `inner`
  // retrievable as the cause.
  static Error wrap(std::string_view prefix, const Error& inner);

  // The operating system's failure for one operation on one path, worded
  // "op path: description" with the description in lower case ("no such file or directory").
  static Error fromErrno(std::string_view op, std::string_view path, int errnum);

  const std::string& text() const { return data_->text; }
  // The errno behind an error made by fromErrno (0 for any other error).
  int errnum() const { return data_->errnum; }
  // The wrapped inner error, or nullptr.
  const Error* cause() const { return data_->cause.get(); }

  // True when this error, or an error it wraps, is the very same error as `target`.
  bool is(const Error& target) const;

 private:
  struct Data {
    std::string text;
    int errnum = 0;
    std::shared_ptr<const Error> cause;
  };
  explicit Error(std::shared_ptr<const Data> data) : data_(std::move(data)) {}
  std::shared_ptr<const Data> data_;
};

template <class T>
using Result = std::expected<T, Error>;

// Result of an operation that yields nothing but may fail.
using Status = std::expected<void, Error>;

}  // namespace quillmix
