// Keeps docs/openapi.json true: its paths are the router's, and every example answer
// in it is what the real binary answers to the example request, byte for byte,
// against a small library built here.
//
// Examples pair up by name: a response example "x" of an operation is the answer to
// the request made of the parameters' examples "x" and the body's example "x". In
// every text, the documented library folder /Users/dj/Music/_Serato_ (and the
// folder /Users/dj/Music/Empty) stand for folders made for each example, so every
// example starts from the same untouched library.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <boost/json/src.hpp>  // Boost.JSON compiled into this test program only
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "build_info.hpp"
#include "handlers.hpp"
#include "testing/chunk_builder.hpp"
#include "testing/server_process.hpp"
#include "testing/temp_folder.hpp"

namespace quillmix {
namespace {

namespace json = boost::json;
using namespace quillmix::testing;

constexpr std::string_view kDocumentedLibrary = "/Users/dj/Music/_Serato_";
constexpr std::string_view kDocumentedEmptyFolder = "/Users/dj/Music/Empty";
// 2024-05-01T20:00:00Z: every listed file carries this modification time.
constexpr time_t kFixedModTime = 1714593600;

std::filesystem::path documentPath() {
  return std::filesystem::path(__FILE__).parent_path().parent_path().parent_path() / "docs" / "openapi.json";
}

json::value loadDocument() {
  std::ifstream in(documentPath(), std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  json::error_code ec;
  json::value doc = json::parse(text.str(), ec);
  if (ec) ADD_FAILURE() << documentPath() << ": " << ec.message();
  return doc;
}

// 32 bits, big-endian, as the session's number fields are stored.
std::string adatNumber(uint32_t number, uint32_t value) { return adatField(number, be32(value)); }

// The library every example starts from: a database of two tracks, two crates (one
// nested below "Sets") and one history session of two plays.
void buildLibrary(const std::string& root) {
  const auto write = [&](const std::string& rel, const std::string& bytes) {
    const std::filesystem::path p = std::filesystem::path(root) / rel;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
  };
  const std::string intro = "Users/dj/Music/Tracks/Intro.mp3";
  const std::string night = "Users/dj/Music/Tracks/Nightdrive.flac";
  write("database V2",
        kDatabaseVersion +
            chunk("otrk", {text("ttyp", "mp3"), text("pfil", intro), text("tsng", "Intro"), text("tart", "DJ Quill"),
                           text("tbpm", "122"), text("tkey", "Am"), u32("uadd", 1714590000),
                           u32("ulbl", 0x00FF9900), flag("bmis", false), flag("bcrt", false)}) +
            chunk("otrk", {text("ttyp", "flac"), text("pfil", night), text("tsng", "Nightdrive"),
                           text("tart", "Mira Vale"), text("tbpm", "124.5"), text("tkey", "F#m"),
                           u32("uadd", 1714590060), flag("bmis", false), flag("bcrt", true)}));
  const std::string columns = chunk("osrt", {text("tvcn", "key"), flag("brev", false)}) +
                              chunk("ovct", {text("tvcn", "song"), text("tvcw", "0")});
  write("Subcrates/Sets%%Warm up.crate", kCrateVersion + columns + chunk("otrk", {text("ptrk", intro)}));
  write("Subcrates/Tech House.crate",
        kCrateVersion + columns + chunk("otrk", {text("ptrk", intro)}) + chunk("otrk", {text("ptrk", night)}));
  const auto play = [](uint32_t row, const std::string& path, const char* title, const char* artist,
                       uint32_t bpm, const char* key, uint32_t start, uint32_t seconds) {
    return chunk("oent", {chunk("adat", {adatNumber(1, row), adatText(2, "/" + path), adatText(6, title),
                                         adatText(7, artist), adatNumber(15, bpm), adatNumber(28, start),
                                         adatNumber(29, start + seconds), adatNumber(31, 1 + row % 2),
                                         adatNumber(45, seconds), adatNumber(48, 1), adatField(50, "\x01"),
                                         adatText(51, key), adatNumber(53, start + seconds),
                                         adatText(63, "DDJ-FLX4")})});
  };
  write("History/Sessions/1.session", kReviewVersion + play(1, intro, "Intro", "DJ Quill", 122, "Am", 1714590600, 240) +
                                          play(2, night, "Nightdrive", "Mira Vale", 124, "F#m", 1714590840, 312));

  // Listings show mode and modification time: make both the same on every machine.
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    ::chmod(e.path().c_str(), e.is_directory() ? 0755 : 0644);
    const timespec times[2] = {{kFixedModTime, 0}, {kFixedModTime, 0}};
    ::utimensat(AT_FDCWD, e.path().c_str(), times, 0);
  }
}

// Replaces every occurrence of `from` by `to` inside every string of `v`.
void substitute(json::value& v, std::string_view from, std::string_view to) {
  if (v.is_string()) {
    std::string s(v.as_string());
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
    v = json::string(s);
  } else if (v.is_array()) {
    for (auto& e : v.as_array()) substitute(e, from, to);
  } else if (v.is_object()) {
    for (auto& kv : v.as_object()) substitute(kv.value(), from, to);
  }
}

// Query escaping that keeps only unreserved characters and "/" as they are.
std::string queryEscape(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
      out.push_back(ch);
    } else {
      out.append({'%', kHex[c >> 4], kHex[c & 15]});
    }
  }
  return out;
}

