#include "chunkreader/byte_source.hpp"

#include <algorithm>
#include <cstring>

namespace quillmix::chunkreader {

ByteSource::ByteSource(std::string_view bytes) noexcept
    : cur_(bytes.data()), end_(bytes.data() + bytes.size()), mode_(Mode::Memory) {}

ByteSource::ByteSource(std::string_view bytes, Error endError)
    : cur_(bytes.data()), end_(bytes.data() + bytes.size()), mode_(Mode::Memory), endError_(std::move(endError)) {}

ByteSource::ByteSource(platform::File& file) : mode_(Mode::FileUnread), file_(&file) {}

Result<std::string_view> ByteSource::peek(int64_t n) {
  if (n < 0) return std::unexpected(Error("bufio: negative count"));
  if (n > static_cast<int64_t>(kBufferSize)) return std::unexpected(Error("bufio: buffer full"));
  const auto want = static_cast<size_t>(n);
  if (static_cast<size_t>(end_ - cur_) < want && !refill(want)) return std::unexpected(endError());
  return std::string_view(cur_, want);
}

bool ByteSource::readUntilNul(std::string_view& out) {
  if (mode_ == Mode::FileUnread) refill(1);
  if (mode_ == Mode::Memory) {
    const void* nul = std::memchr(cur_, 0, static_cast<size_t>(end_ - cur_));
    if (nul == nullptr) {
      cur_ = end_;
      return false;
    }
    const char* stop = static_cast<const char*>(nul);
    out = std::string_view(cur_, static_cast<size_t>(stop - cur_));
    cur_ = stop + 1;
    return true;
  }
  scratch_.clear();
  for (;;) {
    if (cur_ == end_ && !refill(1)) return false;
    const size_t avail = static_cast<size_t>(end_ - cur_);
    const void* nul = std::memchr(cur_, 0, avail);
    if (nul == nullptr) {
      scratch_.append(cur_, avail);
      cur_ = end_;
      continue;
    }
    const char* stop = static_cast<const char*>(nul);
    scratch_.append(cur_, static_cast<size_t>(stop - cur_));
    cur_ = stop + 1;
    out = scratch_;
    return true;
  }
}

std::string_view ByteSource::residentRest() {
  if (mode_ == Mode::FileUnread) refill(1);
  if (mode_ == Mode::Stream) return {};
  return std::string_view(cur_, static_cast<size_t>(end_ - cur_));
}

bool ByteSource::refill(size_t n) {
  switch (mode_) {
    case Mode::Memory:
      return false;
    case Mode::FileUnread:
      if (file_->isRegular()) {
        mode_ = Mode::Memory;
        slurpWholeFile();
        return static_cast<size_t>(end_ - cur_) >= n;
      }
      mode_ = Mode::Stream;
      storage_ = std::make_unique_for_overwrite<char[]>(kBufferSize);
      cur_ = end_ = storage_.get();
      return fillStream(n);
    case Mode::Stream:
      return fillStream(n);
  }
  return false;
}

bool ByteSource::slurpWholeFile() {
  // The file's own size is only a first guess for the buffer: the buffer grows with
  // the bytes actually read, so a file that changes while it is read is still read
  // to its end, and nothing is ever sized from the content.
  size_t cap = static_cast<size_t>(std::max<int64_t>(file_->sizeHint(), 0)) + 1;
  cap = std::max(cap, kBufferSize);
  auto buf = std::make_unique_for_overwrite<char[]>(cap);
  size_t len = 0;
  for (;;) {
    if (len == cap) {
      const size_t bigger = cap * 2;
      auto grown = std::make_unique_for_overwrite<char[]>(bigger);
      std::memcpy(grown.get(), buf.get(), len);
      buf = std::move(grown);
      cap = bigger;
    }
    Result<size_t> got = file_->read(buf.get() + len, cap - len);
    if (!got) {
      endError_ = std::move(got.error());
      break;
    }
    if (*got == 0) break;
    len += *got;
  }
  storage_ = std::move(buf);
  cur_ = storage_.get();
  end_ = cur_ + len;
  return true;
}

bool ByteSource::fillStream(size_t n) {
  n = std::min(n, kBufferSize);
  if (exhausted_) return static_cast<size_t>(end_ - cur_) >= n;
  char* base = storage_.get();
  const size_t have = static_cast<size_t>(end_ - cur_);
  if (cur_ != base) std::memmove(base, cur_, have);
  cur_ = base;
  end_ = base + have;
  while (static_cast<size_t>(end_ - cur_) < n) {
    Result<size_t> got = file_->read(const_cast<char*>(end_), kBufferSize - static_cast<size_t>(end_ - base));
    if (!got) {
      endError_ = std::move(got.error());
      exhausted_ = true;
      return false;
    }
    if (*got == 0) {
      exhausted_ = true;
      return false;
    }
    end_ += *got;
  }
  return true;
}

bool ByteSource::readExactSlow(uint64_t n, std::string_view& out) {
  if (mode_ == Mode::FileUnread) {
    refill(1);
    if (mode_ == Mode::Memory) return readExact(n, out);
  }
  if (mode_ == Mode::Memory) {
    cur_ = end_;
    return false;
  }
  // Stream: gather into the scratch buffer, which grows only with bytes actually read.
  scratch_.clear();
  while (scratch_.size() < n) {
    if (cur_ == end_ && !refill(1)) return false;
    const size_t take = static_cast<size_t>(
        std::min<uint64_t>(n - scratch_.size(), static_cast<uint64_t>(end_ - cur_)));
    scratch_.append(cur_, take);
    cur_ += take;
  }
  out = scratch_;
  return true;
}

}  // namespace quillmix::chunkreader
