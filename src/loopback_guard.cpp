/*
 * Decides whether a request's Host and Origin headers name loopback addresses, parsing them by
 * hand. Hosts may be "localhost", a 127.x.x.x dotted quad, or "[::1]", each with an optional port.
 * refuseForeignRequest combines the two checks and returns a 403 text response when either header
 * fails.
 */
#include "loopback_guard.hpp"

#include <cctype>

namespace quillmix {
namespace {

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // The bytes are cast to unsigned char before tolower, because passing a negative char to
    // tolower is undefined.
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

bool isDigits(std::string_view s) {
  if (s.empty()) return false;
  for (const char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Four decimal parts 0..255 without leading zeros, the first being 127.
bool isLoopbackIPv4(std::string_view s) {
  int part = 0;
  size_t start = 0;
  for (size_t i = 0; i <= s.size(); ++i) {
    if (i < s.size() && s[i] != '.') continue;
    const std::string_view piece = s.substr(start, i - start);
    if (!isDigits(piece) || piece.size() > 3 || (piece.size() > 1 && piece[0] == '0')) return false;
    const int value = std::stoi(std::string(piece));
    if (value > 255 || (part == 0 && value != 127)) return false;
    ++part;
    start = i + 1;
  }
  return part == 4;
}

}  // namespace

bool isLoopbackHost(std::string_view hostAndPort) {
  std::string_view host = hostAndPort;
  // In bracketed form, only the exact text "[::1]" is accepted. Anything after the bracket must be
  // empty, ":" alone, or ":" followed by digits.
  if (!host.empty() && host.front() == '[') {
    const size_t close = host.find(']');
    if (close == std::string_view::npos) return false;
    const std::string_view rest = host.substr(close + 1);
    if (!rest.empty() && !(rest.front() == ':' && (rest.size() == 1 || isDigits(rest.substr(1))))) return false;
    return host.substr(0, close + 1) == "[::1]";
  }
  // Without brackets, the last colon separates the port. An empty port, as in "localhost:", is
  // allowed.
  if (const size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    const std::string_view port = host.substr(colon + 1);
    if (!port.empty() && !isDigits(port)) return false;
    host = host.substr(0, colon);
  }
  // A single trailing dot is dropped, so "localhost." and "127.0.0.1." pass.
  if (!host.empty() && host.back() == '.') host.remove_suffix(1);
  return equalsIgnoreCase(host, "localhost") || isLoopbackIPv4(host);
}

bool isLoopbackOrigin(std::string_view origin) {
  const size_t scheme = origin.find("://");
  // The scheme must be non-empty, but its value is not checked.
  if (scheme == std::string_view::npos || scheme == 0) return false;
  std::string_view authority = origin.substr(scheme + 3);
  if (const size_t slash = authority.find('/'); slash != std::string_view::npos) authority = authority.substr(0, slash);
  // An authority that contains user information is refused outright.
  if (authority.find('@') != std::string_view::npos) return false;
  return isLoopbackHost(authority);
}

std::optional<Response> refuseForeignRequest(const Request& request) {
  // An absent header counts as acceptable, so a request with neither Host nor Origin passes.
  const bool hostOk = !request.host || isLoopbackHost(*request.host);
  const bool originOk = !request.origin || isLoopbackOrigin(*request.origin);
  if (hostOk && originOk) return std::nullopt;
  return textResponse(403, "403 forbidden\n");
}

}  // namespace quillmix
