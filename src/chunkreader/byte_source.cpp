#include "chunkreader/byte_source.hpp"

#include <algorithm>
#include <cstring>

namespace quillmix::chunkreader {

ByteSource::ByteSource(std::string_view bytes) noexcept
    : cur_(bytes.data()), end_(bytes.data() + bytes.size()) {}

ByteSource::ByteSource(std::string_view bytes, Error endError)
    : cur_(bytes.data()), end_(bytes.data() + bytes.size()), endError_(std::move(endError)) {}

ByteSource::ByteSource(platform::File& file) : file_(&file) {}

Result<std::string_view> ByteSource::peek(int64_t n) {
  if (n < 0) return std::unexpected(Error("bufio: negative count"));
  if (n > static_cast<int64_t>(kBufferSize)) return std::unexpected(Error("bufio: buffer full"));
  const auto want = static_cast<size_t>(n);
  if (static_cast<size_t>(end_ - cur_) < want && !refill(want)) return std::unexpected(endError());
  return std::string_view(cur_, want);
}

bool ByteSource::readUntilNul(std::string_view& out) {
  size_t searched = 0;  // bytes after the cursor already known to hold no 0x00
  for (;;) {
    const size_t avail = static_cast<size_t>(end_ - cur_);
    const void* nul = avail > searched ? std::memchr(cur_ + searched, 0, avail - searched) : nullptr;
    if (nul != nullptr) {
      const char* stop = static_cast<const char*>(nul);
      out = std::string_view(cur_, static_cast<size_t>(stop - cur_));
      cur_ = stop + 1;
      return true;
    }
    searched = avail;
    if (!refill(uint64_t{avail} + 1)) {
      cur_ = end_;
      return false;
    }
  }
}

std::string_view ByteSource::buffered() {
  if (cur_ == end_) refill(1);
  return std::string_view(cur_, static_cast<size_t>(end_ - cur_));
}

bool ByteSource::refill(uint64_t n) {
  if (file_ == nullptr || exhausted_) return false;
  if (!window_) {
    capacity_ = kFileWindow;
    window_ = std::make_unique_for_overwrite<char[]>(capacity_);
    cur_ = end_ = window_.get();
  }
  // Slide the unread bytes to the front so the window's whole free space can be filled.
  char* base = window_.get();
  size_t have = static_cast<size_t>(end_ - cur_);
  if (cur_ != base) std::memmove(base, cur_, have);
  while (have < n) {
    if (have == capacity_) {
      // Full, and one read needs more: grow by the bytes already there, so the window
      // never outgrows twice what the file actually held.
      const size_t bigger = capacity_ * 2;
      auto grown = std::make_unique_for_overwrite<char[]>(bigger);
      std::memcpy(grown.get(), base, have);
      window_ = std::move(grown);
      base = window_.get();
      capacity_ = bigger;
    }
    Result<size_t> got = file_->read(base + have, capacity_ - have);
    if (!got || *got == 0) {
      if (!got) endError_ = std::move(got.error());
      exhausted_ = true;
      break;
    }
    have += *got;
  }
  cur_ = base;
  end_ = base + have;
  return have >= n;
}

bool ByteSource::readExactSlow(uint64_t n, std::string_view& out) {
  if (!refill(n)) {
    cur_ = end_;  // what could be read is consumed and lost
    return false;
  }
  out = std::string_view(cur_, static_cast<size_t>(n));
  cur_ += n;
  return true;
}

}  // namespace quillmix::chunkreader
