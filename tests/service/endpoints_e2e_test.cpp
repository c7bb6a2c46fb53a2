// The six library endpoints through HTTP against the real binary and a library built
// in a temporary folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "testing/chunk_builder.hpp"
#include "testing/server_process.hpp"
#include "testing/temp_folder.hpp"

namespace quillmix {
namespace {

using namespace quillmix::testing;

// Builds the error envelope with its keys in the order data, message, status. The message is
// inserted without escaping, so callers pass only text free of quotes, backslashes and newlines.
std::string errorBody(std::string_view message) {
  return R"({"data":null,"message":")" + std::string(message) + R"(","status":"error"})";
}

class EndpointsE2E : public ::testing::Test {
 protected:
  // One server process serves the whole suite. Each test still gets its own lib_ folder, so tests
  // share only the running process and its log.
  static void SetUpTestSuite() {
    port_ = freeLoopbackPort();
    server_ = new ServerProcess({"-port", std::to_string(port_)});
    ASSERT_TRUE(server_->waitUntilListening(port_)) << server_->standardError();
  }
  // Nulling the pointer after delete leaves no dangling pointer for a later suite in the same run.
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  // Each request uses a new connection. A failed round trip is recorded as a non-fatal failure,
  // and an empty HttpResponse comes back so the test's later checks still run.
  static HttpResponse send(std::string_view method, const std::string& target, std::string_view body = {}) {
    HttpConnection c(port_);
    auto r = c.roundTrip(request(method, target, body));
    EXPECT_TRUE(r) << method << " " << target;
    return r.value_or(HttpResponse{});
  }
  static HttpResponse get(const std::string& target) { return send("GET", target); }
  // Log messages written since the server started.
  static std::vector<std::string> log() { return logMessages(server_->standardError()); }

