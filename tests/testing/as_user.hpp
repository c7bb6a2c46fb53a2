// Test-only: runs a piece of a test in a child process under another user, so that
// file permissions matter even when the tests run as root (root ignores them).
#pragma once

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

namespace quillmix::testing {

// The user "nobody" on Debian: owns nothing the tests make.
inline constexpr uid_t kNobody = 65534;

struct ChildOutcome {
  std::string failure;         // empty when the check passed
  std::string standardOutput;  // what the child printed
};

// Runs `check` in a forked child, as `uid` (with that number as its only group)
// when the tests run as root, else as the current user. `check` returns an empty
// text when what it saw was right, otherwise what was wrong. Call it only while
// the test program runs a single thread.
inline ChildOutcome runAsUser(uid_t uid, const std::function<std::string()>& check) {
  int result[2];
  int out[2];
  if (::pipe(result) != 0 || ::pipe(out) != 0) return {"pipe failed", ""};
  const pid_t pid = ::fork();
  if (pid < 0) return {"fork failed", ""};
  if (pid == 0) {
    ::close(result[0]);
    ::close(out[0]);
    ::dup2(out[1], STDOUT_FILENO);
    std::string failure;
    if (::geteuid() == 0) {
      const gid_t gid = uid;
      if (::setgroups(1, &gid) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) failure = "cannot switch user";
    }
    if (failure.empty()) failure = check();
    std::fflush(stdout);
    (void)!::write(result[1], failure.data(), failure.size());
    ::_exit(0);
  }
  ::close(result[1]);
  ::close(out[1]);
  const auto drain = [](int fd) {
    std::string text;
    char buf[4096];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
    ::close(fd);
    return text;
  };
  ChildOutcome outcome;
  outcome.standardOutput = drain(out[0]);
  outcome.failure = drain(result[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) outcome.failure += " (the child died)";
  return outcome;
}

}  // namespace quillmix::testing
