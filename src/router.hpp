// Exact, case-sensitive routing of request paths to handlers. A path that is not in
// canonical form is redirected (301) to its canonical form with the query kept;
// an unknown path gets a plain-text 404. The method never affects routing.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http_message.hpp"

namespace quillmix {

// The canonical form of a decoded request path: "/" for empty, a leading "/",
// no "//", "." or ".." elements, and a trailing "/" kept when the path had one.
std::string canonicalRequestPath(std::string_view path);

// Percent-escapes a path for a Location header so that it reads back unchanged.
std::string escapeUrlPath(std::string_view path);

class Router {
 public:
  void add(std::string path, Handler handler);
  Response dispatch(const Request& request) const;
  const std::vector<std::pair<std::string, Handler>>& routes() const { return routes_; }

 private:
  std::vector<std::pair<std::string, Handler>> routes_;
};

}  // namespace quillmix
