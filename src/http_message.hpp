// Plain request and response values passed between the HTTP server, the router and
// the handlers. Nothing here knows about sockets, so handlers are testable alone.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quillmix {

struct Request {
  std::string method;    // as sent, case preserved ("GET", "post")
  std::string path;      // decoded path of the request target ("/a b" for "/a%20b")
  std::string rawQuery;  // query text after "?", undecoded; empty when none
  std::optional<std::string> host;    // Host header, when present
  std::optional<std::string> origin;  // Origin header, when present
  std::string body;
  std::string peer;  // "address:port" of the client, for log lines
};

struct Response {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

using Handler = std::function<Response(const Request&)>;

// A plain-text answer with the headers browsers need not to sniff it.
Response textResponse(int status, std::string body);

}  // namespace quillmix
