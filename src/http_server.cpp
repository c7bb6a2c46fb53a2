#include "http_server.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <cctype>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include "log.hpp"
#include "loopback_guard.hpp"
#include "query.hpp"
#include "platform/clock.hpp"
#include "platform/stack_trace.hpp"

namespace quillmix {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// A request body that grows with the bytes that arrive; unlike Beast's string body it
// never reserves memory from the Content-Length a client announces.
struct GrowingBody {
  using value_type = std::string;
  static std::uint64_t size(const value_type& v) { return v.size(); }

  class reader {
   public:
    template <bool isRequest, class Fields>
    reader(http::header<isRequest, Fields>&, value_type& body) : body_(body) {}
    void init(const boost::optional<std::uint64_t>&, beast::error_code& ec) { ec = {}; }
    template <class ConstBufferSequence>
    std::size_t put(const ConstBufferSequence& buffers, beast::error_code& ec) {
      std::size_t n = 0;
      for (auto it = asio::buffer_sequence_begin(buffers); it != asio::buffer_sequence_end(buffers); ++it) {
        const asio::const_buffer b = *it;
        body_.append(static_cast<const char*>(b.data()), b.size());
        n += b.size();
      }
      ec = {};
      return n;
    }
    void finish(beast::error_code& ec) { ec = {}; }

   private:
    value_type& body_;
  };
};

// Largest request header block accepted, as common HTTP servers allow.
constexpr std::uint32_t kHeaderLimit = 1 << 20;

// Largest request body accepted. A write request naming every track of a large
// library (a hundred thousand tracks with full metadata) is about 40 MB; each
// connection holds its body whole, so a body far beyond any real request is refused
// before it fills the memory of the DJ's computer.
constexpr std::uint64_t kBodyLimit = std::uint64_t{128} << 20;

std::string httpDate() {
  thread_local time_t cachedSecond = 0;
  thread_local std::string cached;
  const time_t now = time(nullptr);
  if (now != cachedSecond) {
    const std::tm utc = platform::toUtcTime(now).value_or(std::tm{});
    char buf[64];
    const size_t n = strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &utc);
    cached.assign(buf, n);
    cachedSecond = now;
  }
  return cached;
}

