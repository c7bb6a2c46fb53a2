// The byte source the chunk primitives read from: a cursor over bytes in memory, or
// over an open file. A regular file is read whole into memory on first demand and
// then walked like a memory source, so the hot path is a pointer compare and a
// pointer bump; other files (pipes, devices) are read in 4096-byte blocks. Either
// way the observable behaviour is that of a 4096-byte buffered reader: the same
// bytes, the end of input reported as ErrEndOfInput, and a read error reported at
// the point where it stopped the input.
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
  // read from this source; for memory sources and regular files, as long as the
  // underlying bytes live.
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

  // Whole input resident in memory from the cursor on (after a first refill for a
  // regular file): the readers may then search it directly. Empty for stream sources.
  // Calling it may read a regular file in.
  std::string_view residentRest();
  // Moves the cursor `n` bytes forward inside residentRest().
  void skipResident(size_t n) { cur_ += n; }

 private:
  enum class Mode : uint8_t { Memory, FileUnread, Stream };

  // Makes at least `n` (≤ kBufferSize for stream sources) bytes available; false at
  // the end of input or after a read error.
  bool refill(size_t n);
  bool slurpWholeFile();
  bool fillStream(size_t n);
  bool readExactSlow(uint64_t n, std::string_view& out);

  const char* cur_ = nullptr;
  const char* end_ = nullptr;
  Mode mode_ = Mode::Memory;
  bool exhausted_ = false;  // the stream met its end or an error; never read again
  platform::File* file_ = nullptr;
  std::unique_ptr<char[]> storage_;  // whole file, or the stream's block buffer
  std::optional<Error> endError_;    // nullopt: the plain end of input
  std::string scratch_;              // a stream read longer than the buffer holds
};

}  // namespace quillmix::chunkreader