const json::object* findObject(const json::object& o, std::string_view key) {
  const auto it = o.find(key);
  return it != o.end() && it->value().is_object() ? &it->value().as_object() : nullptr;
}

// Follows a local "$ref" such as "#/components/parameters/SeratoPath".
const json::object& resolve(const json::value& doc, const json::object& o) {
  const auto ref = o.find("$ref");
  if (ref == o.end()) return o;
  std::string pointer(ref->value().as_string());
  EXPECT_TRUE(pointer.starts_with("#")) << pointer;
  return doc.at_pointer(pointer.substr(1)).as_object();
}

struct Example {
  std::string path, method, name;
  json::object operation;
  json::value response;
};

std::vector<Example> documentedExamples(const json::value& doc) {
  std::vector<Example> out;
  for (const auto& [path, item] : doc.at("paths").as_object()) {
    for (const auto& [method, op] : item.as_object()) {
      const json::object* ok = findObject(op.as_object(), "responses");
      ok = ok ? findObject(*ok, "200") : nullptr;
      const json::object* content = ok ? findObject(resolve(doc, *ok), "content") : nullptr;
      const json::object* media = content ? findObject(*content, "application/json") : nullptr;
      const json::object* examples = media ? findObject(*media, "examples") : nullptr;
      if (!examples) {
        ADD_FAILURE() << method << " " << path << " documents no example answer";
        continue;
      }
      for (const auto& [name, example] : *examples) {
        out.push_back({std::string(path), std::string(method), std::string(name), op.as_object(),
                       resolve(doc, example.as_object()).at("value")});
      }
    }
  }
  return out;
}

// The raw HTTP request that example `e` documents, with `library` in place of the
// documented library folder and `empty` in place of the documented empty folder.
std::string exampleRequest(const json::value& doc, const Example& e, const std::string& library,
                           const std::string& empty) {
  std::string query;
  if (const auto params = e.operation.find("parameters"); params != e.operation.end()) {
    for (const auto& p : params->value().as_array()) {
      const json::object& param = resolve(doc, p.as_object());
      EXPECT_EQ(param.at("in").as_string(), "query") << e.path;
      const json::object* examples = findObject(param, "examples");
      const json::object* chosen = examples ? findObject(*examples, e.name) : nullptr;
      if (!chosen) continue;  // the example leaves this parameter out
      json::value v = resolve(doc, *chosen).at("value");
      substitute(v, kDocumentedLibrary, library);
      substitute(v, kDocumentedEmptyFolder, empty);
      query += (query.empty() ? "?" : "&") + std::string(param.at("name").as_string()) + "=" +
               queryEscape(v.as_string());
    }
  }
  std::string body;
  if (const json::object* rb = findObject(e.operation, "requestBody")) {
    const json::object* media = findObject(*findObject(resolve(doc, *rb), "content"), "application/json");
    const json::object* examples = media ? findObject(*media, "examples") : nullptr;
    const json::object* chosen = examples ? findObject(*examples, e.name) : nullptr;
    EXPECT_NE(chosen, nullptr) << e.method << " " << e.path << ": no request body for example " << e.name;
    if (chosen) {
      json::value v = resolve(doc, *chosen).at("value");
      substitute(v, kDocumentedLibrary, library);
      substitute(v, kDocumentedEmptyFolder, empty);
      body = json::serialize(v);
    }
  }
  std::string method = e.method;
  for (char& c : method) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return request(method, e.path + query, body);
}