  static inline uint16_t port_ = 0;
  static inline ServerProcess* server_ = nullptr;
  // This is a fresh temporary library per test, removed when the test object is destroyed.
  TempFolder lib_;
};

TEST_F(EndpointsE2E, ListingsNeedASeratoPath) {
  // The targets cover a missing key, an empty value, a key in the wrong case, a raw ';' in the
  // value, a key with no '=' and an unrelated key. Each one gets HTTP 200 with an error envelope,
  // not an error status.
  for (const char* target : {"/crates", "/crates?seratoPath=", "/crates?seratopath=/x", "/crates?seratoPath=/a;b",
                             "/history-sessions", "/read-media-entities?seratoPath", "/read-history-session?x=1"}) {
    const auto r = get(target);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, errorBody("Invalid seratoPath argument")) << target;
  }
}

TEST_F(EndpointsE2E, CratesListsCrateFilesInByteOrder) {
  // A library with no Subcrates folder lists as an empty array rather than an error.
  const auto empty = get("/crates?seratoPath=" + urlEncode(lib_.path()));
  EXPECT_EQ(empty.body, R"({"data":[],"message":"","status":"success"})");

  lib_.write("Subcrates/b.crate", kCrateVersion);
  // B.crate holds two copies of the header bytes, so the expected sizes 64 and 128 tell the two
  // files apart.
  lib_.write("Subcrates/B.crate", kCrateVersion + kCrateVersion);
  // The match on ".crate" is case-sensitive, so x.CRATE and notes.txt are left out. The folder
  // named folder.crate is listed, with isDir true.
  lib_.write("Subcrates/x.CRATE", kCrateVersion);
  lib_.write("Subcrates/notes.txt", "x");
  lib_.mkdir("Subcrates/folder.crate");
  ::chmod(lib_.at("Subcrates/b.crate").c_str(), 0640);

  // POST is answered like GET and its body is ignored. With seratoPath repeated, the first value
  // is used, since /elsewhere is not what gets listed.
  const auto r = send("POST", "/crates?seratoPath=" + urlEncode(lib_.path()) + "&seratoPath=/elsewhere", "ignored");
  // B.crate sorts before b.crate in byte order. Mode 420 is 0644 and 416 is the 0640 set above.
  // 2147484141 is 2^31 plus 493 (0755), so a folder's mode carries the top bit.
  const std::regex shape(
      R"re(\{"data":\[\{"isDir":false,"modTime":"[-0-9T:.Z+]+","mode":420,"name":"B.crate","size":128\},)re"
      R"re(\{"isDir":false,"modTime":"[-0-9T:.Z+]+","mode":416,"name":"b.crate","size":64\},)re"
      R"re(\{"isDir":true,"modTime":"[-0-9T:.Z+]+","mode":2147484141,"name":"folder.crate","size":\d+\}\],)re"
      R"re("message":"","status":"success"\})re");
  EXPECT_TRUE(std::regex_match(r.body, shape)) << r.body;
}

TEST_F(EndpointsE2E, PathsWithSpacesPlusAndSemicolonsNeedTheirEscapes) {
  const std::string dir = lib_.mkdir("my lib+;x");
  lib_.write("my lib+;x/Subcrates/a.crate", kCrateVersion);
  const std::string base = lib_.path();
  // In the query, '+' decodes to a space, while %2B and %3B give a literal plus and semicolon.
  // Both spellings must name the same folder and so give identical bodies.
  const auto viaPlus = get("/crates?seratoPath=" + urlEncode(base) + "/my+lib%2B%3Bx");
  EXPECT_NE(viaPlus.body.find(R"("name":"a.crate")"), std::string::npos) << viaPlus.body;
  const auto viaPercent = get("/crates?seratoPath=" + urlEncode(base) + "/my%20lib%2B%3Bx");
  EXPECT_EQ(viaPercent.body, viaPlus.body);
  // An unescaped ';' invalidates seratoPath, as in ListingsNeedASeratoPath.
  const auto rawSemicolon = get("/crates?seratoPath=" + urlEncode(base) + "/my%20lib%2B;x");
  EXPECT_EQ(rawSemicolon.body, errorBody("Invalid seratoPath argument"));
}

TEST_F(EndpointsE2E, HistorySessionsNewestFirstOrAnError) {
  EXPECT_EQ(get("/history-sessions?seratoPath=" + urlEncode(lib_.path())).body, errorBody("No History Sessions"));
  const std::string older = lib_.write("History/Sessions/1.session", kReviewVersion);
  const std::string newer = lib_.write("History/Sessions/2.session", kReviewVersion);
  // With UTIME_OMIT the access time is left alone. The two modification times differ by one
  // nanosecond only, so the order depends on sub-second precision.
  const timespec times[2] = {{0, UTIME_OMIT}, {1700000000, 1}};
  ::utimensat(AT_FDCWD, older.c_str(), times, 0);
  const timespec later[2] = {{0, UTIME_OMIT}, {1700000000, 2}};
  ::utimensat(AT_FDCWD, newer.c_str(), later, 0);
  const auto r = get("/history-sessions?seratoPath=" + urlEncode(lib_.path()));
  const size_t first = r.body.find("2.session");
  const size_t second = r.body.find("1.session");
  ASSERT_NE(first, std::string::npos) << r.body;
  ASSERT_NE(second, std::string::npos) << r.body;
  EXPECT_LT(first, second);
}

TEST_F(EndpointsE2E, AnUnrenderableModificationTimeAnswers500) {
  // tmpfs keeps times that most disk file systems clamp.
  std::string root = "/dev/shm/quillmix-future-XXXXXX";
  if (::mkdtemp(root.data()) == nullptr) GTEST_SKIP() << "no /dev/shm";
  // The destructor removes the folder on every way out of the test, including GTEST_SKIP and
  // failed assertions.
  struct Cleanup {
    std::string path;
    ~Cleanup() { std::filesystem::remove_all(path); }
  } cleanup{root};
  std::filesystem::create_directories(root + "/Subcrates");
  const std::string crate = root + "/Subcrates/future.crate";
  { std::ofstream(crate) << kCrateVersion; }
  const timespec times[2] = {{0, UTIME_OMIT}, {253402300800 + 86400, 0}};  // year 10000
  struct stat st {};
  // The test is skipped when the time cannot be set or when stat returns different seconds,
  // meaning the file system clamped the time.
  if (::utimensat(AT_FDCWD, crate.c_str(), times, 0) != 0 || ::stat(crate.c_str(), &st) != 0 ||
      st.st_mtim.tv_sec != times[1].tv_sec) {
    GTEST_SKIP() << "this file system cannot store a modification time in the year 10000";
  }
  const auto r = get("/crates?seratoPath=" + urlEncode(root));
  // A time that cannot be rendered gives a plain-text HTTP 500, not a JSON envelope.
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body, "Internal Server Error\n");
}

