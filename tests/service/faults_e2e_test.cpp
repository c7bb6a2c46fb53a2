// Faults around the real binary: the disk filling up during an append and a crate
// write, folders the service may not write, files that grow or vanish while they
// are listed or read, and two quillmix processes writing one library. Each request
// gets a clear envelope, nothing written before is lost, no partial file appears,
// and the service keeps answering.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <set>
#include <thread>

#include "testing/chunk_builder.hpp"
#include "testing/server_process.hpp"
#include "testing/temp_folder.hpp"

namespace quillmix {
namespace {

using namespace quillmix::testing;
namespace fs = std::filesystem;

// A missing or unreadable file gives an empty string.
std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Only newline, '"' and '\' are escaped, which is all the messages and paths used here need; for
// example a\nb becomes "a\nb" with a backslash-n. Other control characters pass through unescaped.
std::string jsonString(std::string_view s) {
  std::string out = "\"";
  for (const char c : s) {
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out + "\"";
}

// Unlike the endpoint tests, the message is quoted with jsonString, so messages that end in a
// newline compare correctly.
std::string errorBody(std::string_view message) {
  return R"({"data":null,"message":)" + jsonString(message) + R"(,"status":"error"})";
}

// The values of every "<name>":"..." member in a rendered answer, in order.
std::vector<std::string> members(const std::string& body, const std::string& name) {
  std::vector<std::string> out;
  const std::string key = "\"" + name + "\":\"";
  // Each value runs from just after the key up to the next '"', so a value containing an escaped
  // quote would be cut short there.
  for (size_t at = body.find(key); at != std::string::npos; at = body.find(key, at)) {
    at += key.size();
    const size_t end = body.find('"', at);
    out.push_back(body.substr(at, end - at));
  }
  return out;
}

std::string tracksJson(const std::vector<std::string>& paths) {
  std::string out = "[";
  // A comma goes in front of every element but the first, because out is longer than "[" once an
  // element has been added.
  for (const auto& p : paths) out += (out.size() > 1 ? "," : "") + std::string(R"({"filePath":)") + jsonString(p) + "}";
  return out + "]";
}

class Service {
 public:
  // The uid is handed to ServerProcess unchanged. Tests pass 65534 to run the service as another
  // user, and -1 otherwise.
  explicit Service(int uid = -1) : port_(freeLoopbackPort()), process_({"-port", std::to_string(port_)}, uid) {
    EXPECT_TRUE(process_.waitUntilListening(port_)) << process_.standardError();
  }
  HttpResponse send(std::string_view method, const std::string& target, std::string_view body = {}) {
    HttpConnection c(port_);
    // The long receive timeout keeps slow answers during concurrent or disk-limited requests from
    // looking like a dead service.
    c.setReceiveTimeout(60);
    auto r = c.roundTrip(request(method, target, body));
    EXPECT_TRUE(r) << method << " " << target;
    return r.value_or(HttpResponse{});
  }
  HttpResponse upsert(const std::string& lib, const std::vector<std::string>& paths) {
    return send("POST", "/upsert-database",
                R"({"seratoPath":)" + jsonString(lib) + R"(,"tracks":)" + tracksJson(paths) + "}");
  }
  HttpResponse writeCrate(const std::string& lib, const std::string& name, const std::vector<std::string>& paths) {
    return send("POST", "/write-crate",
                R"({"seratoPath":)" + jsonString(lib) + R"(,"crateName":)" + jsonString(name) +
                    R"(,"tracks":)" + tracksJson(paths) + "}");
  }
  void expectServing() {
    EXPECT_EQ(send("GET", "/version").status, 200) << "the service stopped answering";
  }
  // Limits the size of any file the running service writes (the disk "fills up").
  void limitFileSize(rlim_t bytes) {
    // Only the soft limit: raising a hard limit again needs a privilege we may lack.
    const struct rlimit lim {bytes, RLIM_INFINITY};
    // prlimit sets the limit on the service process by pid. Its writes past the limit then fail
    // with EFBIG, which the error text shows as "file too large".
    ASSERT_EQ(::prlimit(process_.pid(), RLIMIT_FSIZE, &lim, nullptr), 0);
  }
  ServerProcess& process() { return process_; }

 private:
  uint16_t port_;
  ServerProcess process_;
};

std::vector<std::string> newTracks(const std::string& prefix, int n) {
  std::vector<std::string> out;
  // For example, prefix "Full" and n 2 give "/Users/dj/Music/Full 0.mp3" and "/Users/dj/Music/Full
  // 1.mp3".
  for (int i = 0; i < n; ++i) out.push_back("/Users/dj/Music/" + prefix + " " + std::to_string(i) + ".mp3");
  return out;
}

std::vector<std::string> storedPaths(Service& s, const std::string& db) {
  return members(s.send("GET", "/read-media-entities?seratoPath=" + urlEncode(db)).body, "PFIL");
}

TEST(FaultsE2E, TheDiskFillingUpLosesNothingAndLeavesNoPartialFile) {
  TempFolder lib;
  const std::string original = kDatabaseVersion + chunk("otrk", {text("pfil", "Music/old.mp3")});
  const std::string db = lib.write("database V2", original);
  lib.mkdir("Subcrates");
  Service s;
  const auto tracks = newTracks("Full", 6);

  // Room for the header and a little more: some entries fit, then a write fails.
  s.limitFileSize(original.size() + 1000);
  const auto full = s.upsert(lib.path(), tracks);
  EXPECT_EQ(full.body, errorBody("write " + db + ": file too large"));
  // At 200 bytes the crate cannot be completed, and the Subcrates folder must still be empty
  // afterwards.
  s.limitFileSize(200);
  const auto crate = s.writeCrate(lib.path(), "Big", tracks);
  EXPECT_EQ(crate.body, errorBody("write " + lib.at("Subcrates/Big.crate") + ": file too large"));
  EXPECT_TRUE(fs::is_empty(lib.at("Subcrates"))) << "a partial crate or temporary file was left";

  const std::string afterFault = readAll(db);
  EXPECT_TRUE(afterFault.starts_with(original)) << "existing bytes changed";
  const auto kept = storedPaths(s, db);
  // kept[0] is the old track, so at least one new entry fitted and fewer than all six did.
  ASSERT_GE(kept.size(), 2u) << "no entry fitted before the limit";
  ASSERT_LT(kept.size(), 1 + tracks.size()) << "no write failed";
  // Only whole entries stay: every record reads back, one per appended track, in order.
  for (size_t i = 1; i < kept.size(); ++i) EXPECT_EQ("/" + kept[i], tracks[i - 1]);

  // Space again: the same requests complete what was missing, and nothing twice.
  s.limitFileSize(RLIM_INFINITY);
  EXPECT_EQ(s.upsert(lib.path(), tracks).body,
            R"({"data":{"updated":)" + std::to_string(1 + tracks.size() - kept.size()) + R"(},"message":"","status":"success"})");
  EXPECT_EQ(s.writeCrate(lib.path(), "Big", tracks).status, 200);
  const auto all = storedPaths(s, db);
  ASSERT_EQ(all.size(), 1 + tracks.size()) << kept.size() << " kept; " << readAll(db).size() << " bytes";
  for (size_t i = 1; i < all.size(); ++i) EXPECT_EQ("/" + all[i], tracks[i - 1]);
  // The crate retried without a limit must list every track.
  EXPECT_EQ(members(s.send("GET", "/read-media-entities?seratoPath=" + urlEncode(lib.at("Subcrates/Big.crate"))).body,
                    "PTRK")
                .size(),
            tracks.size());
  s.expectServing();
}

TEST(FaultsE2E, FoldersTheServiceMayNotWriteGiveErrorEnvelopes) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the service as another user";
  TempFolder lib;
  ::chmod(lib.path().c_str(), 0755);
  const std::string original = kDatabaseVersion + chunk("otrk", {text("pfil", "Music/old.mp3")});
  const std::string db = lib.write("database V2", original);
  const std::string sessions = lib.mkdir("History/Sessions");
  lib.write("History/Sessions/1.session", kReviewVersion);
  ::chmod(sessions.c_str(), 0700);
  // The service runs as uid 65534 while the files belong to root.
  Service s(65534);

  EXPECT_EQ(s.upsert(lib.path(), {"/Users/dj/a.mp3"}).body, errorBody("open " + db + ": permission denied"));
  EXPECT_EQ(s.writeCrate(lib.path(), "A", {"/Users/dj/a.mp3"}).body,
            errorBody("mkdir " + lib.at("Subcrates") + ": permission denied"));
  EXPECT_EQ(s.send("GET", "/history-sessions?seratoPath=" + urlEncode(lib.path())).body, errorBody("No History Sessions"));
  EXPECT_EQ(s.send("GET", "/read-history-session?seratoPath=" + urlEncode(lib.at("History/Sessions/1.session"))).body,
            errorBody("Error reading history session: Error opening file: open " + lib.at("History/Sessions/1.session") +
                      ": permission denied\n"));
  // The refused append left the database byte-for-byte unchanged.
  EXPECT_TRUE(readAll(db) == original);
  EXPECT_FALSE(fs::exists(lib.at("Subcrates")));
  s.expectServing();
}

TEST(FaultsE2E, FilesThatGrowOrVanishWhileReadGiveWholeAnswers) {
  TempFolder lib;
  const std::string db = lib.write("database V2", kDatabaseVersion);
  Service s;
  std::atomic<bool> stop{false};
  std::vector<std::string> appended;
  // One writer grows the database by whole chunks while the readers read it;
  // another makes and removes crates (each appears whole, by a rename).
  std::thread grower([&] {
    // The file is opened without O_CREAT. Each chunk goes out in one write call with O_APPEND, so
    // readers can see a shorter file but never a reordered one.
    const int fd = ::open(db.c_str(), O_WRONLY | O_APPEND);
    for (int i = 0; !stop && i < 4000; ++i) {
      const std::string path = "Music/track " + std::to_string(i) + ".mp3";
      // The 200-byte title makes each entry large, so reads are likely to overlap appends.
      const std::string entry = chunk("otrk", {text("pfil", path), text("tsng", std::string(200, 'x'))});
      ASSERT_EQ(::write(fd, entry.data(), entry.size()), static_cast<ssize_t>(entry.size()));
      // Only the grower touches appended, and it is read only after join.
      appended.push_back(path);
    }
    ::close(fd);
  });
  const std::string crateBytes = kCrateVersion + chunk("otrk", {text("ptrk", "Music/a.mp3")});
  std::thread churner([&] {
    lib.mkdir("Subcrates");
    // Each crate is written to .tmp and renamed over one of seven names, and every third round
    // removes a different name. c1.crate therefore keeps appearing and vanishing while it is being
    // read.
    for (int i = 0; !stop; ++i) {
      const std::string name = lib.at("Subcrates/c" + std::to_string(i % 7) + ".crate");
      lib.write("Subcrates/.tmp", crateBytes);
      fs::rename(lib.at("Subcrates/.tmp"), name);
      if (i % 3 == 0) fs::remove(lib.at("Subcrates/c" + std::to_string((i + 3) % 7) + ".crate"));
    }
  });

  std::vector<std::vector<std::string>> seen;
  const std::string crate = lib.at("Subcrates/c1.crate");
  // A crate read may give only the whole contents or one of two not-found messages. Which message
  // depends on when the file vanished between the service's existence check and its open.
  const std::set<std::string> crateAnswers = {
      R"({"data":[{"DVOL":"","PTRK":"Music/a.mp3","PFIL":"","TART":"","TSNG":"","TBPM":"","TKEY":"","BMIS":false,"BCRT":false,"UADD":0,"ULBL":null}],"message":"","status":"success"})",
      errorBody("Error reading media entities: File does not exist: " + crate),
      errorBody("Error reading media entities: open " + crate + ": no such file or directory")};
  for (int round = 0; round < 40; ++round) {
    const auto read = s.send("GET", "/read-media-entities?seratoPath=" + urlEncode(db));
    // The database read must succeed every time, even while entries are being appended.
    ASSERT_TRUE(read.body.ends_with(R"(,"message":"","status":"success"})")) << read.body.substr(0, 200);
    seen.push_back(members(read.body, "PFIL"));
    const auto listing = s.send("GET", "/crates?seratoPath=" + urlEncode(lib.path()));
    EXPECT_TRUE(listing.body.starts_with(R"({"data":[)") && listing.body.ends_with(R"(,"message":"","status":"success"})"))
        << listing.body;
    // The temporary name does not end in ".crate", so it must never appear in a listing.
    EXPECT_EQ(listing.body.find(".tmp"), std::string::npos) << listing.body;
    const auto one = s.send("GET", "/read-media-entities?seratoPath=" + urlEncode(crate));
    EXPECT_TRUE(crateAnswers.contains(one.body)) << one.body;
  }
  stop = true;
  grower.join();
  churner.join();
  // Every answer was a whole prefix of what was finally written.
  for (const auto& records : seen) {
    // Each answer must be a prefix of the final append order: never longer, and never out of
    // order.
    ASSERT_LE(records.size(), appended.size());
    for (size_t i = 0; i < records.size(); ++i) ASSERT_EQ(records[i], appended[i]);
  }
  s.expectServing();
}

TEST(FaultsE2E, TwoServicesWritingOneLibraryNeverDuplicate) {
  TempFolder lib;
  const std::string db = lib.write("database V2", kDatabaseVersion);
  Service a;
  Service b;
  const auto tracks = newTracks("Shared", 40);
  std::map<std::string, int> crateWins;
  std::mutex mutex;
  std::vector<std::thread> writers;
  for (int w = 0; w < 8; ++w) {
    writers.emplace_back([&, w] {
      // Even-numbered writers use service a and odd ones use b, so two processes write the same
      // library at once.
      Service& s = w % 2 == 0 ? a : b;
      // Overlapping halves of the tracks, in different orders.
      std::vector<std::string> mine(tracks.begin() + (w % 4) * 10, tracks.begin() + (w % 4) * 10 + 20 > tracks.end()
                                                                        ? tracks.end()
                                                                        : tracks.begin() + (w % 4) * 10 + 20);
      // Writers 0, 3 and 6 send their window in reverse.
      if (w % 3 == 0) std::reverse(mine.begin(), mine.end());
      for (int round = 0; round < 5; ++round) {
        const auto up = s.upsert(lib.path(), mine);
        EXPECT_TRUE(up.body.starts_with(R"({"data":{"updated":)")) << up.body;
        const std::string name = "Crate " + std::to_string(round);
        const auto crate = s.writeCrate(lib.path(), name, mine);
        // The lock guards crateWins, which all eight threads update.
        std::lock_guard lock(mutex);
        if (crate.body.starts_with(R"({"data":{"crateFilePath")")) {
          ++crateWins[name];
        } else {
          // Any writer that loses must get the "already exists" refusal, never another error.
          EXPECT_EQ(crate.body, errorBody("crate " + name + ".crate already exists"));
        }
      }
    });
  }
  for (auto& t : writers) t.join();

  auto stored = storedPaths(a, db);
  std::sort(stored.begin(), stored.end());
  std::vector<std::string> expected;
  // Stored paths lack the leading '/', so it is stripped from the expected list.
  for (const auto& t : tracks) expected.push_back(t.substr(1));
  std::sort(expected.begin(), expected.end());
  // Across 8 writers × 5 rounds in two processes, each of the 40 tracks must be stored exactly
  // once.
  EXPECT_EQ(stored, expected) << "a track is missing or appended twice";
  // Exactly one writer wins each crate name.
  for (int round = 0; round < 5; ++round) EXPECT_EQ(crateWins["Crate " + std::to_string(round)], 1);
  for (const auto& e : fs::directory_iterator(lib.at("Subcrates"))) {
    // Every name left in Subcrates ends in ".crate", so no temporary file remains.
    EXPECT_TRUE(e.path().filename().string().ends_with(".crate")) << e.path();
  }
  a.expectServing();
  b.expectServing();
}

}  // namespace
}  // namespace quillmix
