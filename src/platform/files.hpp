// Reading-side file system calls: open and read a file, ask whether a path exists,
// list a folder without following links. Every call refuses a path that holds a NUL
// byte with EINVAL before the OS sees it, so a path is never silently truncated.
// Failures are Error values worded "op path: description", the way callers report them.
#pragma once

#include <sys/stat.h>
#include <time.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"

namespace quillmix::platform {

// An open file descriptor, closed when the value dies.
class File {
 public:
  File() = default;
  File(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  bool isOpen() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  const std::string& path() const { return path_; }

  // Reads up to `n` bytes; 0 means the end of the file. Retries when interrupted.
  // The error is worded "read <path>: <description>".
  Result<size_t> read(char* buf, size_t n);

  // True when the descriptor names a regular file (worth reading whole at once).
  bool isRegular() const;

  // The size the file system reports, or 0 when it cannot tell.
  int64_t sizeHint() const;

 private:
  int fd_ = -1;
  std::string path_;
};

// Opens `path` read-only, without waiting for a writer when it names a FIFO (which
// then reads as empty). The error is worded "open <path>: <description>".
Result<File> openRead(std::string_view path);

// stat(2) following symbolic links; only the outcome matters to callers, so the
// success carries nothing. The error is worded "stat <path>: <description>".
Status statFollow(std::string_view path);

// Facts about one folder entry, examined without following a symbolic link.
struct EntryStat {
  std::string name;
  int64_t size = 0;
  uint32_t mode = 0;  // st_mode as the OS gives it
  struct timespec modTime {};
};

// The entries of folder `dir` except "." and "..", each lstat-ed, sorted by name in
// byte order. An entry that vanishes before it is examined is left out; any other
// failure fails the whole listing ("open <dir>: ...", "lstat <dir>/<name>: ...").
Result<std::vector<EntryStat>> listFolder(std::string_view dir);

// What an entry's OS mode word says, apart from any one system's bit layout.
enum class EntryKind { Regular, Dir, Symlink, BlockDevice, CharDevice, NamedPipe, Socket, Other };
struct ModeFacts {
  uint32_t permissions = 0;  // the nine rwx bits, owner first
  EntryKind kind = EntryKind::Other;
  bool setuid = false;
  bool setgid = false;
  bool sticky = false;
};
ModeFacts modeFacts(uint32_t osMode);

// True when the error is the system's "no such file or directory".
bool isNotExist(const Error& error);

// True when `path` contains a NUL byte, which no OS call may receive.
inline bool hasNul(std::string_view path) { return path.find('\0') != std::string_view::npos; }

}  // namespace quillmix::platform