TEST_F(EndpointsE2E, ReadMediaEntitiesRendersEveryMemberInOrder) {
  // Tag names are matched regardless of case: the second track's "PFIL" is read like "pfil". The
  // osrt chunk contributes no entry.
  const std::string db = lib_.write(
      "database V2", kDatabaseVersion +
                         chunk("otrk", {text("ttyp", "mp3"), text("pfil", "Music/R&B <live>.mp3"), text("tsng", "Song"),
                                        flag("bmis", true), u32("uadd", 1700000000), u32("ulbl", 0x00FF8040)}) +
                         chunk("otrk", {text("PFIL", "b.mp3")}) + chunk("osrt", {}));
  const std::string expected =
      R"({"data":[{"DVOL":"","PTRK":"","PFIL":"Music/R\u0026B \u003clive\u003e.mp3","TART":"","TSNG":"Song",)"
      R"("TBPM":"","TKEY":"","BMIS":true,"BCRT":false,"UADD":1700000000,"ULBL":"QID/AA=="},)"
      R"({"DVOL":"","PTRK":"","PFIL":"b.mp3","TART":"","TSNG":"","TBPM":"","TKEY":"","BMIS":false,"BCRT":false,)"
      R"("UADD":0,"ULBL":null}],"message":"","status":"success"})";
  EXPECT_EQ(get("/read-media-entities?seratoPath=" + urlEncode(db)).body, expected);
  // POST with a body gives exactly the same rendering as GET.
  EXPECT_EQ(send("POST", "/read-media-entities?seratoPath=" + urlEncode(db), "{}").body, expected);

  const std::string bare = lib_.write("bare/database V2", kDatabaseVersion);
  // A database holding only its header gives data null, not an empty array.
  EXPECT_EQ(get("/read-media-entities?seratoPath=" + urlEncode(bare)).body,
            R"({"data":null,"message":"","status":"success"})");
}

TEST_F(EndpointsE2E, ReadMediaEntitiesErrors) {
  const std::string notes = lib_.write("notes.txt", "hello");
  EXPECT_EQ(get("/read-media-entities?seratoPath=" + urlEncode(notes)).body,
            errorBody("Error reading media entities: Filetype not supported: notes.txt"));
  const std::string missing = lib_.at("missing.crate");
  EXPECT_EQ(get("/read-media-entities?seratoPath=" + urlEncode(missing)).body,
            errorBody("Error reading media entities: File does not exist: " + missing));
  const std::string wrong = lib_.write("x/database V2", kCrateVersion);
  // A file named "database V2" that has a crate header fails the header check.
  EXPECT_EQ(get("/read-media-entities?seratoPath=" + urlEncode(wrong)).body,
            errorBody("Error reading media entities: fileHeader: vrsn value mismatch | @2.0"));
}

TEST_F(EndpointsE2E, ANulInThePathNeverReachesTheFileSystemTruncated) {
  // "<lib>/a.crate" exists; "<lib>/a.crate\0junk" must not be read as it.
  lib_.write("a.crate", kCrateVersion + chunk("otrk", {text("ptrk", "x.mp3")}));
  // %00 decodes to a NUL byte. The service must reject the path as an invalid argument instead of
  // opening the existing a.crate in front of it.
  const auto r = get("/read-media-entities?seratoPath=" + urlEncode(lib_.at("a.crate")) + "%00junk");
  EXPECT_NE(r.body.find(R"("status":"error")"), std::string::npos) << r.body;
  EXPECT_NE(r.body.find("invalid argument"), std::string::npos) << r.body;
  const auto s = get("/read-history-session?seratoPath=" + urlEncode(lib_.at("a.crate")) + "%00.session");
  EXPECT_NE(s.body.find("invalid argument"), std::string::npos) << s.body;
}

