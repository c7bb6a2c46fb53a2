#include "platform/writes.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>

namespace quillmix::writes {

namespace {

bool holdsNul(std::string_view path) { return path.find('\0') != std::string_view::npos; }

Error osError(std::string_view op, std::string_view path, int errnum = errno) {
  return Error::fromErrno(op, path, errnum);
}

int openRetry(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do fd = ::open(path, flags, mode);
  while (fd < 0 && errno == EINTR);
  return fd;
}

std::string folderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// A hidden name that never ends in the extension readers look for, so a reader
// listing the folder meanwhile never takes it for a finished file.
std::string temporaryName(const std::string& folder) {
  uint64_t r = 0;
  if (getrandom(&r, sizeof r, 0) != static_cast<ssize_t>(sizeof r)) {
    r = static_cast<uint64_t>(getpid()) * 0x9E3779B97F4A7C15ull ^ reinterpret_cast<uintptr_t>(&r);
  }
  char name[64];
  std::snprintf(name, sizeof name, ".quillmix-%016llx.tmp", static_cast<unsigned long long>(r));
  return folder == "/" ? "/" + std::string(name) : folder + "/" + name;
}

void syncFolder(const std::string& folder) {
  const int fd = openRetry(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  // Best effort: the file's own data is already on disk, this only hurries the name.
  (void)::fsync(fd);
  ::close(fd);
}

}  // namespace

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

int UniqueFd::release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

Status makeDirAll(const std::string& path, mode_t mode) {
  // A path holding NUL never reaches the system; the error then names the first
  // folder that would have to be made with the NUL in its name.
  const bool nul = holdsNul(path);
  struct stat st;
  if (!nul && ::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return std::unexpected(osError("mkdir", path, ENOTDIR));
  }
  // Make the parent first, then this folder.
  size_t i = path.size();
  while (i > 0 && path[i - 1] == '/') --i;
  size_t j = i;
  while (j > 0 && path[j - 1] != '/') --j;
  if (j > 1) {
    if (auto st2 = makeDirAll(path.substr(0, j - 1), mode); !st2) return st2;
  }
  if (nul) return std::unexpected(osError("mkdir", path, EINVAL));
  if (::mkdir(path.c_str(), mode) != 0) {
    const int err = errno;
    // Someone else may have made it meanwhile.
    if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return std::unexpected(osError("mkdir", path, err));
  }
  return {};
}

bool existsNoFollow(const std::string& path) {
  if (holdsNul(path)) return false;
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

Status statPath(const std::string& path) {
  if (holdsNul(path)) return std::unexpected(osError("stat", path, EINVAL));
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(osError("stat", path));
  return {};
}

namespace {

// The whole file as an unnamed file in `folder`, linked to `path` once complete: a
// process killed half-way leaves nothing behind, not even a temporary name. Nothing
// when the system cannot make unnamed files there, or cannot give one a name (no
// hard links, or /proc is not mounted): the caller then goes the named way.
std::optional<Result<CreateOutcome>> createUnnamedThenLink(const std::string& path, const std::string& folder,
                                                           std::string_view bytes, mode_t mode) {
  const int raw = openRetry(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
  if (raw < 0) {
    if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL || errno == ENOENT) return std::nullopt;
    return std::unexpected(osError("open", path));
  }
  UniqueFd fd(raw);
  if (auto st = writeAll(fd, bytes, path); !st) return std::unexpected(st.error());
  if (auto st = syncFile(fd, path); !st) return std::unexpected(st.error());
  char self[64];
  std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd.get());
  // Like link(), linkat never replaces and never follows a link at the new name.
  if (::linkat(AT_FDCWD, self, AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0) {
    syncFolder(folder);
    return CreateOutcome::Created;
  }
  const int err = errno;
  if (err == EEXIST) return CreateOutcome::NameTaken;
  if (err == ENOENT || err == EPERM || err == EOPNOTSUPP || err == ENOSYS || err == EMLINK) return std::nullopt;
  return std::unexpected(osError("link", path, err));
}

}  // namespace

Result<CreateOutcome> createFileExclusive(const std::string& path, std::string_view bytes, mode_t mode) {
  if (holdsNul(path)) return std::unexpected(osError("open", path, EINVAL));
  const std::string folder = folderOf(path);
  if (auto done = createUnnamedThenLink(path, folder, bytes, mode)) return *done;

  std::string temp;
  UniqueFd fd;
  for (int attempt = 0; attempt < 16; ++attempt) {
    temp = temporaryName(folder);
    const int raw = openRetry(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (raw >= 0) {
      fd = UniqueFd(raw);
      break;
    }
    if (errno != EEXIST) return std::unexpected(osError("open", path));
  }
  if (fd.get() < 0) return std::unexpected(osError("open", path, EEXIST));

  // From here the temporary name is removed on every way out.
  struct TempGuard {
    const std::string& name;
    bool armed = true;
    ~TempGuard() {
      if (armed) ::unlink(name.c_str());
    }
  } guard{temp};

  if (auto st = writeAll(fd, bytes, path); !st) return std::unexpected(st.error());
  if (auto st = syncFile(fd, path); !st) return std::unexpected(st.error());
  if (::close(fd.release()) != 0) return std::unexpected(osError("close", path));

  // link() never replaces and never follows a link at the target name. File
  // systems without hard links (FAT on a removable drive) refuse it; there a
  // no-replace rename does the same job.
  if (::link(temp.c_str(), path.c_str()) == 0) {
    syncFolder(folder);
    return CreateOutcome::Created;
  }
  int err = errno;
  if (err == EEXIST) return CreateOutcome::NameTaken;
  if (err == EPERM || err == EOPNOTSUPP || err == ENOSYS || err == EMLINK) {
    if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0) {
      guard.armed = false;
      syncFolder(folder);
      return CreateOutcome::Created;
    }
    err = errno;
    if (err == EEXIST) return CreateOutcome::NameTaken;
  }
  return std::unexpected(osError("link", path, err));
}

Result<UniqueFd> openForLock(const std::string& path) {
  if (holdsNul(path)) return std::unexpected(osError("open", path, EINVAL));
  const int fd = openRetry(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(osError("open", path));
  return UniqueFd(fd);
}

Status lockExclusive(const UniqueFd& fd, const std::string& path) {
  int rc;
  do rc = ::flock(fd.get(), LOCK_EX);
  while (rc != 0 && errno == EINTR);
  if (rc != 0) return std::unexpected(osError("flock", path));
  return {};
}

bool isLockingUnsupported(const Error& error) {
  const int errnum = error.errnum();
  return errnum == ENOLCK || errnum == EOPNOTSUPP || errnum == ENOSYS || errnum == EINVAL;
}

Result<UniqueFd> openAppend(const std::string& path) {
  if (holdsNul(path)) return std::unexpected(osError("open", path, EINVAL));
  // Non-blocking only so that a FIFO fails at once rather than waits for a reader;
  // writes to a regular file are never cut short by it.
  const int fd = openRetry(path.c_str(), O_WRONLY | O_APPEND | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(osError("open", path));
  return UniqueFd(fd);
}

Result<int64_t> fileSize(const UniqueFd& fd, const std::string& path) {
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(osError("stat", path));
  return static_cast<int64_t>(st.st_size);
}

Status writeAll(const UniqueFd& fd, std::string_view bytes, const std::string& path) {
  size_t written = 0;
  return writeAll(fd, bytes, path, written);
}

Status writeAll(const UniqueFd& fd, std::string_view bytes, const std::string& path, size_t& written) {
  written = 0;
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd.get(), bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(osError("write", path));
    }
    if (n == 0) return std::unexpected(Error("write " + path + ": short write"));
    written += static_cast<size_t>(n);
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

Status truncateTo(const UniqueFd& fd, int64_t size, const std::string& path) {
  int rc;
  do rc = ::ftruncate(fd.get(), static_cast<off_t>(size));
  while (rc != 0 && errno == EINTR);
  if (rc != 0) return std::unexpected(osError("truncate", path));
  return {};
}

Status syncFile(const UniqueFd& fd, const std::string& path) {
  int rc;
  do rc = ::fsync(fd.get());
  while (rc != 0 && errno == EINTR);
  if (rc != 0) return std::unexpected(osError("sync", path));
  return {};
}

}  // namespace quillmix::writes
