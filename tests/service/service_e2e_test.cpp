// Starts the real binary and checks what a peer and an operator observe.
#include <gtest/gtest.h>

#include <regex>

#include "build_info.hpp"
#include "testing/server_process.hpp"

namespace quillmix {
namespace {

using testing::HttpConnection;
using testing::logMessages;
using testing::request;
using testing::ServerProcess;

// The server is started once per suite on a free loopback port. Every test shares it, and a
// startup failure shows its stderr.
class ServiceE2E : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    port_ = testing::freeLoopbackPort();
    server_ = new ServerProcess({"-port", std::to_string(port_)});
    ASSERT_TRUE(server_->waitUntilListening(port_)) << server_->standardError();
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  // Each call opens a new connection for one round trip and gives nullopt if the server closes
  // first.
  static std::optional<testing::HttpResponse> send(const std::string& raw) {
    HttpConnection c(port_);
    return c.roundTrip(raw);
  }
  static inline uint16_t port_ = 0;
  static inline ServerProcess* server_ = nullptr;
};

TEST_F(ServiceE2E, VersionAnswersTheEnvelopeForEveryMethod) {
  // The expected body is a JSON envelope with its keys in sorted order, built from the build
  // constants and compared byte for byte.
  const std::string expected = std::string(R"({"data":{"buildTime":")") + std::string(BuildTime) +
                               R"(","gitCommit":")" + std::string(GitCommit) + R"(","version":")" +
                               std::string(Version) + R"("},"message":"","status":"success"})";
  for (const char* method : {"GET", "POST", "DELETE"}) {
    // The query is ignored and a malformed POST body is never parsed, so every method gets the
    // same 200.
    const auto r = send(request(method, "/version?ignored=1", method == std::string("POST") ? "{junk" : ""));
    ASSERT_TRUE(r) << method;
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->header("content-type"), "application/json");
    EXPECT_EQ(r->body, expected);
  }
  // Build constants: a UTC timestamp, seven lower-case hex digits and a three-part numeric
  // version.
  EXPECT_TRUE(std::regex_match(std::string(BuildTime), std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")));
  EXPECT_TRUE(std::regex_match(std::string(GitCommit), std::regex("[0-9a-f]{7}")));
  EXPECT_TRUE(std::regex_match(std::string(Version), std::regex(R"(\d+\.\d+\.\d+)")));
}

TEST_F(ServiceE2E, UnknownPathsAnswerPlain404) {
  // "/version/" gives a 404 here too; only non-canonical paths redirect.
  for (const char* target : {"/version/", "/Version", "/", "/nothing"}) {
    const auto r = send(request("GET", target));
    ASSERT_TRUE(r) << target;
    EXPECT_EQ(r->status, 404);
    EXPECT_EQ(r->body, "404 page not found\n");
    EXPECT_EQ(r->header("content-type"), "text/plain; charset=utf-8");
    EXPECT_EQ(r->header("x-content-type-options"), "nosniff");
  }
}

TEST_F(ServiceE2E, NonCanonicalPathsRedirect) {
  const auto a = send(request("GET", "//version"));
  ASSERT_TRUE(a);
  EXPECT_EQ(a->status, 301);
  EXPECT_EQ(a->header("location"), "/version");
  const auto b = send(request("GET", "/x/../version?a=1"));
  ASSERT_TRUE(b);
  EXPECT_EQ(b->status, 301);
  EXPECT_EQ(b->header("location"), "/version?a=1");
  // The escaped target is decoded before it is made canonical. The '?' from %3F goes back out as
  // %3F, so the Location reads "/c%3Fd/" and the query stays empty.
  const auto c = send(request("GET", "/a%20b/../c%3Fd/./"));
  ASSERT_TRUE(c);
  EXPECT_EQ(c->header("location"), "/c%3Fd/");
}

TEST_F(ServiceE2E, ForeignHostsAndOriginsAreRefused) {
  // Raw text is used because request() always sends a loopback Host.
  const auto byHost = send("GET /version HTTP/1.1\r\nHost: attacker.example:8090\r\n\r\n");
  ASSERT_TRUE(byHost);
  EXPECT_EQ(byHost->status, 403);
  EXPECT_EQ(byHost->body, "403 forbidden\n");
  EXPECT_EQ(byHost->header("content-type"), "text/plain; charset=utf-8");
  EXPECT_EQ(byHost->header("x-content-type-options"), "nosniff");
  const auto byOrigin = send(request("POST", "/upsert-database", "{}", "Origin: null\r\n"));
  ASSERT_TRUE(byOrigin);
  EXPECT_EQ(byOrigin->status, 403);
  // An HTTP/1.0 request with no Host at all is served, since an absent Host is not refused.
  const auto http10 = send("GET /version HTTP/1.0\r\n\r\n");
  ASSERT_TRUE(http10);
  EXPECT_EQ(http10->status, 200);
}

TEST_F(ServiceE2E, KeepsConnectionsOpenBetweenRequests) {
  // Three round trips on one socket show the server keeps the connection open after each response.
  HttpConnection c(port_);
  for (int i = 0; i < 3; ++i) {
    const auto r = c.roundTrip(request("GET", "/version"));
    ASSERT_TRUE(r) << i;
    EXPECT_EQ(r->status, 200);
  }
}

TEST_F(ServiceE2E, LogsStartAndListeningLines) {
  const auto messages = logMessages(server_->standardError());
  ASSERT_GE(messages.size(), 2u);
  EXPECT_EQ(messages[0], "[quillmix] Starting " + GetVersionInfo());
  EXPECT_EQ(messages[1], "[quillmix] Listening on :" + std::to_string(port_));
}

// -h exits 0 with usage text. A bad flag value exits 2 with a parse error line and usage, and logs
// nothing.
TEST(ServiceCommandLine, HelpAndBadArgumentsExitWithoutLogging) {
  ServerProcess help({"-h"});
  EXPECT_EQ(help.waitForExit(), 0);
  EXPECT_NE(help.standardError().find("  -port int\n    \tPort to listen on (default 8090)\n"), std::string::npos);

  ServerProcess bad({"-port=abc"});
  EXPECT_EQ(bad.waitForExit(), 2);
  const std::string err = bad.standardError();
  EXPECT_EQ(err.substr(0, err.find('\n')), "invalid value \"abc\" for flag -port: parse error");
  EXPECT_NE(err.find("Usage of "), std::string::npos);
  EXPECT_TRUE(logMessages(err).empty());
}

TEST(ServiceCommandLine, ListenerFailureLogsThreeLinesAndExitsOne) {
  const uint16_t port = testing::freeLoopbackPort();
  ServerProcess first({"-port", std::to_string(port)});
  ASSERT_TRUE(first.waitUntilListening(port));
  // The double-dash flag form is accepted too. The listening line is logged before the bind fails,
  // so a conflict gives three log lines and exit 1.
  ServerProcess second({"--port=" + std::to_string(port)});
  EXPECT_EQ(second.waitForExit(), 1);
  const auto messages = logMessages(second.standardError());
  ASSERT_EQ(messages.size(), 3u) << second.standardError();
  EXPECT_EQ(messages[0], "[quillmix] Starting " + GetVersionInfo());
  EXPECT_EQ(messages[1], "[quillmix] Listening on :" + std::to_string(port));
  EXPECT_NE(messages[2].find("address already in use"), std::string::npos) << messages[2];

  // Port 70000 is not rejected while flags are parsed; it still logs a listening line and then
  // fails with exit 1.
  ServerProcess outOfRange({"-port", "70000"});
  EXPECT_EQ(outOfRange.waitForExit(), 1);
  const auto lines = logMessages(outOfRange.standardError());
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1], "[quillmix] Listening on :70000");
}

}  // namespace
}  // namespace quillmix
