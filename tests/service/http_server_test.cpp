// The server in-process, with routes that only a test needs: a handler that throws
// and a handler that blocks until released.
#include "http_server.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "testing/http_client.hpp"

namespace quillmix {
namespace {

using testing::HttpConnection;
using testing::request;

// Shared by the /wait handler on a server thread and the test thread, and guarded by mutex. The
// handler sets entered when it starts waiting. The test sets open to release it. Each change is
// signalled through cv.
struct Gate {
  std::mutex mutex;
  std::condition_variable cv;
  bool open = false;
  bool entered = false;
};

class HttpServerTest : public ::testing::Test {
 protected:
  // Listening on port 0 lets the system choose a free port, which server_->port() reports. Serving
  // runs on a detached thread for the rest of the process, so the router, gate and server are
  // never deleted.
  static void SetUpTestSuite() {
    router_ = new Router();
    gate_ = new Gate();
    router_->add("/ok", [](const Request& r) {
      Response resp;
      // Echoes every field separated by colons. "PATCH /ok?a=%41+b" with "payload" gives
      // "ok:PATCH:/ok:a=%41+b:payload": the path is decoded but the query stays raw.
      resp.body = "ok:" + r.method + ":" + r.path + ":" + r.rawQuery + ":" + r.body;
      return resp;
    });
    router_->add("/throw", [](const Request&) -> Response { throw std::runtime_error("handler broke"); });
    router_->add("/wait", [](const Request&) {
      std::unique_lock lock(gate_->mutex);
      gate_->entered = true;
      gate_->cv.notify_all();
      // The predicate guards against spurious wakeups. If open is never set within 30 s, the
      // answer body is "timed out".
      gate_->cv.wait_for(lock, std::chrono::seconds(30), [] { return gate_->open; });
      Response resp;
      resp.body = gate_->open ? "released" : "timed out";
      return resp;
    });
    auto server = HttpServer::listen(0);
    ASSERT_TRUE(server) << server.error().text();
    server_ = server->release();
    std::thread([] { server_->serve(*router_); }).detach();
  }
  static inline Router* router_ = nullptr;
  static inline HttpServer* server_ = nullptr;
  static inline Gate* gate_ = nullptr;
};

TEST_F(HttpServerTest, PassesMethodDecodedPathQueryAndBody) {
  HttpConnection c(server_->port());
  const auto r = c.roundTrip(request("PATCH", "/ok?a=%41+b", "payload"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "ok:PATCH:/ok:a=%41+b:payload");
  // "%6F" decodes to "o", so the request reaches /ok; with no query or body, both fields are
  // empty.
  const auto escaped = c.roundTrip(request("GET", "/%6Fk"));
  ASSERT_TRUE(escaped);
  EXPECT_EQ(escaped->body, "ok:GET:/ok::");
}

TEST_F(HttpServerTest, MalformedRequestsAreRefused) {
  HttpConnection badEscape(server_->port());
  const auto a = badEscape.roundTrip(request("GET", "/o%zzk"));
  ASSERT_TRUE(a);
  EXPECT_EQ(a->status, 400);
  HttpConnection garbage(server_->port());
  const auto b = garbage.roundTrip("NOT A REQUEST\r\n\r\n");
  ASSERT_TRUE(b);
  EXPECT_EQ(b->status, 400);
  HttpConnection conflicting(server_->port());
  const auto c = conflicting.roundTrip(
      "POST /ok HTTP/1.1\r\nHost: localhost\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\nabcd");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->status, 400);
}

TEST_F(HttpServerTest, AThrowingHandlerClosesOnlyItsConnection) {
  // Capture the process's standard error to read the log entry.
  const auto logPath = std::filesystem::temp_directory_path() / ("quillmix-log-" + std::to_string(::getpid()));
  // The original descriptor is saved so stderr can be restored before any assertion prints.
  const int saved = ::dup(STDERR_FILENO);
  const int logFd = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ::dup2(logFd, STDERR_FILENO);

  // A keep-alive connection used before the throw, to show that it survives it.
  HttpConnection other(server_->port());
  ASSERT_TRUE(other.roundTrip(request("GET", "/ok")));
  HttpConnection victim(server_->port());
  victim.sendRaw(request("GET", "/throw"));
  // Returns nothing when the peer closes without answering.
  const auto none = victim.readResponse();
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  ::close(logFd);

  EXPECT_FALSE(none) << "a throwing handler must not answer";
  const auto after = other.roundTrip(request("GET", "/ok"));
  ASSERT_TRUE(after);
  EXPECT_EQ(after->status, 200);

  std::ifstream in(logPath);
  std::stringstream log;
  log << in.rdbuf();
  std::filesystem::remove(logPath);
  const std::string text = log.str();
  // The log entry names the peer address and the exception's message.
  EXPECT_NE(text.find("127.0.0.1:"), std::string::npos) << text;
  EXPECT_NE(text.find("handler broke"), std::string::npos) << text;
  // The stack trace follows on further lines.
  EXPECT_GT(std::count(text.begin(), text.end(), '\n'), 2) << text;
}

TEST_F(HttpServerTest, ABlockedRequestDoesNotDelayAnotherConnection) {
  HttpConnection slow(server_->port());
  slow.sendRaw(request("GET", "/wait"));
  {
    std::unique_lock lock(gate_->mutex);
    // Ensures the slow request is really blocked in its handler before the fast one is sent.
    ASSERT_TRUE(gate_->cv.wait_for(lock, std::chrono::seconds(10), [] { return gate_->entered; }));
  }
  // Many idle keep-alive connections on top of the blocked one.
  std::vector<std::unique_ptr<HttpConnection>> idle;
  // These connect but send nothing, so each one holds a connection open.
  for (int i = 0; i < 50; ++i) idle.push_back(std::make_unique<HttpConnection>(server_->port()));

  HttpConnection fast(server_->port());
  const auto r = fast.roundTrip(request("GET", "/ok"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  {
    std::lock_guard lock(gate_->mutex);
    // open is set under the mutex so the handler's predicate check cannot miss it.
    gate_->open = true;
  }
  gate_->cv.notify_all();
  // Had the fast request waited for the slow one, the slow handler would have timed out.
  const auto released = slow.readResponse();
  ASSERT_TRUE(released);
  EXPECT_EQ(released->body, "released");
}

}  // namespace
}  // namespace quillmix
