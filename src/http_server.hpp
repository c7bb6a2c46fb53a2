// The HTTP/1.1 server: loopback listeners (127.0.0.1 and ::1) and one thread per
// connection, so a slow request or many idle keep-alive connections never delay a
// request on another connection. Requests pass the loopback guard, then the router.
// A handler that throws is logged with a stack trace and only its connection closes.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/error.hpp"
#include "router.hpp"

namespace quillmix {

class HttpServer {
 public:
  // Opens the listeners; port 0 lets the system choose one port for both.
  static Result<std::unique_ptr<HttpServer>> listen(int64_t port);
  ~HttpServer();

  uint16_t port() const;
  // Serves until a listener fails and returns that failure. `router` must outlive it.
  Error serve(const Router& router);

 private:
  struct Impl;
  explicit HttpServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace quillmix