// System error texts in the lower-case style of the service's other messages.
std::string describe(const beast::error_code& ec) {
  std::string text = ec.message();
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

// Splits a request target into its decoded path and raw query; nullopt when the
// target is not a path (or an absolute URL) or holds a malformed escape.
std::optional<std::pair<std::string, std::string>> splitTarget(std::string_view target) {
  if (target.starts_with("http://") || target.starts_with("https://")) {
    const size_t authority = target.find("://") + 3;
    const size_t slash = target.find_first_of("/?", authority);
    target = slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
  }
  if (target.empty() || target.front() != '/') return std::nullopt;
  std::string_view rawPath = target;
  std::string query;
  if (const size_t q = target.find('?'); q != std::string_view::npos) {
    rawPath = target.substr(0, q);
    query.assign(target.substr(q + 1));
  }
  std::optional<std::string> path = unescapePath(rawPath);
  if (!path) return std::nullopt;
  return std::make_pair(std::move(*path), std::move(query));
}

std::string peerName(const tcp::socket& socket) {
  beast::error_code ec;
  const tcp::endpoint ep = socket.remote_endpoint(ec);
  if (ec) return "unknown peer";
  std::ostringstream out;
  out << ep;
  return out.str();
}

http::response<http::string_body> toBeast(Response&& r, unsigned version, bool keepAlive, bool head) {
  http::response<http::string_body> res{static_cast<http::status>(r.status), version};
  for (auto& [name, value] : r.headers) res.set(name, value);
  res.set(http::field::date, httpDate());
  res.keep_alive(keepAlive);
  const std::size_t length = r.body.size();
  if (!head) res.body() = std::move(r.body);
  res.content_length(length);
  return res;
}

// Sends a refusal and ends the connection. The request may still be arriving (a
// body that was never read); closing a socket with unread bytes resets it, and the
// peer may then lose the answer before reading it. So the sending side is shut
// first and what the peer still sends is read and dropped, up to a bound.
void refuseAndClose(tcp::socket& socket, Response&& r, unsigned version) {
  auto res = toBeast(std::move(r), version, false, false);
  beast::error_code ec;
  http::write(socket, res, ec);
  if (ec) return;
  socket.shutdown(tcp::socket::shutdown_send, ec);
  constexpr size_t kDrainLimit = size_t{4} << 20;
  char sink[16384];
  for (size_t drained = 0; !ec && drained < kDrainLimit;) drained += socket.read_some(asio::buffer(sink), ec);
}

void writeError(tcp::socket& socket, http::status status, std::string_view text) {
  refuseAndClose(socket, textResponse(static_cast<int>(status), std::string(text) + "\n"), 11);
}

void serveConnection(tcp::socket socket, const Router& router) {
  const std::string peer = peerName(socket);
  beast::flat_buffer buffer;
  for (;;) {
    http::request_parser<GrowingBody> parser;
    parser.header_limit(kHeaderLimit);
    parser.body_limit(kBodyLimit);
    beast::error_code ec;
    http::read_header(socket, buffer, parser, ec);
    if (!ec) {
      const auto& header = parser.get();
      // Host and Origin are judged before the body is read, so that a request from a
      // foreign page never makes the service hold its body.
      if (header.count(http::field::host) > 1) return writeError(socket, http::status::bad_request, "400 Bad Request: too many Host headers");
      Request sender;
      if (auto it = header.find(http::field::host); it != header.end()) sender.host = std::string(it->value());
      if (auto it = header.find(http::field::origin); it != header.end()) sender.origin = std::string(it->value());
      if (auto refused = refuseForeignRequest(sender)) return refuseAndClose(socket, std::move(*refused), header.version());
      const auto expect = header.find(http::field::expect);
      if (expect != header.end() && beast::iequals(expect->value(), "100-continue")) {
        http::response<http::empty_body> cont{http::status::continue_, header.version()};
        http::write(socket, cont, ec);
      }
      if (!ec) http::read(socket, buffer, parser, ec);
    }
    if (ec == http::error::end_of_stream || ec == asio::error::eof || ec == asio::error::connection_reset) return;
    if (ec == http::error::header_limit) return writeError(socket, http::status::request_header_fields_too_large, "431 Request Header Fields Too Large");
    if (ec == http::error::body_limit) return writeError(socket, http::status::payload_too_large, "413 Payload Too Large");
    if (ec) {
      // A malformed request gets a plain refusal; the connection cannot be resynchronised.
      if (parser.got_some()) writeError(socket, http::status::bad_request, "400 Bad Request");
      return;
    }

    auto& message = parser.get();
    const unsigned version = message.version();
    const bool keepAlive = message.keep_alive();
    const bool head = message.method() == http::verb::head;

    Request request;
    request.method = std::string(message.method_string());
    request.peer = peer;
    if (auto it = message.find(http::field::host); it != message.end()) request.host = std::string(it->value());
    if (auto it = message.find(http::field::origin); it != message.end()) request.origin = std::string(it->value());
    auto target = splitTarget(message.target());
    if (!target) return writeError(socket, http::status::bad_request, "400 Bad Request");
    request.path = std::move(target->first);
    request.rawQuery = std::move(target->second);
    request.body = std::move(message.body());

    Response response;
    try {
      response = router.dispatch(request);
    } catch (const std::exception& e) {
      logLine("http: panic serving " + peer + ": " + e.what() + "\n" + platform::currentStackTrace());
      return;  // the socket closes without an answer
    } catch (...) {
      logLine("http: panic serving " + peer + ": unknown exception\n" + platform::currentStackTrace());
      return;
    }

    auto res = toBeast(std::move(response), version, keepAlive, head);
    http::write(socket, res, ec);
    if (ec || !keepAlive) {
      socket.shutdown(tcp::socket::shutdown_send, ec);
      return;
    }
  }
}

bool isTransientAcceptError(const beast::error_code& ec) {
  return ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space || ec == asio::error::no_memory ||
         ec == asio::error::connection_aborted || ec == asio::error::interrupted || ec == asio::error::try_again;
}

}  // namespace

