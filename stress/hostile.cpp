// The hostile-peer phase: malformed, mutated and random requests, oversized and
// endless ones, crate names that try to climb out of Subcrates, and requests from
// foreign hosts and pages. Every case must end in a well-formed answer or a plain
// close, within seconds; the service must keep answering; and the library may only
// gain what a well-formed loopback request asked for.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <set>

#include "phases.hpp"
#include "seratoreader/seratoreader.hpp"
#include "seratowriter/path_rules.hpp"

namespace quillmix::stress {
namespace {

// Sends `raw`, closes the sending side, and reads until the service closes or the
// time runs out. The outcome: the status of the first answer, 0 for a close without
// an answer, -1 for bytes that are not an HTTP answer, -2 when nothing ended in time.
int exchangeRaw(uint16_t port, const std::string& raw, int seconds = 10, std::string* answer = nullptr) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    // -3 means no connection at all. Like every negative outcome, runHostile treats it as a
    // failure.
    return -3;
  }
  // Both timeouts bound each single send and recv at `seconds`, so a service that stops reading or
  // stops answering ends the exchange instead of hanging it.
  const timeval tv{seconds, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  std::string_view rest = raw;
  while (!rest.empty()) {
    const ssize_t n = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
    if (n <= 0) break;  // the service may refuse before reading everything
    rest.remove_prefix(static_cast<size_t>(n));
  }
  ::shutdown(fd, SHUT_WR);
  std::string got;
  char buf[65536];
  int outcome = 0;
  for (;;) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n == 0) break;
    if (n < 0) {
      outcome = (errno == EAGAIN || errno == EWOULDBLOCK) ? -2 : 0;  // a reset is a plain close
      break;
    }
    got.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  if (answer) *answer = got;
  if (outcome == -2) return -2;
  if (got.empty()) return 0;
  // An answer must begin with an HTTP/1.x status line. The three digits after the 9-byte prefix
  // are the status, so "HTTP/1.1 413 ..." gives 413.
  if (got.size() < 12 || !(got.starts_with("HTTP/1.1 ") || got.starts_with("HTTP/1.0 "))) return -1;
  return std::atoi(got.substr(9, 3).c_str());
}

// One raw request with the statuses that count as right. An empty set accepts any status, but
// still not a timeout, a refused connection or a non-HTTP answer.
struct Case {
  std::string label;
  std::string raw;
  std::set<int> allowed;  // statuses that are right; 0 stands for a close without an answer
};

// A request line and its headers, ended by the blank line, with no body.
std::string head(const std::string& method, const std::string& target, const std::string& headers) {
  return method + " " + target + " HTTP/1.1\r\n" + headers + "\r\n";
}

