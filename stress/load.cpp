// The load phase: many keep-alive connections for a fixed time, mixing reads of a
// large library, listings, crate writes and upserts; then the service's memory and
// the library are checked.
#include "phases.hpp"

#include <algorithm>
#include <set>
#include <unordered_map>

#include "seratoreader/seratoreader.hpp"
#include "seratowriter/path_rules.hpp"
#include "platform/path_lexical.hpp"
#include "platform/unicode.hpp"

namespace quillmix::stress {
namespace {

// State shared by every worker thread and by the final check. The library paths, the original
// crate and session lists and originalTracks are filled in before any worker starts and are only
// read afterwards. The mutex guards writtenCrates and appended. The two atomics are updated
// without it.
struct Shared {
  std::string lib;
  std::string db;
  std::vector<std::string> originalCrates;  // full paths
  std::vector<std::string> sessions;        // full paths
  size_t originalTracks = 0;

  std::mutex mutex;
  // Only crates whose write was acknowledged are entered here, each with its request list sorted
  // and deduplicated. checkLibrary compares each one with what the crate file reads back as.
  std::map<std::string, std::vector<std::string>> writtenCrates;  // path -> track paths asked for
  // checkLibrary expects each of these exactly once among the database records that follow the
  // first originalTracks.
  std::vector<std::string> appended;                               // acknowledged new track paths
  // Whole-database reads in flight. step keeps this at most kMaxBigReads by undoing any increment
  // that went over.
  std::atomic<int> bigReads{0};
  std::atomic<int64_t> maxLatencyMs{0};
};

constexpr int kMaxBigReads = 6;

// One per thread. It owns its connection, generator, counter and track list, and shares only the
// Shared state, the Tally and the Server.
struct Worker {
  Shared& shared;
  Tally& tally;
  const Server& server;
  int index;
  std::string tag;  // keeps names and paths of different runs apart
  Random rng;
  std::unique_ptr<HttpConnection> conn;
  // Feeds both freshPath and crate names. With tag it keeps every generated name distinct within
  // and across runs.
  int64_t counter = 0;
  // Reused by the upsert branch to resend tracks the database already holds.
  std::vector<std::string> mine;  // this worker's acknowledged tracks

  // Opens a connection on first use or after a failure, with a 120-second receive timeout. It
  // times the round trip and raises the shared worst latency.
  std::optional<HttpResponse> exchange(const std::string& raw) {
    if (!conn || !conn->connected()) {
      conn = std::make_unique<HttpConnection>(server.port());
      conn->setReceiveTimeout(120);
    }
    const auto start = Clock::now();
    auto r = conn->roundTrip(raw);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    // compare_exchange_weak reloads seen when it fails, so the loop ends once a larger value is
    // stored. For example, with seen 40 and ms 90 it stores 90. If another thread stored 120
    // first, seen becomes 120 and the loop stops.
    int64_t seen = shared.maxLatencyMs.load();
    while (ms > seen && !shared.maxLatencyMs.compare_exchange_weak(seen, ms)) {
    }
    if (!r) conn.reset();  // a broken connection is counted and replaced
    return r;
  }

  // Every call counts one input. served grows only when ok accepts the answer. Otherwise the note
  // carries the status and the first 300 body bytes.
  void expect(const std::string& what, const std::string& raw, const std::function<bool(const HttpResponse&)>& ok) {
    ++tally.inputs;
    const auto r = exchange(raw);
    if (!r) return tally.fail(what + ": no answer");
    if (!ok(*r)) return tally.fail(what + ": " + std::to_string(r->status) + " " + r->body.substr(0, 300));
    ++tally.served;
  }

  // The path lies outside the library folder. Runs with seeds 7 and 42 get different tags, so the
  // warm-up and main run never reuse a path.
  std::string freshPath() {
    return shared.lib + "/../Music/load/" + tag + "/track " + std::to_string(counter++) + ".mp3";
  }

