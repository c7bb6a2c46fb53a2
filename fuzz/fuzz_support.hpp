// Shared helpers of the fuzz targets: a scratch folder per fuzzing process, a way to
// fail loudly when an invariant breaks, and independent checks of rendered JSON.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/utf8.hpp"
#include "request_json.hpp"

namespace quillmix::fuzz {

// Stops the run with a message; libFuzzer saves the input that got here.
[[noreturn]] inline void fail(const char* what, std::string_view detail = {}) {
  std::fprintf(stderr, "invariant broken: %s\n%.*s\n", what, static_cast<int>(detail.size()), detail.data());
  std::fflush(stderr);
  __builtin_trap();
}

inline void check(bool ok, const char* what, std::string_view detail = {}) {
  if (!ok) fail(what, detail);
}

// One folder for the life of the process, on a memory file system when there is
// one, removed at exit. QUILLMIX_FUZZ_SCRATCH names it instead, to replay an input
// that names the folder a fuzzing run happened to use.
inline const std::string& scratchFolder() {
  static const std::string folder = [] {
    const char* base = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    std::string tmpl = std::string(base) + "/quillmix-fuzz-XXXXXX";
    if (const char* fixed = std::getenv("QUILLMIX_FUZZ_SCRATCH")) {
      tmpl = fixed;
      std::filesystem::create_directories(tmpl);
    } else if (::mkdtemp(tmpl.data()) == nullptr) {
      fail("cannot make a scratch folder");
    }
    static std::string removeAtExit;
    removeAtExit = tmpl;
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(removeAtExit, ec);
    });
    return tmpl;
  }();
  return folder;
}

// Replaces the file `name` in the scratch folder with `bytes`; returns its path.
inline std::string scratchFile(std::string_view name, std::string_view bytes) {
  const std::string path = scratchFolder() + "/" + std::string(name);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) fail("cannot write a scratch file", path);
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n <= 0) fail("cannot write a scratch file", path);
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  ::close(fd);
  return path;
}

inline bool isValidUtf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    const auto d = utf8::decode(s, i);
    if (!d.valid) return false;
    i += d.length;
  }
  return true;
}

// A complete JSON text: exactly one value, nothing after it, and valid UTF-8
// throughout (the syntax scanner does not look at the bytes inside strings).
inline bool isValidJsonText(std::string_view text) {
  const auto end = requestjson::scanFirstValue(text);
  return end && *end == text.size() && isValidUtf8(text);
}

// Every byte as %XX, so that any value survives query decoding unchanged.
inline std::string percentEncodeAll(std::string_view s) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size() * 3);
  for (const unsigned char c : s) {
    out.push_back('%');
    out.push_back(hex[c >> 4]);
    out.push_back(hex[c & 15]);
  }
  return out;
}

// `s` with each byte that does not start valid UTF-8 replaced by U+FFFD: the text a
// string holding such bytes becomes once stored as UTF-16 and read back.
inline std::string replaceInvalidUtf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    const auto d = utf8::decode(s, i);
    if (d.valid) {
      out.append(s.substr(i, d.length));
      i += d.length;
    } else {
      out.append("\xEF\xBF\xBD");
      ++i;
    }
  }
  return out;
}

}  // namespace quillmix::fuzz