struct HttpServer::Impl {
  asio::io_context io;
  std::vector<std::unique_ptr<tcp::acceptor>> acceptors;
  uint16_t port = 0;
};

HttpServer::HttpServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HttpServer::~HttpServer() = default;
uint16_t HttpServer::port() const { return impl_->port; }

Result<std::unique_ptr<HttpServer>> HttpServer::listen(int64_t port) {
  const std::string address = ":" + std::to_string(port);
  if (port < 0 || port > 65535) return std::unexpected(Error("listen tcp " + address + ": invalid port"));
  auto impl = std::make_unique<Impl>();

  const auto open = [&](const tcp::endpoint& ep, bool v6) -> beast::error_code {
    auto acceptor = std::make_unique<tcp::acceptor>(impl->io);
    beast::error_code ec;
    acceptor->open(ep.protocol(), ec);
    if (!ec && v6) acceptor->set_option(asio::ip::v6_only(true), ec);
    if (!ec) acceptor->set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) acceptor->bind(ep, ec);
    if (!ec) acceptor->listen(asio::socket_base::max_listen_connections, ec);
    if (!ec) {
      impl->port = acceptor->local_endpoint().port();
      impl->acceptors.push_back(std::move(acceptor));
    }
    return ec;
  };

  if (auto ec = open(tcp::endpoint(asio::ip::address_v4::loopback(), static_cast<uint16_t>(port)), false)) {
    return std::unexpected(Error("listen tcp " + address + ": bind: " + describe(ec)));
  }
  // IPv6 loopback where the host has it, on the same port as IPv4.
  if (auto ec = open(tcp::endpoint(asio::ip::address_v6::loopback(), impl->port), true)) {
    const bool unavailable = ec == asio::error::address_family_not_supported || ec == boost::system::errc::address_not_available;
    if (!unavailable && port != 0) return std::unexpected(Error("listen tcp [::1]" + address + ": bind: " + describe(ec)));
  }
  return std::unique_ptr<HttpServer>(new HttpServer(std::move(impl)));
}

Error HttpServer::serve(const Router& router) {
  std::mutex mutex;
  std::condition_variable failed;
  std::optional<Error> failure;

  std::vector<std::thread> loops;
  for (auto& acceptor : impl_->acceptors) {
    loops.emplace_back([&, a = acceptor.get()] {
      auto backoff = std::chrono::milliseconds(5);
      for (;;) {
        beast::error_code ec;
        tcp::socket socket(impl_->io);
        a->accept(socket, ec);
        if (ec) {
          if (isTransientAcceptError(ec)) {
            std::this_thread::sleep_for(backoff);
            backoff = std::min(backoff * 2, std::chrono::milliseconds(1000));
            continue;
          }
          std::lock_guard lock(mutex);
          if (!failure) failure = Error("accept tcp: " + describe(ec));
          failed.notify_all();
          return;
        }
        backoff = std::chrono::milliseconds(5);
        socket.set_option(tcp::no_delay(true), ec);
        std::thread(serveConnection, std::move(socket), std::cref(router)).detach();
      }
    });
  }
  std::unique_lock lock(mutex);
  failed.wait(lock, [&] { return failure.has_value(); });
  // The remaining accept loops are left running; the process ends right after this.
  for (auto& t : loops) t.detach();
  return *failure;
}

}  // namespace quillmix
