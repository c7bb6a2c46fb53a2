// Writing-side file system calls for the library writer. Every failure comes back
// as the operating system's error for the named operation and path
// ("mkdir /x: not a directory"). A path holding a NUL byte fails with
// "invalid argument" before any system call, so a name is never cut short at the NUL.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/error.hpp"

namespace quillmix::writes {

// An owned file descriptor, closed on destruction; a failure to close is ignored.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd();

  int get() const { return fd_; }
  int release();

 private:
  int fd_ = -1;
};

// Creates `path` and any missing parents with `mode` (before the umask). An existing
// folder, or a link to one, is fine; an existing non-folder fails with ENOTDIR.
Status makeDirAll(const std::string& path, mode_t mode);

// True when something, a dangling symbolic link included, has the name `path`.
bool existsNoFollow(const std::string& path);

// True when `path` (following links) can be examined; the error otherwise.
Status statPath(const std::string& path);

enum class CreateOutcome { Created, NameTaken };

// Creates a new file `path` holding exactly `bytes` with `mode` (before the umask),
// never replacing anything already there, not even a dangling link. The bytes are
// written and synced into an unnamed file in the same folder (or, where the system
// has no unnamed files, under a hidden temporary name) and then linked into place,
// so the name never shows a partial file and of two racing creators exactly one
// gets Created. No temporary name outlives the call, and an unnamed file leaves
// nothing behind even when the process is killed half-way.
// Errors name `path`, the file the caller asked for.
Result<CreateOutcome> createFileExclusive(const std::string& path, std::string_view bytes, mode_t mode);

// Opens an existing file for reading only, to hold an advisory lock on it. Does not
// block on a FIFO.
Result<UniqueFd> openForLock(const std::string& path);

// Waits for an exclusive advisory lock (flock) on the open file; it is released
// when the descriptor is closed.
Status lockExclusive(const UniqueFd& fd, const std::string& path);

// True when `lockExclusive` failed only because the file system offers no such
// locks (some network and FUSE file systems); the caller may then go on unlocked.
bool isLockingUnsupported(const Error& error);

// Opens an existing file write-only for appending; never creates or truncates.
Result<UniqueFd> openAppend(const std::string& path);

// The current size of the open file.
Result<int64_t> fileSize(const UniqueFd& fd, const std::string& path);

// Writes all of `bytes` (retrying after short writes and EINTR).
Status writeAll(const UniqueFd& fd, std::string_view bytes, const std::string& path);
// The same, counting in `written` the bytes that reached the file, also on failure.
Status writeAll(const UniqueFd& fd, std::string_view bytes, const std::string& path, size_t& written);

// Cuts the open file to `size` bytes.
Status truncateTo(const UniqueFd& fd, int64_t size, const std::string& path);

// Flushes the file's data to the storage device.
Status syncFile(const UniqueFd& fd, const std::string& path);

}  // namespace quillmix::writes