TEST_F(EndpointsE2E, ReadHistorySessionDecodesAdatEntries) {
  // adat fields 1, 2, 6 and 15 fill RROW, RDIR, TSNG and TBPM in the expected answer. Every other
  // member stays 0 or "". Field 54 changes none of the rendered members.
  const std::string session = lib_.write(
      "History/Sessions/7.session",
      kReviewVersion + chunk("oent", {chunk("adat", {adatField(1, be32(5)), adatText(2, "abc"), adatText(6, "Song"),
                                                      adatField(15, be32(128)), adatField(54, be32(1))})}));
  const auto r = get("/read-history-session?seratoPath=" + urlEncode(session));
  EXPECT_EQ(r.body,
            R"({"data":[{"RROW":5,"RDIR":"abc","TTMS":0,"TTME":0,"TDCK":0,"RDTE":"","RSRT":0,"REND":0,"TPTM":0,)"
            R"("RSES":0,"RPLY":0,"RADD":0,"RUPD":0,"RSWR":"","RSWB":0,"RDEV":"","TART":"","TSNG":"Song","TBPM":128,)"
            R"("TKEY":""}],"message":"","status":"success"})");

  const auto missing = get("/read-history-session?seratoPath=" + urlEncode(lib_.at("none.session")));
  EXPECT_TRUE(missing.body.starts_with(R"({"data":null,"message":"Error reading history session: File does not exist: )"))
      << missing.body;
  // The read error text ends in a newline, which appears in the JSON as \n before the closing
  // quote.
  EXPECT_TRUE(missing.body.ends_with(R"(\n","status":"error"})")) << missing.body;
}

TEST_F(EndpointsE2E, WritingEndpointsAcceptOnlyPost) {
  // The method is matched case-sensitively, so lowercase "post" is refused just as GET and PUT
  // are.
  for (const char* method : {"GET", "PUT", "post"}) {
    EXPECT_EQ(send(method, "/write-crate", "{}").body, errorBody("Unsupported method")) << method;
    EXPECT_EQ(send(method, "/upsert-database", "{}").body, errorBody("Unsupported method")) << method;
  }
}

TEST_F(EndpointsE2E, WritingEndpointsDecodeTheBody) {
  // An empty body is EOF, while a cut-off object is "unexpected EOF". JSON null decodes to an
  // empty request, so it fails on seratoPath. A number where a string belongs is a decode error.
  EXPECT_EQ(send("POST", "/upsert-database", "").body, errorBody("Invalid payload: EOF"));
  EXPECT_EQ(send("POST", "/write-crate", "null").body, errorBody("seratoPath is required"));
  EXPECT_EQ(send("POST", "/write-crate", R"({"crateName":"x"})").body, errorBody("seratoPath is required"));
  EXPECT_EQ(send("POST", "/upsert-database", R"({"seratoPath":""})").body, errorBody("seratoPath is required"));
  EXPECT_TRUE(send("POST", "/upsert-database", R"({"seratoPath":5})").body.starts_with(
      R"({"data":null,"message":"Invalid payload: )"));
  EXPECT_EQ(send("POST", "/write-crate", R"({"seratoPath":"/x")").body, errorBody("Invalid payload: unexpected EOF"));
}

TEST_F(EndpointsE2E, WriteCrateCreatesOnceAndReadsBack) {
  // The upper-case "SERATOPATH" key is still matched. The unknown "comment" member and the text
  // after the JSON object are ignored.
  const std::string body = R"({"SERATOPATH":")" + lib_.path() +
                           R"(","crateName":"Deep: House","parentPathSegments":["Genres",""],"comment":"ignored",)"
                           R"("tracks":[{"filePath":"/Users/dj/a.mp3","metadata":{"title":"A","bpm":128}}]} trailing)";
  const auto first = send("POST", "/write-crate", body);
  // The colon is dropped from "Deep: House", the empty parent segment is skipped, and the
  // remaining segments are joined to the name with "%%".
  const std::string cratePath = lib_.path() + "/Subcrates/Genres%%Deep House.crate";
  EXPECT_EQ(first.body, R"({"data":{"crateFilePath":")" + cratePath + R"("},"message":"","status":"success"})");
  const auto logged = log();
  EXPECT_NE(std::find(logged.begin(), logged.end(), "[write-crate] wrote crate " + cratePath), logged.end());

  const auto read = get("/read-media-entities?seratoPath=" + urlEncode(cratePath));
  // Read back, the leading '/' is stripped into PTRK, the title becomes TSNG, and bpm 128 is
  // rendered as the string "128".
  EXPECT_NE(read.body.find(R"("PTRK":"Users/dj/a.mp3","PFIL":"","TART":"","TSNG":"A","TBPM":"128")"), std::string::npos)
      << read.body;

  const auto again = send("POST", "/write-crate", body);
  // A second write with the same name is refused instead of overwriting the crate.
  EXPECT_EQ(again.body, errorBody("crate Genres%%Deep House.crate already exists"));
}

