// Hostile peers against the real binary: malformed and oversized requests, bodies
// that never end or nest without end, crate names that try to leave Subcrates, and
// requests from foreign hosts and pages. Each gets a clean refusal or its specified
// answer, the library is left exactly as it was (but for what a request may
// legitimately create), and the service goes on answering.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "testing/chunk_builder.hpp"
#include "testing/server_process.hpp"
#include "testing/temp_folder.hpp"

namespace quillmix {
namespace {

using namespace quillmix::testing;
namespace fs = std::filesystem;

// Every file and folder below `root` with its bytes ("<dir>" for a folder).
std::map<std::string, std::string> snapshot(const std::string& root) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    const std::string rel = fs::relative(e.path(), root).string();
    if (e.is_directory()) {
      out[rel] = "<dir>";
    } else {
      std::ifstream in(e.path(), std::ios::binary);
      out[rel].assign(std::istreambuf_iterator<char>(in), {});
    }
  }
  return out;
}

std::string jsonString(std::string_view s) {
  std::string out = "\"";
  for (const char c : s) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out + "\"";
}

// A connection whose reads give up after 20 s: a missing answer fails the test.
class Peer : public HttpConnection {
 public:
  explicit Peer(uint16_t port) : HttpConnection(port) { setReceiveTimeout(20); }
};

class HostileHttp : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    port_ = freeLoopbackPort();
    server_ = new ServerProcess({"-port", std::to_string(port_)});
    ASSERT_TRUE(server_->waitUntilListening(port_)) << server_->standardError();
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    lib_.write("database V2", kDatabaseVersion + chunk("otrk", {text("pfil", "Music/a.mp3")}));
    lib_.write("Subcrates/existing.crate", kCrateVersion + chunk("otrk", {text("ptrk", "Music/a.mp3")}));
    before_ = snapshot(lib_.path());
  }
  // The service still answers, and the library is as it was.
  void expectServingAndUntouched() {
    Peer c(port_);
    const auto r = c.roundTrip(request("GET", "/version"));
    ASSERT_TRUE(r) << "the service stopped answering";
    EXPECT_EQ(r->status, 200);
    EXPECT_TRUE(snapshot(lib_.path()) == before_) << "the library changed";
  }
  std::string crateBody() const {
    return R"({"seratoPath":)" + jsonString(lib_.path()) + R"(,"crateName":"New","tracks":[{"filePath":"/m/b.mp3"}]})";
  }
  std::string upsertBody() const {
    return R"({"seratoPath":)" + jsonString(lib_.path()) + R"(,"tracks":[{"filePath":"/m/b.mp3"}]})";
  }

  static inline uint16_t port_ = 0;
  static inline ServerProcess* server_ = nullptr;
  TempFolder lib_;
  std::map<std::string, std::string> before_;
};

TEST_F(HostileHttp, MalformedRequestsAreRefusedAndTheConnectionClosed) {
  const std::string post = "POST /write-crate HTTP/1.1\r\nHost: localhost\r\n";
  const std::pair<std::string, int> cases[] = {
      {"GET\r\n\r\n", 400},
      {"GET / HTTP/9.9\r\nHost: localhost\r\n\r\n", 400},
      {"GET /version HTTP/1.1 extra\r\n\r\n", 400},
      {std::string("\0\1\2 / HTTP/1.1\r\n\r\n", 17), 400},
      {"GET /version HTTP/1.1\nHost: localhost\n\n", 400},
      {"GET /o%zzk HTTP/1.1\r\nHost: localhost\r\n\r\n", 400},
      {"GET /version HTTP/1.1\r\nBad Header: x\r\n\r\n", 400},
      {"GET /version HTTP/1.1\r\nHost: localhost\r\nHost: localhost\r\n\r\n", 400},
      {post + "Content-Length: -1\r\n\r\n", 400},
      {post + "Content-Length: 5\r\nContent-Length: 6\r\n\r\n{}{}{}", 400},
      {post + "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 400},
      {post + "Transfer-Encoding: chunked\r\nTransfer-Encoding: identity\r\n\r\n0\r\n\r\n", 400},
      {post + "Transfer-Encoding: chunked\r\n\r\nZZ\r\n{}\r\n0\r\n\r\n", 400},
      {"GET /version HTTP/1.1\r\nHost: localhost\r\nX-Big: " + std::string(2 << 20, 'a') + "\r\n\r\n", 431},
      // Announced far beyond any real request: refused before a byte of it is read.
      {post + "Content-Length: 99999999999\r\n\r\n{", 413},
  };
  for (const auto& [raw, status] : cases) {
    Peer c(port_);
    const auto r = c.roundTrip(raw);
    ASSERT_TRUE(r) << raw.substr(0, 60);
    EXPECT_EQ(r->status, status) << raw.substr(0, 60);
    EXPECT_EQ(r->header("connection"), "close") << raw.substr(0, 60);
    EXPECT_TRUE(c.closedByPeer()) << raw.substr(0, 60);
  }
  expectServingAndUntouched();
}

TEST_F(HostileHttp, BodiesThatNeverEnd) {
  // A chunked body that goes on past the limit is cut off with 413.
  {
    Peer c(port_);
    c.sendRaw("POST /upsert-database HTTP/1.1\r\nHost: localhost\r\nTransfer-Encoding: chunked\r\n\r\n");
    const std::string piece = "100000\r\n" + std::string(0x100000, ' ') + "\r\n";
    for (int i = 0; i < 129; ++i) c.sendRaw(piece);
    const auto r = c.readResponse();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 413);
  }
  // One that stalls holds only its own connection.
  Peer stalled(port_);
  stalled.sendRaw("POST /write-crate HTTP/1.1\r\nHost: localhost\r\nContent-Length: 100000\r\n\r\n{\"seratoPath\":");
  expectServingAndUntouched();
}

