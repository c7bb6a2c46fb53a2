// Test-only launcher of the real quillmix binary: starts it with arguments, captures
// its standard output and error in files, waits until it accepts connections.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "testing/http_client.hpp"

namespace quillmix::testing {

class ServerProcess {
 public:
  // Starts the binary; `uid` other than -1 runs it as that user (needs root).
  explicit ServerProcess(std::vector<std::string> args, int uid = -1, std::vector<std::string> env = {}) {
    static int counter = 0;
    const auto dir = std::filesystem::temp_directory_path();
    const std::string tag = std::to_string(::getpid()) + "-" + std::to_string(counter++);
    outPath_ = dir / ("quillmix-out-" + tag);
    errPath_ = dir / ("quillmix-err-" + tag);
    pid_ = ::fork();
    if (pid_ == 0) {
      const int out = ::open(outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
      const int err = ::open(errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
      ::dup2(out, STDOUT_FILENO);
      ::dup2(err, STDERR_FILENO);
      for (const auto& e : env) ::putenv(const_cast<char*>(e.c_str()));
      if (uid != -1 && (::setgid(uid) != 0 || ::setuid(uid) != 0)) ::_exit(99);
      std::vector<char*> argv;
      std::string binary = QUILLMIX_BINARY;
      argv.push_back(binary.data());
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(binary.c_str(), argv.data());
      ::_exit(127);
    }
  }
  ~ServerProcess() {
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    std::filesystem::remove(outPath_);
    std::filesystem::remove(errPath_);
  }

  // Waits until a connection to `port` succeeds; false when the process exited first.
  bool waitUntilListening(uint16_t port) {
    for (int i = 0; i < 500; ++i) {
      if (HttpConnection(port).connected()) return true;
      if (exitedNow()) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  // Waits for the process to end and returns its exit status (-1 after a signal).
  int waitForExit() {
    if (!exited_) {
      int status = 0;
      ::waitpid(pid_, &status, 0);
      exited_ = true;
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    return status_;
  }

  pid_t pid() const { return pid_; }

  std::string standardError() const { return slurp(errPath_); }
  std::string standardOutput() const { return slurp(outPath_); }

 private:
  bool exitedNow() {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      exited_ = true;
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      return true;
    }
    return false;
  }
  static std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  pid_t pid_ = -1;
  bool exited_ = false;
  int status_ = -1;
  std::filesystem::path outPath_, errPath_;
};

// Splits captured log output into its message texts (date and time removed).
inline std::vector<std::string> logMessages(const std::string& text) {
  std::vector<std::string> messages;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    // "YYYY/MM/DD HH:MM:SS " is 20 characters.
    if (line.size() >= 20 && line[4] == '/' && line[7] == '/' && line[13] == ':') messages.push_back(line.substr(20));
  }
  return messages;
}

}  // namespace quillmix::testing
