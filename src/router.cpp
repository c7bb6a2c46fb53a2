/*
 * Maps a request to a response: a path that differs from its canonical form gets a 301 whose
 * Location is the percent-escaped canonical path plus the raw query. Otherwise the first route
 * whose string equals the path runs, and anything else gets a 404.
 */
#include "router.hpp"

#include "platform/path_lexical.hpp"

namespace quillmix {

std::string canonicalRequestPath(std::string_view path) {
  if (path.empty()) return "/";
  std::string p;
  // A relative input such as "a" is first rooted, so it becomes "/a" before cleaning.
  if (path.front() != '/') p.push_back('/');
  p.append(path);
  std::string cleaned = path::clean(p);
  // The trailing slash is taken from the input; the test against "/" keeps the root from turning
  // into "//".
  if (p.back() == '/' && cleaned != "/") cleaned.push_back('/');
  return cleaned;
}

std::string escapeUrlPath(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(path.size());
  for (const char ch : path) {
    const auto c = static_cast<unsigned char>(ch);
    // Letters, digits and these marks are kept. Everything else becomes upper-case %XX, including
    // '%', '?', '#', space and bytes of 0x80 and above: a space becomes %20 and '?' becomes %3F,
    // so it is not read as the start of the query.
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '_' || c == '.' || c == '~' || c == '$' || c == '&' || c == '+' || c == ',' || c == '/' ||
                      c == ':' || c == ';' || c == '=' || c == '@';
    if (keep) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  return out;
}

namespace {
std::string htmlEscape(std::string_view text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '<': out.append("&lt;"); break;
      case '>': out.append("&gt;"); break;
      case '&': out.append("&amp;"); break;
      case '"': out.append("&#34;"); break;
      case '\'': out.append("&#39;"); break;
      default: out.push_back(c);
    }
  }
  return out;
}
}  // namespace

void Router::add(std::string path, Handler handler) { routes_.emplace_back(std::move(path), std::move(handler)); }

Response Router::dispatch(const Request& request) const {
  const std::string canonical = canonicalRequestPath(request.path);
  if (canonical != request.path) {
    std::string location = escapeUrlPath(canonical);
    if (!request.rawQuery.empty()) location.append("?").append(request.rawQuery);
    Response r;
    r.status = 301;
    r.headers = {{"Location", location}};
    // Only GET and HEAD get an HTML body with the escaped link.
    if (request.method == "GET" || request.method == "HEAD") {
      r.headers.emplace_back("Content-Type", "text/html; charset=utf-8");
      r.body = "<a href=\"" + htmlEscape(location) + "\">Moved Permanently</a>.\n\n";
    }
    return r;
  }
  // The search is linear and stops at the first match, so a duplicate path registered later is
  // never reached.
  for (const auto& [routePath, handler] : routes_) {
    if (routePath == canonical) return handler(request);
  }
  return textResponse(404, "404 page not found\n");
}

}  // namespace quillmix
