// Shared pieces of quillmix-stress: starting the service as a child process, talking
// to it, reading what it wrote, and the tallies each phase reports.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "chunkreader/numbers.hpp"
#include "testing/http_client.hpp"

namespace quillmix::stress {

namespace fs = std::filesystem;
using testing::urlEncode;
using testing::HttpConnection;
using testing::HttpResponse;
using Clock = std::chrono::steady_clock;

// What one phase reports; scripts/stress turns these into the summary table.
struct Tally {
  std::atomic<int64_t> inputs{0};     // requests or cases tried
  std::atomic<int64_t> served{0};     // answered as expected
  std::atomic<int64_t> failed{0};     // anything else: no answer, a wrong answer, a dead service
  std::atomic<int64_t> injected{0};   // faults injected
  std::atomic<int64_t> survived{0};   // of those, met with a clean answer and an intact library
  std::atomic<int64_t> bytesLost{0};  // acknowledged or pre-existing bytes missing afterwards
  std::atomic<int64_t> crashes{0};    // service processes that died on their own

  std::mutex mutex;
  std::vector<std::string> notes;  // the first few failures, for the log

  void note(const std::string& text) {
    std::lock_guard lock(mutex);
    if (notes.size() < 20) notes.push_back(text);
  }
  void fail(const std::string& text) {
    ++failed;
    note(text);
  }
  void print(const char* phase) {
    for (const auto& n : notes) std::fprintf(stderr, "[%s] %s\n", phase, n.c_str());
    std::printf("ROW %s inputs=%lld served=%lld failed=%lld injected=%lld survived=%lld bytes_lost=%lld crashes=%lld\n",
                phase, static_cast<long long>(inputs), static_cast<long long>(served),
                static_cast<long long>(failed), static_cast<long long>(injected),
                static_cast<long long>(survived), static_cast<long long>(bytesLost),
                static_cast<long long>(crashes));
    std::fflush(stdout);
  }
};

inline std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

inline void writeAll(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::vector<std::string> listNames(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

inline std::string jsonString(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(ch);
    } else if (c < 0x20) {
      out += "\\u00";
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    } else {
      out.push_back(ch);
    }
  }
  return out + "\"";
}

inline std::string errorBody(std::string_view message) {
  return R"({"data":null,"message":)" + jsonString(message) + R"(,"status":"error"})";
}

inline std::string tracksJson(const std::vector<std::string>& paths) {
  std::string out = "[";
  for (const auto& p : paths) out += (out.size() > 1 ? "," : "") + std::string(R"({"filePath":)") + jsonString(p) + "}";
  return out + "]";
}

inline std::string upsertBody(const std::string& lib, const std::vector<std::string>& paths) {
  return R"({"seratoPath":)" + jsonString(lib) + R"(,"tracks":)" + tracksJson(paths) + "}";
}

inline std::string crateBody(const std::string& lib, const std::string& name, const std::vector<std::string>& paths) {
  return R"({"seratoPath":)" + jsonString(lib) + R"(,"crateName":)" + jsonString(name) + R"(,"tracks":)" +
         tracksJson(paths) + "}";
}

inline std::string updatedBody(int64_t n) {
  return R"({"data":{"updated":)" + std::to_string(n) + R"(},"message":"","status":"success"})";
}

inline std::string crateWrittenBody(const std::string& path) {
  return R"({"data":{"crateFilePath":)" + jsonString(path) + R"(},"message":"","status":"success"})";
}

inline bool isSuccess(const HttpResponse& r) {
  return r.status == 200 && r.body.ends_with(R"(,"message":"","status":"success"})");
}

// The byte offset where the chunks of `bytes` stop being whole: bytes.size() when
// the file is a complete sequence of chunks.
inline size_t wholeChunksEnd(std::string_view bytes) {
  size_t at = 0;
  while (bytes.size() - at >= 8) {
    const uint64_t length = chunkreader::Be32(bytes.data() + at + 4);
    if (bytes.size() - at - 8 < length) break;
    at += 8 + length;
  }
  return at;
}

struct ServerOptions {
  int uid = -1;  // run as this user (needs root)
};

// The quillmix binary as a child process on a loopback port of its own.
class Server {
 public:
  using Options = ServerOptions;

  Server(std::string binary, std::string logDir, Options options = {})
      : binary_(std::move(binary)), logDir_(std::move(logDir)), options_(options) {
    start();
  }
  ~Server() { stop(); }
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  uint16_t port() const { return port_; }
  pid_t pid() const { return pid_; }

  // True while the process runs; a process that ended by itself counts as a crash.
  bool alive() {
    if (pid_ <= 0) return false;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return false;
    }
    return true;
  }

  void kill() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }
  void stop() { kill(); }
  void restart() {
    kill();
    start();
  }

  // Resident memory of the process in bytes (VmRSS), 0 when unknown.
  int64_t rss() const { return statusField("VmRSS:"); }
  int64_t peakRss() const { return statusField("VmHWM:"); }

  // The soft file-size limit of the running process: writes past it fail (EFBIG).
  bool limitFileSize(rlim_t bytes) {
    const struct rlimit lim {bytes, RLIM_INFINITY};
    return ::prlimit(pid_, RLIMIT_FSIZE, &lim, nullptr) == 0;
  }

  std::optional<HttpResponse> send(const std::string& raw, int timeoutSeconds = 120) const {
    HttpConnection c(port_);
    if (!c.connected()) return std::nullopt;
    c.setReceiveTimeout(timeoutSeconds);
    return c.roundTrip(raw);
  }
  std::optional<HttpResponse> get(const std::string& target) const { return send(testing::request("GET", target)); }
  std::optional<HttpResponse> post(const std::string& target, const std::string& body) const {
    return send(testing::request("POST", target, body));
  }
  bool answersVersion() const {
    const auto r = get("/version");
    return r && r->status == 200;
  }

 private:
  void start() {
    port_ = testing::freeLoopbackPort();
    const std::string log = logDir_ + "/server-" + std::to_string(port_) + ".log";
    pid_ = ::fork();
    if (pid_ == 0) {
      const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(fd, STDOUT_FILENO);
      ::dup2(fd, STDERR_FILENO);
      if (options_.uid >= 0) {
        const gid_t gid = static_cast<gid_t>(options_.uid);
        if (::setgroups(1, &gid) != 0 || ::setgid(gid) != 0 || ::setuid(static_cast<uid_t>(options_.uid)) != 0) {
          ::_exit(99);
        }
      }
      const std::string port = std::to_string(port_);
      ::execl(binary_.c_str(), binary_.c_str(), "-port", port.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    for (int i = 0; i < 500; ++i) {
      if (HttpConnection(port_).connected()) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::fprintf(stderr, "the service did not start: see %s\n", log.c_str());
  }

  int64_t statusField(const char* name) const {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/status");
    std::string line;
    while (std::getline(in, line)) {
      if (line.rfind(name, 0) == 0) return std::stoll(line.substr(std::strlen(name))) * 1024;
    }
    return 0;
  }

  std::string binary_;
  std::string logDir_;
  Options options_;
  uint16_t port_ = 0;
  pid_t pid_ = -1;
};

// A deterministic generator per thread.
class Random {
 public:
  explicit Random(uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ull + 1) {}
  uint64_t next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    return state_;
  }
  size_t below(size_t n) { return n == 0 ? 0 : static_cast<size_t>(next() % n); }

 private:
  uint64_t state_;
};

}  // namespace quillmix::stress