TEST_F(HostileHttp, AMillionNestedBracketsAreADecodingError) {
  const std::string deep(1'000'000, '[');
  std::string objects;
  for (int i = 0; i < 200'000; ++i) objects += R"({"a":)";
  for (const char* route : {"/write-crate", "/upsert-database"}) {
    for (const std::string* body : std::initializer_list<const std::string*>{&deep, &objects}) {
      Peer c(port_);
      const auto r = c.roundTrip(request("POST", route, *body));
      ASSERT_TRUE(r) << route;
      EXPECT_EQ(r->status, 200);
      const char open = (*body)[0];
      EXPECT_EQ(r->body, std::string(R"({"data":null,"message":"Invalid payload: invalid character ')") + open +
                             R"(' exceeded max depth","status":"error"})")
          << route;
    }
  }
  expectServingAndUntouched();
}

TEST_F(HostileHttp, CrateNamesCannotLeaveSubcrates) {
  const std::string body = R"({"seratoPath":)" + jsonString(lib_.path()) +
                           R"(,"crateName":"../../../tmp/evil","parentPathSegments":["..","/etc","..\\..\\x"],)"
                           R"("tracks":[{"filePath":"/m/b.mp3"}]})";
  Peer c(port_);
  const auto r = c.roundTrip(request("POST", "/write-crate", body));
  ASSERT_TRUE(r);
  const std::string name = "..%%etc%%....x%%......tmpevil.crate";
  EXPECT_EQ(r->body, R"({"data":{"crateFilePath":)" + jsonString(lib_.at("Subcrates/" + name)) +
                         R"(},"message":"","status":"success"})");
  auto after = snapshot(lib_.path());
  EXPECT_EQ(after.erase("Subcrates/" + name), 1u) << "the crate is not where it belongs";
  EXPECT_TRUE(after == before_) << "something else changed";
  // A request path that climbs is only redirected.
  const auto climb = c.roundTrip(request("GET", "/%2e%2e/../crates?seratoPath=/"));
  ASSERT_TRUE(climb);
  EXPECT_EQ(climb->status, 301);
  EXPECT_EQ(climb->header("location"), "/crates?seratoPath=/");
}

TEST_F(HostileHttp, ForeignHostsAndOriginsChangeNothing) {
  const std::string hosts[] = {"evil.example", "localhost.evil.example", "127.0.0.1.nip.io", "127.0.0.1@evil.example",
                               "[::1].evil.example", "2130706433", "0x7f.0.0.1", "", "localhost:80@evil.example"};
  const std::string origins[] = {"null", "http://evil.example", "http://localhost.evil.example",
                                 "http://127.0.0.1@evil.example", "file://", "http://[::1].evil.example"};
  std::vector<std::string> headers;
  for (const auto& h : hosts) headers.push_back("Host: " + h + "\r\n");
  for (const auto& o : origins) headers.push_back("Host: localhost\r\nOrigin: " + o + "\r\n");
  for (const auto& header : headers) {
    for (const auto& [route, body] : {std::pair{"/write-crate", crateBody()}, std::pair{"/upsert-database", upsertBody()}}) {
      // Only the head is sent: the refusal must not wait for the body.
      Peer c(port_);
      c.sendRaw(std::string("POST ") + route + " HTTP/1.1\r\n" + header + "Content-Length: " +
                std::to_string(body.size()) + "\r\n\r\n");
      const auto r = c.readResponse();
      ASSERT_TRUE(r) << header;
      EXPECT_EQ(r->status, 403) << header;
      EXPECT_EQ(r->body, "403 forbidden\n");
      c.sendRaw(body);
      EXPECT_TRUE(c.closedByPeer()) << header;
    }
  }
  expectServingAndUntouched();
}

}  // namespace
}  // namespace quillmix
