/*
 * Thin wrappers over POSIX calls that report failures as Error values carrying the system's
 * description. The two lookups grow their buffers by doubling on ERANGE and give up past 1 MiB, so
 * an oversized answer fails instead of looping forever.
 */
#include "platform/process_env.hpp"

#include <errno.h>
#include <pwd.h>
#include <unistd.h>

#include <cctype>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace quillmix::platform {

namespace {

std::string lowerFirst(std::string s) {
  if (!s.empty()) s[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[0])));
  return s;
}

// Lower-cases the first letter so the system text reads naturally after "op: ".
std::string describe(int errnum) {
  char buf[256];
  return lowerFirst(strerror_r(errnum, buf, sizeof buf));
}

}  // namespace

Result<std::string> currentDir() {
  std::vector<char> buf(4096);
  for (;;) {
    if (::getcwd(buf.data(), buf.size()) != nullptr) return std::string(buf.data());
    // Only a too-small buffer is retried: 4096, 8192 and so on, with the last try at 2 MiB.
    if (errno != ERANGE || buf.size() > (1u << 20)) {
      return std::unexpected(Error("getwd: " + describe(errno)));
    }
    buf.resize(buf.size() * 2);
  }
}

Result<std::string> lookupRealUserHome() {
  const uid_t uid = ::getuid();
  long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when the system has no suggested size; 1024 is then the starting size.
  std::vector<char> buf(hint > 0 ? static_cast<size_t>(hint) : 1024);
  for (;;) {
    struct passwd pwd;
    struct passwd* found = nullptr;
    const int rc = ::getpwuid_r(uid, &pwd, buf.data(), buf.size(), &found);
    if (rc == ERANGE && buf.size() < (1u << 20)) {
      buf.resize(buf.size() * 2);
      continue;
    }
    if (rc != 0) {
      return std::unexpected(Error("user: lookup userid " + std::to_string(uid) + ": " + describe(rc)));
    }
    // A zero return with no entry means the id is absent from the database, not that the lookup
    // failed.
    if (found == nullptr) {
      return std::unexpected(Error("user: unknown userid " + std::to_string(uid)));
    }
    return std::string(found->pw_dir != nullptr ? found->pw_dir : "");
  }
}

std::string homeFromEnvironment() {
  const char* home = std::getenv("HOME");
  return home != nullptr ? std::string(home) : std::string();
}

void ignoreHangUpAndFileSizeSignals() {
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
}

}  // namespace quillmix::platform
