/*
 * Wraps POSIX file calls as Result-returning functions. Each call retries on EINTR and reports
 * failure through Error::fromErrno, naming the operation and the path. File owns one descriptor
 * and can only be moved. listFolder reads the folder's names, sorts them, and then examines each
 * one relative to the open folder handle, without following symlinks. modeFacts decodes a raw mode
 * into its kind and permission bits.
 */
#include "platform/files.hpp"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

namespace quillmix::platform {

// The source is left holding -1, so its destructor does not close the descriptor it handed over.
File::File(File&& other) noexcept : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    // The descriptor this File already owns is closed before the incoming one is taken, so it does
    // not leak.
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

File::~File() {
  if (fd_ >= 0) ::close(fd_);
}

Result<size_t> File::read(char* buf, size_t n) {
  for (;;) {
    const ssize_t got = ::read(fd_, buf, n);
    // A result of 0 means end of file. For a FIFO opened with no writer, that includes the first
    // read.
    if (got >= 0) return static_cast<size_t>(got);
    if (errno == EINTR) continue;
    return std::unexpected(Error::fromErrno("read", path_, errno));
  }
}

bool File::isRegular() const {
  struct stat st;
  return ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode);
}

int64_t File::sizeHint() const {
  struct stat st;
  // Returns 0 when fstat fails or reports a negative size, so the value is only a hint.
  if (::fstat(fd_, &st) != 0 || st.st_size < 0) return 0;
  return st.st_size;
}

Result<File> openRead(std::string_view path) {
  // A path for which hasNul is true is refused with EINVAL without making any system call.
  if (hasNul(path)) return std::unexpected(Error::fromErrno("open", path, EINVAL));
  const std::string p(path);
  for (;;) {
    // Non-blocking, so that a FIFO opens at once instead of waiting for a writer (it
    // then reads as empty); regular files and folders are unaffected.
    const int fd = ::open(p.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0) return File(fd, p);
    if (errno == EINTR) continue;
    return std::unexpected(Error::fromErrno("open", path, errno));
  }
}

Status statFollow(std::string_view path) {
  if (hasNul(path)) return std::unexpected(Error::fromErrno("stat", path, EINVAL));
  const std::string p(path);
  struct stat st;
  if (::stat(p.c_str(), &st) != 0) return std::unexpected(Error::fromErrno("stat", path, errno));
  return {};
}

namespace {

// Closes a DIR* on every way out of the listing.
struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

}  // namespace

Result<std::vector<EntryStat>> listFolder(std::string_view dir) {
  if (hasNul(dir)) return std::unexpected(Error::fromErrno("open", dir, EINVAL));
  const std::string d(dir);
  int fd;
  do {
    fd = ::open(d.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    const int err = errno;
    // Something that is there but no folder opens, and then fails to be listed.
    struct stat st;
    // When open fails for any other reason, the error is reported as an "open" failure.
    if (err == ENOTDIR && ::stat(d.c_str(), &st) == 0) {
      return std::unexpected(Error::fromErrno("readdirent", dir, err));
    }
    return std::unexpected(Error::fromErrno("open", dir, err));
  }
  // On success, fdopendir takes ownership of fd. On failure, fd is closed here by hand.
  std::unique_ptr<DIR, DirCloser> handle(::fdopendir(fd));
  if (!handle) {
    const int err = errno;
    ::close(fd);
    return std::unexpected(Error::fromErrno("open", dir, err));
  }

  std::vector<std::string> names;
  for (;;) {
    // errno is cleared first because readdir returns null both at the end of the folder and on an
    // error, and only errno tells the two apart.
    errno = 0;
    const dirent* ent = ::readdir(handle.get());
    if (ent == nullptr) {
      if (errno != 0) return std::unexpected(Error::fromErrno("readdirent", dir, errno));
      break;
    }
    const std::string_view name(ent->d_name);
    if (name == "." || name == "..") continue;
    names.emplace_back(name);
  }
  // Sorting by byte order gives a listing in a repeatable order.
  std::sort(names.begin(), names.end());

  std::vector<EntryStat> out;
  out.reserve(names.size());
  for (std::string& name : names) {
    struct stat st;
    // AT_SYMLINK_NOFOLLOW makes a symlink report its own size and mode rather than those of its
    // target. The error text then names the full path.
    if (::fstatat(::dirfd(handle.get()), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      const int err = errno;
      if (err == ENOENT) continue;  // removed between listing and examining
      std::string full(dir);
      full.append("/").append(name);
      return std::unexpected(Error::fromErrno("lstat", full, err));
    }
    EntryStat e;
    e.name = std::move(name);
    e.size = st.st_size;
    e.mode = st.st_mode;
    e.modTime = st.st_mtim;
    out.push_back(std::move(e));
  }
  return out;
}

ModeFacts modeFacts(uint32_t osMode) {
  ModeFacts facts;
  // The permission bits are the low nine bits. The file kind comes from the S_IFMT field, and any
  // kind not handled here becomes Other.
  facts.permissions = osMode & 0777;
  switch (osMode & S_IFMT) {
    case S_IFREG: facts.kind = EntryKind::Regular; break;
    case S_IFDIR: facts.kind = EntryKind::Dir; break;
    case S_IFLNK: facts.kind = EntryKind::Symlink; break;
    case S_IFBLK: facts.kind = EntryKind::BlockDevice; break;
    case S_IFCHR: facts.kind = EntryKind::CharDevice; break;
    case S_IFIFO: facts.kind = EntryKind::NamedPipe; break;
    case S_IFSOCK: facts.kind = EntryKind::Socket; break;
    default: facts.kind = EntryKind::Other; break;
  }
  facts.setuid = (osMode & S_ISUID) != 0;
  facts.setgid = (osMode & S_ISGID) != 0;
  facts.sticky = (osMode & S_ISVTX) != 0;
  return facts;
}

// Only this error's own errnum is checked. An error built by wrap carries 0, so its causes are not
// consulted.
bool isNotExist(const Error& error) { return error.errnum() == ENOENT; }

}  // namespace quillmix::platform