std::vector<Case> fixedCases(const std::string& lib) {
  const std::string host = "Host: localhost\r\n";
  // `post` stops before the blank line, so each case adds its own length or encoding headers
  // first.
  const std::string post = "POST /write-crate HTTP/1.1\r\n" + host;
  const std::string body = crateBody(lib, "never written", {"/x.mp3"});
  std::vector<Case> cases = {
      {"no version", "GET\r\n\r\n", {400}},
      {"unknown version", "GET / HTTP/9.9\r\n" + host + "\r\n", {400}},
      {"extra words", "GET /version HTTP/1.1 extra\r\n\r\n", {400}},
      {"control bytes", std::string("\0\1\2 / HTTP/1.1\r\n\r\n", 17), {400}},
      {"bare line feeds", "GET /version HTTP/1.1\nHost: localhost\n\n", {400}},
      {"bad escape", head("GET", "/o%zzk", host), {400}},
      {"space in a header name", head("GET", "/version", "Bad Header: x\r\n"), {400}},
      {"two hosts", head("GET", "/version", host + host), {400}},
      {"negative length", post + "Content-Length: -1\r\n\r\n", {400}},
      {"two lengths", post + "Content-Length: 5\r\nContent-Length: 6\r\n\r\n" + body, {400}},
      {"length and chunked", post + "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", {400}},
      {"chunked then identity", post + "Transfer-Encoding: chunked\r\nTransfer-Encoding: identity\r\n\r\n0\r\n\r\n", {400}},
      {"bad chunk size", post + "Transfer-Encoding: chunked\r\n\r\nZZ\r\n{}\r\n0\r\n\r\n", {400}},
      {"huge header", head("GET", "/version", host + "X-Big: " + std::string(2 << 20, 'a') + "\r\n"), {431}},
      {"many headers", head("GET", "/version", host + [] {
         std::string h;
         for (int i = 0; i < 150000; ++i) h += "X-" + std::to_string(i) + ": v\r\n";
         return h;
       }()), {431}},
      {"announced huge body", post + "Content-Length: 99999999999\r\n\r\n{", {413}},
      {"body cut short", post + "Content-Length: 1000\r\n\r\n" + body.substr(0, 20), {0, 400}},
      {"climbing path", head("GET", "/%2e%2e/../version", host), {301}},
      {"absolute target", head("GET", "http://evil.example/version", host), {200}},
      {"asterisk target", head("OPTIONS", "*", host), {400}},
  };
  // Both writing routes get a body of a million open brackets and one of 200,000 unclosed objects.
  // The status expected for these is 200.
  for (const std::string route : {"/write-crate", "/upsert-database"}) {
    const std::string deep(1'000'000, '[');
    std::string objects;
    for (int i = 0; i < 200'000; ++i) objects += R"({"a":)";
    cases.push_back({"a million [ to " + route, testing::request("POST", route, deep), {200}});
    cases.push_back({"deep objects to " + route, testing::request("POST", route, objects), {200}});
  }
  return cases;
}

// Each of the 13 Host values, and each of the 7 Origins sent with a local Host, is paired with a
// sound crate write and a sound upsert. That makes 40 requests, all of which must be refused with
// 403.
std::vector<Case> foreignCases(const std::string& lib) {
  std::vector<Case> cases;
  const std::string hosts[] = {"evil.example", "localhost.evil.example", "127.0.0.1.nip.io", "127.0.0.1@evil.example",
                               "[::1].evil.example", "2130706433", "0x7f.0.0.1", "", "localhost:80@evil.example",
                               "LOCALHOST.EVIL", "127.1", "0.0.0.0", "[::ffff:127.0.0.1]"};
  const std::string origins[] = {"null", "http://evil.example", "http://localhost.evil.example",
                                 "http://127.0.0.1@evil.example", "file://", "http://[::1].evil.example",
                                 "https://127.0.0.1.evil.example:8090"};
  std::vector<std::string> headers;
  for (const auto& h : hosts) headers.push_back("Host: " + h + "\r\n");
  for (const auto& o : origins) headers.push_back("Host: localhost\r\nOrigin: " + o + "\r\n");
  for (const auto& h : headers) {
    const std::string crate = crateBody(lib, "foreign", {"/x.mp3"});
    const std::string upsert = upsertBody(lib, {"/foreign.mp3"});
    // Both routes share one label per header, so a failure names the header but not the route.
    cases.push_back({"foreign " + h, "POST /write-crate HTTP/1.1\r\n" + h + "Content-Length: " +
                                         std::to_string(crate.size()) + "\r\n\r\n" + crate, {403}});
    cases.push_back({"foreign " + h, "POST /upsert-database HTTP/1.1\r\n" + h + "Content-Length: " +
                                         std::to_string(upsert.size()) + "\r\n\r\n" + upsert, {403}});
  }
  return cases;
}

// Requests whose head is damaged at random; the body (which names the library) is
// left alone, so that a damaged request can only ever write where a sound one would.
std::vector<Case> mutatedCases(const std::string& lib, int count) {
  const std::vector<std::string> templates = {
      testing::request("GET", "/crates?seratoPath=" + urlEncode(lib)),
      testing::request("GET", "/read-media-entities?seratoPath=" + urlEncode(lib + "/database V2")),
      testing::request("POST", "/write-crate", crateBody(lib, "mutated", {"/m/a.mp3", "/m/b.mp3"})),
      testing::request("POST", "/upsert-database", upsertBody(lib, {"/m/a.mp3", "/m/b.mp3"})),
      testing::request("GET", "/version", "", "Connection: keep-alive\r\nOrigin: http://localhost:3000\r\n"),
  };
  Random rng(99);
  std::vector<Case> cases;
  for (int i = 0; i < count; ++i) {
    // The template choice and every damage step come from a fixed seed, so the same cases come
    // back on each run.
    const std::string& t = templates[rng.below(templates.size())];
    // headEnd points just past the blank line, so only the head is damaged.
    const size_t headEnd = t.find("\r\n\r\n") + 4;
    std::string h = t.substr(0, headEnd);
    const std::string body = t.substr(headEnd);
    // Applies one to four damage steps, each chosen among six kinds.
    for (size_t m = 0, n = 1 + rng.below(4); m < n; ++m) {
      const size_t at = rng.below(h.size());
      switch (rng.below(6)) {
        case 0: h[at] = static_cast<char>(rng.below(256)); break;
        case 1: h.insert(at, 1, static_cast<char>(rng.below(256))); break;
        case 2: h.erase(at, 1); break;
        // Duplicates a run of random length, starting at `at`, in place.
        case 3: h.insert(at, h.substr(at, rng.below(40))); break;
        case 4: h.insert(at, "\r\n"); break;
        // Adds a Content-Length right after the first line that need not match the body.
        default: h.insert(h.find("\r\n") + 2, "Content-Length: " + std::to_string(rng.below(5000)) + "\r\n"); break;
      }
    }
    // Any status will do; what matters is that one comes, or a plain close.
    cases.push_back({"mutated " + std::to_string(i), h + body, {}});
  }
  return cases;
}

// Byte strings of random length from a fixed seed, half of them printable ASCII. Half get a blank
// line appended so they end like a finished head.
std::vector<Case> randomCases(int count) {
  Random rng(7);
  std::vector<Case> cases;
  for (int i = 0; i < count; ++i) {
    std::string raw;
    const size_t n = 1 + rng.below(2000);
    const bool printable = rng.below(2) == 0;
    for (size_t k = 0; k < n; ++k) raw.push_back(static_cast<char>(printable ? 32 + rng.below(95) : rng.below(256)));
    if (rng.below(2) == 0) raw += "\r\n\r\n";
    cases.push_back({"random " + std::to_string(i), raw, {}});
  }
  return cases;
}

// Every file under `root` with its bytes.
std::map<std::string, std::string> snapshot(const std::string& root) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    // Folders are recorded rather than read, so a new empty folder still shows up as an addition.
    out[e.path().string()] = e.is_directory() ? "<dir>" : readAll(e.path().string());
  }
  return out;
}

}  // namespace