  // A roll of 0..99 picks the request. 0–4 reads the whole database, 5–24 lists crates or
  // sessions, 25–49 reads a crate, 50–64 a session, 65–79 writes a crate, 80–89 upserts, and 90–99
  // asks the version.
  void step() {
    const size_t roll = rng.below(100);
    if (roll < 5) {
      // fetch_add returns the count before this increment. With six reads running, a seventh sees
      // 6, gives its slot back and falls through to the listing branch, since its roll is below
      // 25.
      if (shared.bigReads.fetch_add(1) < kMaxBigReads) {
        expect("read the database", testing::request("GET", "/read-media-entities?seratoPath=" + urlEncode(shared.db)),
               [&](const HttpResponse& r) { return isSuccess(r) && r.body.size() > shared.originalTracks * 100; });
        --shared.bigReads;
        return;
      }
      --shared.bigReads;
    }
    if (roll < 25) {
      const bool crates = rng.below(2) == 0;
      expect(crates ? "list crates" : "list sessions",
             testing::request("GET", std::string(crates ? "/crates" : "/history-sessions") + "?seratoPath=" +
                                         urlEncode(shared.lib)),
             [](const HttpResponse& r) { return isSuccess(r) && r.body.starts_with(R"({"data":[{)"); });
    } else if (roll < 50) {
      std::string crate;
      size_t expected = 0;
      {
        std::lock_guard lock(shared.mutex);
        // Half the time, and only if any exist, a crate written in this run is picked. Path and
        // count are copied so the lock is released before the request.
        if (!shared.writtenCrates.empty() && rng.below(2) == 0) {
          auto it = shared.writtenCrates.begin();
          std::advance(it, static_cast<long>(rng.below(shared.writtenCrates.size())));
          crate = it->first;
          expected = it->second.size();
        }
      }
      // For an original crate expected stays 0, and a successful answer is enough.
      if (crate.empty()) crate = shared.originalCrates[rng.below(shared.originalCrates.size())];
      expect("read a crate", testing::request("GET", "/read-media-entities?seratoPath=" + urlEncode(crate)),
             [&](const HttpResponse& r) {
               if (!isSuccess(r)) return false;
               if (expected == 0) return true;
               size_t n = 0;
               // Counts quoted PTRK keys in the JSON. This must equal the deduplicated count
               // stored when the crate was written.
               for (size_t at = r.body.find("\"PTRK\""); at != std::string::npos; at = r.body.find("\"PTRK\"", at + 1)) ++n;
               return n == expected;
             });
    } else if (roll < 65) {
      const std::string session = shared.sessions[rng.below(shared.sessions.size())];
      expect("read a session", testing::request("GET", "/read-history-session?seratoPath=" + urlEncode(session)),
             [](const HttpResponse& r) { return isSuccess(r); });
    } else if (roll < 80) {
      std::vector<std::string> tracks;
      // From 3 to 30 tracks drawn from 500 names, so repeats are likely. The deduplication below
      // accounts for them.
      const size_t n = 3 + rng.below(28);
      for (size_t i = 0; i < n; ++i) tracks.push_back("/Music/crates/w" + std::to_string(index) + "/" + std::to_string(rng.below(500)) + ".mp3");
      const std::string name = "load " + tag + " n" + std::to_string(counter++);
      const std::string path = shared.lib + "/Subcrates/" + name + ".crate";
      bool written = false;
      expect("write a crate", testing::request("POST", "/write-crate", crateBody(shared.lib, name, tracks)),
             [&](const HttpResponse& r) { return written = r.status == 200 && r.body == crateWrittenBody(path); });
      if (written) {
        // Sorted and unique, matching how checkLibrary sorts the tracks it reads back.
        std::sort(tracks.begin(), tracks.end());
        tracks.erase(std::unique(tracks.begin(), tracks.end()), tracks.end());
        std::lock_guard lock(shared.mutex);
        shared.writtenCrates[path] = tracks;
      }
      // Now and then the same name again: the existing crate must stay as it is.
      if (written && rng.below(10) == 0) {
        // Only the exact error body counts. checkLibrary later confirms the crate still holds its
        // first track list.
        expect("write an existing crate", testing::request("POST", "/write-crate", crateBody(shared.lib, name, {"/x.mp3"})),
               [&](const HttpResponse& r) { return r.body == errorBody("crate " + name + ".crate already exists"); });
      }
    } else if (roll < 90) {
      std::vector<std::string> fresh;
      for (size_t i = 0, n = 1 + rng.below(4); i < n; ++i) fresh.push_back(freshPath());
      std::vector<std::string> tracks = fresh;
      // Some tracks the database already holds, in another letter case too.
      for (size_t i = 0; i < 2 && !mine.empty(); ++i) {
        std::string again = mine[rng.below(mine.size())];
        if (rng.below(2) == 0) std::transform(again.begin(), again.end(), again.begin(), ::toupper);
        tracks.push_back(again);
      }
      bool acknowledged = false;
      expect("upsert", testing::request("POST", "/upsert-database", upsertBody(shared.lib, tracks)),
             [&](const HttpResponse& r) {
               return acknowledged = r.body == updatedBody(static_cast<int64_t>(fresh.size()));
             });
      // Unacknowledged fresh paths are not expected in the database, so only acknowledged ones are
      // recorded.
      if (acknowledged) {
        mine.insert(mine.end(), fresh.begin(), fresh.end());
        std::lock_guard lock(shared.mutex);
        shared.appended.insert(shared.appended.end(), fresh.begin(), fresh.end());
      }
    } else {
      expect("version", testing::request("GET", "/version"),
             [](const HttpResponse& r) { return isSuccess(r) && r.body.starts_with(R"({"data":{"buildTime")"); });
    }
  }
};

// One thread per connection, each stepping until the deadline. A step begun just before it still
// completes, so a run can overshoot by one request.
void runWorkers(Shared& shared, Tally& tally, const Server& server, int connections, double seconds, uint64_t seed) {
  const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  std::vector<std::thread> threads;
  for (int i = 0; i < connections; ++i) {
    threads.emplace_back([&, i] {
      // The generator seed is seed*1000+i, e.g. worker 3 of seed 42 gets 42003.
      Worker w{shared, tally, server, i, "s" + std::to_string(seed) + " w" + std::to_string(i),
               Random(seed * 1000 + static_cast<uint64_t>(i)), nullptr};
      while (Clock::now() < deadline) w.step();
    });
  }
  for (auto& t : threads) t.join();
}

// Bytes of the library that the service acknowledged or that were there before and
// that are now missing or different; details go to the tally's notes.
int64_t checkLibrary(Shared& shared, Tally& tally, const std::string& originalDb,
                     const std::map<std::string, std::string>& originalFiles) {
  int64_t lost = 0;
  const std::string db = readAll(shared.db);
  // The service may only append, so the original bytes must stay a prefix. Everything from the
  // first differing offset counts as lost. For example, 1000 original bytes differing at 900 loses
  // 100.
  if (!db.starts_with(originalDb)) {
    size_t same = 0;
    while (same < std::min(db.size(), originalDb.size()) && db[same] == originalDb[same]) ++same;
    lost += static_cast<int64_t>(originalDb.size() - same);
    tally.note("the database's original bytes changed from offset " + std::to_string(same));
  }
  if (wholeChunksEnd(db) != db.size()) tally.note("the database ends in a cut-off chunk");
  // Bytes after the last whole chunk also count as lost.
  lost += static_cast<int64_t>(db.size() - wholeChunksEnd(db));

  const auto records = seratoreader::Parser{shared.db}.ReadMediaEntities();
  if (!records) {
    tally.note("the database does not read back: " + records.error().text());
    // An unreadable database counts as entirely lost.
    return lost + static_cast<int64_t>(db.size());
  }
  const std::string root = seratowriter::determineSeratoRoot(shared.db);
  std::unordered_map<std::string, int> stored;
  // Records past the original count are the appended ones, tallied by their stored path.
  for (size_t i = shared.originalTracks; i < records->size(); ++i) ++stored[(*records)[i].PFIL];
  for (const auto& path : shared.appended) {
    // The acknowledged path is compared in the form the database stores, relative to the derived
    // root.
    const std::string form = seratowriter::serializePathForDatabase(path, root);
    const auto it = stored.find(form);
    if (it == stored.end()) {
      lost += static_cast<int64_t>(form.size() * 2 + 400);  // about one entry
      tally.note("an acknowledged track is missing: " + form);
    } else if (it->second != 1) {
      tally.note("a track was appended " + std::to_string(it->second) + " times: " + form);
      tally.fail("duplicate track");
    }
  }
  // The total catches extra records too, such as tracks stored from an unacknowledged upsert.
  if (records->size() != shared.originalTracks + shared.appended.size()) {
    tally.fail("the database holds " + std::to_string(records->size()) + " tracks, expected " +
               std::to_string(shared.originalTracks + shared.appended.size()));
  }

  // An unreadable crate yields an empty list and so a mismatch. A missing file is charged 425
  // bytes.
  for (const auto& [path, tracks] : shared.writtenCrates) {
    const auto crate = seratoreader::Parser{path}.ReadMediaEntities();
    std::vector<std::string> got;
    if (crate) {
      for (const auto& r : *crate) got.push_back("/" + r.PTRK);
    }
    std::sort(got.begin(), got.end());
    if (got != tracks) {
      lost += static_cast<int64_t>(fs::exists(path) ? fs::file_size(path) : 425);
      tally.note("a written crate does not read back whole: " + path);
    }
  }
  // Original crates and sessions must be unchanged byte for byte.
  for (const auto& [path, bytes] : originalFiles) {
    if (readAll(path) != bytes) {
      lost += static_cast<int64_t>(bytes.size());
      tally.note("an existing file changed: " + path);
    }
  }
  size_t expectedNames = 0;
  for (const auto& name : listNames(shared.lib + "/Subcrates")) {
    if (!name.ends_with(".crate")) tally.fail("a stray file in Subcrates: " + name);
    ++expectedNames;
  }
  // Non-crate names are counted as well. A rejected duplicate write must not add a file.
  if (expectedNames != shared.originalCrates.size() + shared.writtenCrates.size()) {
    tally.fail("Subcrates holds " + std::to_string(expectedNames) + " files, expected " +
               std::to_string(shared.originalCrates.size() + shared.writtenCrates.size()));
  }
  return lost;
}

}  // namespace

int runLoad(const Settings& s) {
  Tally tally;
  Shared shared;
  shared.lib = s.dir + "/load/lib";
  shared.db = shared.lib + "/database V2";
  // Each run starts from a freshly made library.
  fs::remove_all(s.dir + "/load");
  fs::create_directories(s.dir + "/load");
  const std::string make = s.mklib + " '" + shared.lib + "' --tracks " + std::to_string(s.tracks) +
                           " --crates 20 --crate-size 200 --sessions 10 --session-size 100 > /dev/null";
  // Only a failure to set up returns nonzero. Request failures go into the row.
  if (std::system(make.c_str()) != 0) {
    std::fprintf(stderr, "load: cannot make the library\n");
    return 1;
  }
  std::map<std::string, std::string> originalFiles;
  for (const auto& name : listNames(shared.lib + "/Subcrates")) {
    shared.originalCrates.push_back(shared.lib + "/Subcrates/" + name);
    originalFiles[shared.originalCrates.back()] = readAll(shared.originalCrates.back());
  }
  for (const auto& name : listNames(shared.lib + "/History/Sessions")) {
    shared.sessions.push_back(shared.lib + "/History/Sessions/" + name);
    originalFiles[shared.sessions.back()] = readAll(shared.sessions.back());
  }
  const std::string originalDb = readAll(shared.db);
  // originalTracks marks where appended records begin in the database.
  shared.originalTracks = seratoreader::Parser{shared.db}.ReadMediaEntities().value().size();

  Server server(s.server, s.dir + "/load");
  // A short warm-up with every kind of request on every connection, so that the
  // baseline holds what a busy service keeps for reuse.
  Tally warm;
  // The warm-up uses the same Shared, so its writes are checked at the end too. Its failures count
  // once below.
  runWorkers(shared, warm, server, s.connections, 5, 7);
  // A pause before reading memory lets in-flight work settle.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const int64_t baseline = server.rss();
  if (warm.failed > 0) tally.fail("requests failed during the warm-up: " + std::to_string(warm.failed));

  const auto start = Clock::now();
  runWorkers(shared, tally, server, s.connections, s.seconds, 42);
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const int64_t after = server.rss();
  const int64_t peak = server.peakRss();
  if (!server.alive()) {
    ++tally.crashes;
    tally.fail("the service died under load");
  }
  // Back near the baseline: within a quarter of it plus 64 MiB (the allocator keeps
  // some freed memory per thread for reuse; a leak grows with the requests served).
  const int64_t allowed = baseline + baseline / 4 + (int64_t{64} << 20);
  if (after > allowed) tally.fail("memory did not come back: " + std::to_string(after >> 20) + " MiB after, baseline " +
                                  std::to_string(baseline >> 20) + " MiB");
  // The library is checked while the service still runs but no requests are in flight. stop then
  // kills it with SIGKILL.
  tally.bytesLost += checkLibrary(shared, tally, originalDb, originalFiles);
  server.stop();

  std::fprintf(stderr,
               "load: %d connections, %.1f s, %lld requests (%.0f/s), worst latency %lld ms; %zu tracks appended, %zu "
               "crates written; memory baseline %lld MiB, after %lld MiB, peak %lld MiB\n",
               s.connections, elapsed, static_cast<long long>(tally.inputs.load()), tally.inputs / elapsed,
               static_cast<long long>(shared.maxLatencyMs.load()), shared.appended.size(), shared.writtenCrates.size(),
               static_cast<long long>(baseline >> 20), static_cast<long long>(after >> 20),
               static_cast<long long>(peak >> 20));
  // A machine-readable memory line on stdout, beside the ROW line printed next.
  std::printf("MEM baseline_mib=%lld after_mib=%lld peak_mib=%lld\n", static_cast<long long>(baseline >> 20),
              static_cast<long long>(after >> 20), static_cast<long long>(peak >> 20));
  tally.print("load");
  // 0 means the phase ran, whatever the tally says.
  return 0;
}

}  // namespace quillmix::stress
