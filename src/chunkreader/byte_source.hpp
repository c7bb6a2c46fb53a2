// The byte source the chunk primitives read from: a cursor over bytes in memory, or
// over an open file read in large blocks into one reused window. The hot path is a
// pointer compare and a pointer bump; whole chunks are handed out as views into the
// window, which grows only when one chunk is longer than it and then only with the
// bytes actually read (never from a length field). The observable behaviour is that
// of a 4096-byte buffered reader read byte by byte: the same bytes, peeks of up to
// 4096 bytes, the end of input reported as ErrEndOfInput, and a read error reported
// at the point where it stopped the input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "chunkreader/errors.hpp"
#include "platform/error.hpp"
#include "platform/files.hpp"

namespace quillmix::chunkreader {

class ByteSource {
 public:
  // The look-ahead limit: peeks of 1 to kBufferSize bytes are served.
  static constexpr size_t kBufferSize = 4096;

  // Over bytes the caller keeps alive (a chunk payload); their end is the end of input.
  explicit ByteSource(std::string_view bytes) noexcept;
  // Same, but reading past the end fails with `endError`: an input that an I/O error
  // cut off at that point. Mostly for tests.
  ByteSource(std::string_view bytes, Error endError);
  // Over a file the caller keeps open for the source's life. Nothing is read yet.
  explicit ByteSource(platform::File& file);

  // The window a file source starts with: big enough that reads are few, small
  // enough to stay in cache and to cost little for a short file.
  static constexpr size_t kFileWindow = 128 * 1024;

  ByteSource(ByteSource&&) noexcept = default;
  ByteSource& operator=(ByteSource&&) noexcept = default;
  ByteSource(const ByteSource&) = delete;
  ByteSource& operator=(const ByteSource&) = delete;

  // One byte, or the source's error (ErrEndOfInput or the read error) at the end.
  Result<uint8_t> readByte() {
    if (cur_ == end_ && !refill(1)) return std::unexpected(endError());
    return static_cast<uint8_t>(*cur_++);
  }

  // The next `n` bytes without consuming them. n = 0 gives an empty view; n < 0 and
  // n > kBufferSize are refused; fewer than n bytes left gives the source's error.
  // The view is valid until the next read from this source.
  Result<std::string_view> peek(int64_t n);

  // Consumes exactly `n` bytes and views them in `out`. When fewer remain, consumes
  // everything up to the end and returns false. The view is valid until the next
  // read from this source; for memory sources, as long as the underlying bytes live.
  bool readExact(uint64_t n, std::string_view& out) {
    if (static_cast<uint64_t>(end_ - cur_) >= n) {
      out = std::string_view(cur_, static_cast<size_t>(n));
      cur_ += n;
      return true;
    }
    return readExactSlow(n, out);
  }

  // Consumes the bytes up to and including the next 0x00 and views those before it.
  // Without a 0x00 before the end, consumes everything and returns false.
  bool readUntilNul(std::string_view& out);

  // The error that reading past the end of the input gives.
  const Error& endError() const { return endError_ ? *endError_ : endOfInput(); }

  // The bytes already in memory from the cursor on (reading more first when none
  // are): callers may search them directly instead of peeking byte by byte. Empty
  // only at the end of the input.
  std::string_view buffered();
  // Moves the cursor `n` bytes forward inside buffered().
  void skipBuffered(size_t n) { cur_ += n; }

 private:
  // Makes at least `n` bytes available; false at the end of input or after a read
  // error, with everything that could be read in the window.
  bool refill(uint64_t n);
  bool readExactSlow(uint64_t n, std::string_view& out);

  const char* cur_ = nullptr;
  const char* end_ = nullptr;
  platform::File* file_ = nullptr;  // null for a memory source
  bool exhausted_ = false;          // the file met its end or an error; never read again
  std::unique_ptr<char[]> window_;  // a file source's buffer
  size_t capacity_ = 0;
  std::optional<Error> endError_;  // nullopt: the plain end of input
};

}  // namespace quillmix::chunkreader