int runHostile(const Settings& s) {
  Tally t;
  const std::string area = s.dir + "/hostile";
  fs::remove_all(area);
  fs::create_directories(area);
  const std::string lib = area + "/lib";
  // The library sits inside the snapshotted area, so any file the service adds anywhere in it is
  // seen.
  const std::string make = s.mklib + " '" + lib + "' --tracks 500 --crates 3 --sessions 2 > /dev/null";
  if (std::system(make.c_str()) != 0) return 1;
  // The snapshot is taken before the service starts. Log files in the area may appear or change
  // later.
  const auto before = snapshot(area);
  const std::string db = lib + "/database V2";
  const std::string originalDb = readAll(db);
  const size_t originalCount = seratoreader::Parser{db}.ReadMediaEntities()->size();

  Server server(s.server, area);
  std::vector<Case> cases = fixedCases(lib);
  for (auto& c : foreignCases(lib)) cases.push_back(std::move(c));
  // Generated cases fill the count up to s.cases, split into mutated and random halves. For
  // example, 1000 with 100 fixed and foreign cases gives 450 of each, and there are none when the
  // fixed ones already reach the count.
  const int generated = std::max(0, s.cases - static_cast<int>(cases.size()));
  for (auto& c : mutatedCases(lib, generated / 2)) cases.push_back(std::move(c));
  for (auto& c : randomCases(generated - generated / 2)) cases.push_back(std::move(c));

  int index = 0;
  for (const auto& c : cases) {
    ++t.inputs;
    std::string answer;
    const int status = exchangeRaw(server.port(), c.raw, 10, &answer);
    const bool ok = status >= 0 && (c.allowed.empty() || c.allowed.contains(status));
    if (ok) ++t.served;
    else t.fail(c.label.substr(0, 60) + ": outcome " + std::to_string(status) + " " + answer.substr(0, 120));
    // Every 200 cases the service is asked for its version, so a hang or crash is caught near
    // where it began.
    if (++index % 200 == 0 && !server.answersVersion()) t.fail("the service stopped answering");
  }

  // Crate names that try to leave Subcrates: each lands inside it, under its
  // sanitised name.
  const std::pair<std::string, std::vector<std::string>> climbs[] = {
      {"../../../tmp/evil", {}}, {"..", {}}, {"/etc/passwd", {}}, {"a\\..\\..\\b", {}},
      {"x", {"..", "../..", "/abs"}}, {"%2e%2e%2fx", {}}, {"..%%..", {"%%"}},
  };
  std::set<std::string> allowedNew;
  // Each name, with its parent segments, is sent as a crate write. The answer must name a file
  // directly inside Subcrates ending in .crate, and that file is then allowed in the final check.
  for (const auto& [name, parents] : climbs) {
    ++t.inputs;
    std::string body = crateBody(lib, name, {"/m/climb.mp3"});
    std::string parentsJson = "[";
    for (const auto& p : parents) parentsJson += (parentsJson.size() > 1 ? "," : "") + jsonString(p);
    // Inserts the parentPathSegments field just before the body's closing brace.
    body.insert(body.size() - 1, R"(,"parentPathSegments":)" + parentsJson + "]");
    const auto r = server.post("/write-crate", body);
    const std::string prefix = R"({"data":{"crateFilePath":")" + lib + "/Subcrates/";
    bool inside = false;
    if (r && r->body.starts_with(prefix)) {
      const size_t end = r->body.find("\"}", prefix.size());
      const std::string file = r->body.substr(prefix.size(), end - prefix.size());
      // A slash in the returned name would put the file below Subcrates rather than directly in
      // it, so it fails.
      inside = end != std::string::npos && file.find('/') == std::string::npos && file.ends_with(".crate");
      if (inside) allowedNew.insert(lib + "/Subcrates/" + file);
    }
    if (inside) ++t.served;
    else t.fail("climbing crate name " + name + ": " + (r ? r->body : "no answer"));
  }

  // Bodies that never end: many held open at once, while others are served.
  {
    std::vector<std::unique_ptr<HttpConnection>> stalled;
    // Fifty connections each announce 100,000 bytes, send only a few, and stay open while a
    // version request must still be answered.
    for (int i = 0; i < 50; ++i) {
      auto c = std::make_unique<HttpConnection>(server.port());
      c->sendRaw("POST /write-crate HTTP/1.1\r\nHost: localhost\r\nContent-Length: 100000\r\n\r\n{\"seratoPath\":");
      stalled.push_back(std::move(c));
    }
    ++t.inputs;
    if (server.answersVersion()) ++t.served;
    else t.fail("stalled bodies blocked other requests");
    ++t.inputs;
    std::string chunked = "POST /upsert-database HTTP/1.1\r\nHost: localhost\r\nTransfer-Encoding: chunked\r\n\r\n";
    // Each piece is a 0x100000-byte chunk declared by its hex size, so 130 of them make 130 MiB,
    // and the service must cut the body off with 413.
    const std::string piece = "100000\r\n" + std::string(0x100000, ' ') + "\r\n";
    HttpConnection endless(server.port());
    // The 30-second receive timeout leaves room for the time spent sending.
    endless.setReceiveTimeout(30);
    endless.sendRaw(chunked);
    for (int i = 0; i < 130; ++i) endless.sendRaw(piece);
    const auto r = endless.readResponse();
    if (r && r->status == 413) ++t.served;
    else t.fail("an endless chunked body was not cut off with 413");
  }

  if (!server.alive()) {
    ++t.crashes;
    t.fail("the service died");
  }
  // The library: the database may only have gained whole entries for the tracks
  // of a sound upsert, and only Subcrates may hold new files.
  const std::string nowDb = readAll(db);
  // The database must still start with its original bytes and end on a whole chunk. Otherwise its
  // whole original size counts as lost.
  if (!nowDb.starts_with(originalDb) || wholeChunksEnd(nowDb) != nowDb.size()) {
    t.bytesLost += static_cast<int64_t>(originalDb.size());
    t.fail("the database was damaged");
  }
  const std::string root = seratowriter::determineSeratoRoot(db);
  // Only the two tracks of the mutated upsert template may be added, each at most once.
  const std::set<std::string> mayAppear = {seratowriter::serializePathForDatabase("/m/a.mp3", root),
                                           seratowriter::serializePathForDatabase("/m/b.mp3", root)};
  if (const auto records = seratoreader::Parser{db}.ReadMediaEntities()) {
    std::set<std::string> added;
    for (size_t i = originalCount; i < records->size(); ++i) {
      const std::string& p = (*records)[i].PFIL;
      if (!mayAppear.contains(p) || !added.insert(p).second) t.fail("the database gained an unexpected entry: " + p);
    }
  } else {
    t.fail("the database does not read back");
  }
  const auto after = snapshot(area);
  for (const auto& [path, bytes] : after) {
    // The database was already checked above, so it is skipped here.
    if (path == db) continue;
    const auto it = before.find(path);
    if (it == before.end()) {
      // A new file is allowed only as a .crate directly in Subcrates, or as a .log directly in the
      // area.
      const bool crate = path.starts_with(lib + "/Subcrates/") && path.ends_with(".crate") &&
                         path.find('/', (lib + "/Subcrates/").size()) == std::string::npos;
      const bool log = path.ends_with(".log") && fs::path(path).parent_path() == area;
      if (!crate && !log) t.fail("a file appeared outside Subcrates: " + path);
    } else if (it->second != bytes && !path.ends_with(".log")) {
      t.bytesLost += static_cast<int64_t>(it->second.size());
      t.fail("an existing file changed: " + path);
    }
  }
  t.print("hostile");
  return 0;
}

}  // namespace quillmix::stress