class OpenApiDocument : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    home_ = new TempFolder;
    port_ = freeLoopbackPort();
    // Listing times render in the local zone, and the database root depends on the
    // home folder: pin both, as a DJ's library lies inside their home folder.
    server_ = new ServerProcess({"-port", std::to_string(port_)}, -1, {"TZ=UTC", "HOME=" + home_->path()});
    ASSERT_TRUE(server_->waitUntilListening(port_)) << server_->standardError();
  }
  static void TearDownTestSuite() {
    delete server_;
    delete home_;
  }
  static inline uint16_t port_ = 0;
  static inline ServerProcess* server_ = nullptr;
  static inline TempFolder* home_ = nullptr;
};

TEST_F(OpenApiDocument, DocumentsExactlyTheRoutesOfTheRouter) {
  const json::value doc = loadDocument();
  ASSERT_TRUE(doc.is_object());
  EXPECT_EQ(doc.at("openapi").as_string(), "3.1.0");
  std::vector<std::string> documented;
  for (const auto& [path, item] : doc.at("paths").as_object()) documented.emplace_back(path);
  std::vector<std::string> routed;
  const Router router = makeRouter();
  for (const auto& [path, handler] : router.routes()) routed.push_back(path);
  EXPECT_EQ(documented, routed);
}

TEST_F(OpenApiDocument, EveryExampleAnswerIsWhatTheServiceAnswers) {
  const json::value doc = loadDocument();
  const std::vector<Example> examples = documentedExamples(doc);
  ASSERT_FALSE(examples.empty());
  int count = 0;
  for (const Example& e : examples) {
    SCOPED_TRACE(e.method + " " + e.path + " example " + e.name);
    // A fresh library for every example, inside the pinned home folder.
    const std::string base = home_->mkdir("example" + std::to_string(count++));
    const std::string library = base + "/_Serato_";
    buildLibrary(library);

    json::value expected = e.response;
    substitute(expected, kDocumentedLibrary, library);
    substitute(expected, kDocumentedEmptyFolder, base + "/Empty");
    if (e.path == "/version") {
      // Build stamps change with every build; the schema's patterns pin their form.
      json::object& data = expected.at("data").as_object();
      const json::object& props =
          doc.at_pointer("/components/schemas/VersionInfo/properties").as_object();
      for (const auto& [key, stamp] : {std::pair<const char*, std::string_view>{"buildTime", BuildTime},
                                       {"gitCommit", GitCommit},
                                       {"version", Version}}) {
        const std::regex pattern(std::string(props.at(key).at("pattern").as_string()));
        EXPECT_TRUE(std::regex_search(std::string(data.at(key).as_string()), pattern)) << key << " example";
        EXPECT_TRUE(std::regex_search(std::string(stamp), pattern)) << key << " of this build";
        data[key] = json::string(stamp);
      }
    }

    HttpConnection connection(port_);
    const auto answer = connection.roundTrip(exampleRequest(doc, e, library, base + "/Empty"));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(answer->header("content-type"), "application/json");
    // The same bytes: member order, escapes and number forms included.
    EXPECT_EQ(answer->body, json::serialize(expected));
  }
}

// The record schemas name the members in the order the service writes them.
TEST_F(OpenApiDocument, RecordSchemasListMembersInTheirRenderedOrder) {
  const json::value doc = loadDocument();
  const std::string library = home_->mkdir("records") + "/_Serato_";
  buildLibrary(library);
  struct Case {
    const char* schema;
    std::string target;
  };
  const Case cases[] = {
      {"FileInfoRecord", "/crates?seratoPath=" + queryEscape(library)},
      {"MediaEntity", "/read-media-entities?seratoPath=" + queryEscape(library + "/database V2")},
      {"HistoryEntity", "/read-history-session?seratoPath=" + queryEscape(library + "/History/Sessions/1.session")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.schema);
    std::vector<std::string> documented;
    const json::object& schema = doc.at_pointer(std::string("/components/schemas/") + c.schema).as_object();
    for (const auto& [key, v] : schema.at("properties").as_object()) documented.emplace_back(key);
    std::vector<std::string> required;
    for (const auto& r : schema.at("required").as_array()) required.emplace_back(r.as_string());
    EXPECT_EQ(required, documented) << "every member is always present";

    HttpConnection connection(port_);
    const auto answer = connection.roundTrip(request("GET", c.target));
    ASSERT_TRUE(answer);
    const json::value body = json::parse(answer->body);
    ASSERT_TRUE(body.at("data").is_array()) << answer->body;
    ASSERT_FALSE(body.at("data").as_array().empty());
    for (const auto& record : body.at("data").as_array()) {
      std::vector<std::string> rendered;
      for (const auto& [key, v] : record.as_object()) rendered.emplace_back(key);
      EXPECT_EQ(rendered, documented);
    }
  }
}

}  // namespace
}  // namespace quillmix
