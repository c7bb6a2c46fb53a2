// Whole requests over loopback against a running quillmix, timed from the first byte
// sent to the last byte received; prints the median of several runs per case and the
// server's peak memory, one "name value" line per figure. Usage:
//   quillmix_http_bench PORT SERVER_PID LIBRARY_DIR SCRATCH_DIR [RUNS]
// The library is only read; upserts go to copies of its database in SCRATCH_DIR.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "testing/http_client.hpp"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

std::string urlEncode(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c == ' ') out += "%20";
    else out.push_back(c);
  }
  return out;
}

std::string jsonEscape(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

double timedRequest(uint16_t port, const std::string& raw, size_t* bodySize = nullptr) {
  quillmix::testing::HttpConnection c(port);
  const auto start = Clock::now();
  const auto r = c.roundTrip(raw);
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  if (!r || r->status != 200 || r->body.find("\"status\":\"success\"") == std::string::npos) {
    std::fprintf(stderr, "request failed: %s\n", r ? r->body.substr(0, 300).c_str() : "no answer");
    std::exit(1);
  }
  if (bodySize) *bodySize = r->body.size();
  return ms;
}

// Sends one request on a fresh connection and reads the answer into a reused buffer,
// discarding it as it arrives (as a client streaming to disk would); returns the time
// until the last byte and the body size.
double timedDiscardingRequest(uint16_t port, const std::string& raw, size_t& bodySize) {
  static std::vector<char> buffer(1 << 20);
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const auto start = Clock::now();
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) std::exit(1);
  ::send(fd, raw.data(), raw.size(), 0);
  std::string head;
  size_t bodyRead = 0;
  size_t length = std::string::npos;
  while (length == std::string::npos || bodyRead < length) {
    const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
    if (n <= 0) break;
    if (length == std::string::npos) {
      head.append(buffer.data(), static_cast<size_t>(n));
      const size_t end = head.find("\r\n\r\n");
      if (end == std::string::npos) continue;
      const size_t at = head.find("Content-Length: ");
      length = std::stoul(head.substr(at + 16));
      bodyRead = head.size() - end - 4;
    } else {
      bodyRead += static_cast<size_t>(n);
    }
  }
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  ::close(fd);
  bodySize = bodyRead;
  return ms;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The server's peak resident memory in kB, from /proc.
std::string peakMemory(const std::string& pid) {
  std::ifstream in("/proc/" + pid + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::to_string(std::stol(line.substr(6)));
  }
  return "0";
}

std::string tracksBody(const std::string& lib, int count, const std::string& prefix, const char* key) {
  std::string body = R"({"seratoPath":")" + jsonEscape(lib) + R"(",)" + key + R"("tracks":[)";
  for (int i = 0; i < count; ++i) {
    if (i) body.push_back(',');
    body += R"({"filePath":"/Users/dj/New Music/)" + prefix + std::to_string(i) +
            R"(.mp3","metadata":{"title":"New )" + std::to_string(i) +
            R"(","artist":"Someone","genre":["House"],"bpm":124.5,"year":2024,"key":"Am"}})";
  }
  body += "]}";
  return body;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fputs("usage: quillmix_http_bench PORT SERVER_PID LIBRARY_DIR SCRATCH_DIR [RUNS]\n", stderr);
    return 2;
  }
  const auto port = static_cast<uint16_t>(std::stoi(argv[1]));
  const std::string pid = argv[2];
  const std::string lib = argv[3];
  const std::string scratch = argv[4];
  const int runs = argc > 5 ? std::stoi(argv[5]) : 5;
  const std::string db = lib + "/database V2";

  std::vector<double> times;
  size_t answer = 0;
  for (int i = 0; i < runs; ++i) {
    times.push_back(timedDiscardingRequest(port, quillmix::testing::request("GET", "/read-media-entities?seratoPath=" + urlEncode(db)), answer));
  }
  std::printf("read_ms %.2f\nanswer_bytes %zu\ndatabase_bytes %ju\nread_peak_kb %s\n", median(times), answer,
              static_cast<uintmax_t>(fs::file_size(db)), peakMemory(pid).c_str());

  const auto upsert = [&](const char* label, int count, bool listed) {
    std::vector<double> t;
    for (int i = 0; i < runs; ++i) {
      const std::string copy = scratch + "/upsert" + std::to_string(i);
      fs::remove_all(copy);
      fs::create_directories(copy);
      fs::copy_file(db, copy + "/database V2");
      // Flush the copy now, so the timed request's own flush pays only for what it wrote.
      if (std::FILE* f = std::fopen((copy + "/database V2").c_str(), "rb")) {
        ::fsync(fileno(f));
        std::fclose(f);
      }
      const auto before = fs::file_size(copy + "/database V2");
      std::string body = tracksBody(copy, count, "upsert-" + std::to_string(i) + "-", "");
      if (listed) body = R"({"seratoPath":")" + jsonEscape(copy) + R"(","tracks":[{"filePath":"/)" + [&] {
        // The first track the generator stored: its path, relative to the root "/".
        quillmix::testing::HttpConnection c(port);
        const auto r = c.roundTrip(quillmix::testing::request("GET", "/read-media-entities?seratoPath=" + urlEncode(db)));
        const size_t at = r->body.find("\"PFIL\":\"") + 8;
        return r->body.substr(at, r->body.find('"', at) - at);
      }() + R"("}]})";
      t.push_back(timedRequest(port, quillmix::testing::request("POST", "/upsert-database", body)));
      if (listed && fs::file_size(copy + "/database V2") != before) {
        std::fprintf(stderr, "an already listed track changed the database\n");
        return;
      }
      fs::remove_all(copy);
    }
    std::printf("%s %.2f\n", label, median(t));
  };
  upsert("upsert_1_ms", 1, false);
  upsert("upsert_10000_ms", 10000, false);
  upsert("upsert_listed_ms", 1, true);

  std::vector<double> crate;
  for (int i = 0; i < runs; ++i) {
    const std::string root = scratch + "/crates";
    const std::string body = tracksBody(root, 10000, "crate-", (R"("crateName":"Bench )" + std::to_string(i) + R"(",)").c_str());
    crate.push_back(timedRequest(port, quillmix::testing::request("POST", "/write-crate", body)));
  }
  fs::remove_all(scratch + "/crates");
  std::printf("crate_10000_ms %.2f\n", median(crate));
  return 0;
}
