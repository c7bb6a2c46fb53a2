/*
 * These tests check the request path from raw target to handler and the pieces that guard it. A
 * path is first made canonical; if that changes it, the router answers 301 to the escaped
 * canonical form and keeps the query. Otherwise it looks the path up exactly, with any method
 * allowed, and answers a fixed plain-text 404 on a miss. The loopback guard decides which Host and
 * Origin values get a 403 before any handler runs. queryValue reads one decoded parameter from the
 * raw query.
 */
#include "router.hpp"

#include <gtest/gtest.h>

#include "loopback_guard.hpp"
#include "query.hpp"

namespace quillmix {
namespace {

TEST(Router, CanonicalisesRequestPaths) {
  // Dot segments collapse, repeated slashes merge and a trailing slash survives. ".." at the root
  // stays at "/", so "/a/b/../" gives "/a/" and "/../" gives "/".
  const std::vector<std::pair<std::string_view, std::string_view>> cases = {
      {"", "/"},
      {"/", "/"},
      {"version", "/version"},
      {"//version", "/version"},
      {"/x/../version", "/version"},
      {"/./version", "/version"},
      {"/version/", "/version/"},
      {"/a//b/", "/a/b/"},
      {"/..", "/"},
      {"/../", "/"},
      {"/a/b/..", "/a"},
      {"/a/b/../", "/a/"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(canonicalRequestPath(in), out) << in;
}

TEST(Router, EscapesLocationPathsSoTheyReadBack) {
  // Space, '?' and '%' are escaped so the Location reads back as the same path. '%' becomes %25 so
  // it is not taken as the start of an escape.
  EXPECT_EQ(escapeUrlPath("/a b?c%d"), "/a%20b%3Fc%25d");
  // Unreserved characters, sub-delimiters, ':', '@' and '/' pass through unchanged.
  EXPECT_EQ(escapeUrlPath("/x-_.~$&+,:;=@/y"), "/x-_.~$&+,:;=@/y");
  // Non-ASCII text is escaped byte by byte in upper-case hex, so the two UTF-8 bytes of é become
  // %C3%A9.
  EXPECT_EQ(escapeUrlPath("/caf\xC3\xA9"), "/caf%C3%A9");
}

// The handler echoes the method into the body, so a test can see which request reached it.
Router sampleRouter() {
  Router router;
  router.add("/version", [](const Request& r) {
    Response resp;
    resp.body = "version via " + r.method;
    return resp;
  });
  return router;
}

Request get(std::string path, std::string query = "") {
  Request r;
  r.method = "GET";
  r.path = std::move(path);
  r.rawQuery = std::move(query);
  return r;
}

TEST(Router, MatchesExactPathsForEveryMethod) {
  const Router router = sampleRouter();
  // "BREW" is not a standard method, which shows that the route matches every method and filters
  // none.
  for (const char* method : {"GET", "POST", "DELETE", "BREW"}) {
    Request r = get("/version");
    r.method = method;
    EXPECT_EQ(router.dispatch(r).body, std::string("version via ") + method);
  }
  // Matching is exact and case-sensitive. "/version/" is already canonical, so it reaches the
  // lookup and gets a 404, not a redirect.
  for (const char* path : {"/Version", "/version/", "/versions", "/"}) {
    const Response r = router.dispatch(get(path));
    EXPECT_EQ(r.status, 404) << path;
    EXPECT_EQ(r.body, "404 page not found\n");
    // The headers are an ordered vector, so this pins both their order and the absence of any
    // others.
    EXPECT_EQ(r.headers, (std::vector<std::pair<std::string, std::string>>{
                             {"Content-Type", "text/plain; charset=utf-8"}, {"X-Content-Type-Options", "nosniff"}}));
  }
}

TEST(Router, RedirectsNonCanonicalPathsKeepingTheQuery) {
  const Router router = sampleRouter();
  const auto location = [&](std::string path, std::string query) {
    const Response r = router.dispatch(get(std::move(path), std::move(query)));
    EXPECT_EQ(r.status, 301);
    for (const auto& [k, v] : r.headers) {
      if (k == "Location") return v;
    }
    return std::string("<none>");
  };
  EXPECT_EQ(location("//version", ""), "/version");
  EXPECT_EQ(location("/x/../version", "a=1"), "/version?a=1");
  // The path is made canonical before it is escaped: "/a b/../c d/./" becomes "/c d/" and then
  // "/c%20d/". The query is appended after '?' unchanged.
  EXPECT_EQ(location("/a b/../c d/./", "q"), "/c%20d/?q");
  // A literal '?' inside the path is just part of the segment "x?y", which ".." removes. An empty
  // query adds no '?'.
  EXPECT_EQ(location("/x?y/../z", ""), "/z");
}

TEST(LoopbackGuard, AcceptsOnlyLoopbackHosts) {
  // Accepted: localhost in any case, one trailing dot, an optional port, any dotted 127.x.y.z and
  // a bracketed ::1.
  for (const char* host : {"localhost", "LOCALHOST", "localhost.", "localhost:8090", "LocalHost.:1", "127.0.0.1",
                           "127.0.0.1:8090", "127.5.6.7", "127.255.255.255.", "[::1]", "[::1]:8090"}) {
    EXPECT_TRUE(isLoopbackHost(host)) << host;
  }
  // Refused: near-miss names, a double dot, wrong octet counts, values over 255, leading zeros,
  // hex and integer forms, other or mapped IPv6, an unbracketed ::1, bad ports and trailing junk.
  for (const char* host : {"", "example.com", "localhost.example.com", "evil-localhost", "localhost..", "128.0.0.1",
                           "127.0.0", "127.0.0.1.2", "127.0.0.256", "127.0.0.01", "0x7f.0.0.1", "2130706433",
                           "[::2]", "[::ffff:127.0.0.1]", "::1", "localhost:abc", "[::1]x", "127.0.0.1:80:80"}) {
    EXPECT_FALSE(isLoopbackHost(host)) << host;
  }
}

TEST(LoopbackGuard, RefusesForeignHostsAndOrigins) {
  // Any refusal must be a 403 with the fixed body. The lambda reports only whether a refusal
  // happened.
  const auto refused = [](std::optional<std::string> host, std::optional<std::string> origin) {
    Request r = get("/version");
    r.host = std::move(host);
    r.origin = std::move(origin);
    const auto answer = refuseForeignRequest(r);
    if (answer) {
      EXPECT_EQ(answer->status, 403);
      EXPECT_EQ(answer->body, "403 forbidden\n");
    }
    return answer.has_value();
  };
  // Absent headers pass, and an Origin's port need not match the Host's.
  EXPECT_FALSE(refused(std::nullopt, std::nullopt));
  EXPECT_FALSE(refused("localhost:8090", std::nullopt));
  EXPECT_FALSE(refused("127.0.0.1:8090", "http://localhost:3000"));
  EXPECT_FALSE(refused("[::1]:8090", "https://127.0.0.1"));
  EXPECT_FALSE(refused(std::nullopt, "http://[::1]:5173"));
  EXPECT_TRUE(refused("attacker.example:8090", std::nullopt));
  // A literal "null" Origin, userinfo before the host and a bare host with no scheme are all
  // refused.
  EXPECT_TRUE(refused("localhost:8090", "null"));
  EXPECT_TRUE(refused("localhost:8090", "https://attacker.example"));
  EXPECT_TRUE(refused("localhost:8090", "http://localhost.attacker.example"));
  EXPECT_TRUE(refused("localhost:8090", "http://user@localhost"));
  EXPECT_TRUE(refused("localhost:8090", "localhost"));
}

TEST(Query, TakesTheFirstWellFormedPair) {
  // The first pair is used only if it is well formed. Keys are decoded and compared
  // case-sensitively, '+' becomes a space and a key alone gives "". A ';' or bad escape skips that
  // pair, and "&&" is skipped as an empty pair.
  const std::vector<std::tuple<std::string_view, std::optional<std::string>>> cases = {
      {"", std::nullopt},
      {"seratoPath=/x", "/x"},
      {"seratoPath=/x&seratoPath=/y", "/x"},
      {"seratopath=/x", std::nullopt},
      {"seratoPath", ""},
      {"seratoPath=", ""},
      {"seratoPath=a+b%20c", "a b c"},
      {"seratoPath=a%2Bb", "a+b"},
      {"seratoPath=a;b", std::nullopt},
      {"seratoPath=a%3Bb", "a;b"},
      {"seratoPath=a;b&seratoPath=/z", "/z"},
      {"seratoPath=%zz&seratoPath=/z", "/z"},
      {"seratoPath=%4", std::nullopt},
      {"seratoPath=x=y", "x=y"},
      {"a=1&&seratoPath=%2Fm%C3%BAsica", "/m\xC3\xBAsica"},
      {"serato%50ath=/enc", "/enc"},
      {"seratoPath=%00", std::string(1, '\0')},
  };
  for (const auto& [query, value] : cases) EXPECT_EQ(queryValue(query, "seratoPath"), value) << query;
}

}  // namespace
}  // namespace quillmix