TEST_F(EndpointsE2E, UpsertAppendsOnlyNewTracks) {
  lib_.write("lib/database V2", kDatabaseVersion + chunk("otrk", {text("pfil", "Users/dj/a.mp3")}));
  // The path has a trailing slash. "/USERS/DJ/A.MP3" matches the stored track ignoring case, b.mp3
  // is counted once, and the empty path is skipped, so the first call appends exactly 1.
  const std::string body = R"({"seratoPath":")" + lib_.path() +
                           R"(/lib/","tracks":[{"filePath":"/USERS/DJ/A.MP3"},{"filePath":"/Users/dj/b.mp3"},)"
                           R"({"filePath":"/Users/dj/b.mp3"},{"filePath":""}]})";
  EXPECT_EQ(send("POST", "/upsert-database", body).body, R"({"data":{"updated":1},"message":"","status":"success"})");
  // Repeating the same request appends nothing, so it reports 0.
  EXPECT_EQ(send("POST", "/upsert-database", body).body, R"({"data":{"updated":0},"message":"","status":"success"})");
  const auto logged = log();
  EXPECT_NE(std::find(logged.begin(), logged.end(), "[upsert-database] appended 1 tracks"), logged.end());
  EXPECT_NE(std::find(logged.begin(), logged.end(), "[upsert-database] appended 0 tracks"), logged.end());

  const auto read = get("/read-media-entities?seratoPath=" + urlEncode(lib_.at("lib/database V2")));
  EXPECT_NE(read.body.find(R"("PFIL":"Users/dj/b.mp3")"), std::string::npos) << read.body;

  // "nolib/../other" is resolved as text to "other" even though nolib does not exist, and the
  // error names the resolved path.
  const std::string missing = R"({"seratoPath":")" + lib_.path() + R"(/nolib/../other","tracks":[{"filePath":"/a"}]})";
  const std::string expected = "database not found at " + lib_.path() + "/other/database V2";
  EXPECT_EQ(send("POST", "/upsert-database", missing).body, errorBody(expected));
  const auto after = log();
  EXPECT_NE(std::find(after.begin(), after.end(), "[upsert-database] failed: " + expected), after.end());
}

// Runs the service as a user the system's user database does not know, so "~/" cannot
// be expanded: the session endpoint answers, the others drop the connection.
TEST(EndpointsWithoutAHomeFolder, SessionEndpointCatchesTheAbortOthersCloseTheConnection) {
  // Root is needed to start the service under uid 54321, which the user database has no entry for.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the service as an unknown user";
  const uint16_t port = freeLoopbackPort();
  ServerProcess server({"-port", std::to_string(port)}, 54321);
  ASSERT_TRUE(server.waitUntilListening(port)) << server.standardError();

  HttpConnection session(port);
  // Expanding "~/" requires looking up the current user, which fails for this uid.
  const auto answer = session.roundTrip(request("GET", "/read-history-session?seratoPath=~/x.session"));
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->body, errorBody("Internal error reading session: Cannot get current user!"));
  const auto again = session.roundTrip(request("GET", "/version"));
  // The same connection serves a second request, so the session endpoint answered without dropping
  // it.
  EXPECT_TRUE(again) << "the session endpoint keeps its connection open";

  HttpConnection crates(port);
  // The crates endpoint drops the connection, so no response arrives. A new connection is still
  // served, so the process survived.
  EXPECT_FALSE(crates.roundTrip(request("GET", "/crates?seratoPath=~/Music")));
  HttpConnection other(port);
  EXPECT_TRUE(other.roundTrip(request("GET", "/version")));

  const auto messages = logMessages(server.standardError());
  EXPECT_NE(std::find(messages.begin(), messages.end(), "[quillmix] Panic in readHistorySession: Cannot get current user!"),
            messages.end());
  // The failure from the other endpoint is logged with the client's loopback address and the
  // message, but without the session handler's name.
  const bool logged = std::any_of(messages.begin(), messages.end(), [](const std::string& m) {
    return m.find("127.0.0.1:") != std::string::npos && m.find("Cannot get current user!") != std::string::npos &&
           m.find("readHistorySession") == std::string::npos;
  });
  EXPECT_TRUE(logged) << server.standardError();
}

}  // namespace
}  // namespace quillmix
