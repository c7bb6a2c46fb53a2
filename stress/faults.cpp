// The fault phase: the disk filling up (a file-size limit, and a real full and
// read-only file system when a small tmpfs can be mounted), folders the service may
// not write, files that grow or vanish while read, two services writing one library,
// and the service killed in the middle of writes. After each fault the library is
// checked: what was there and what was acknowledged is still there, whole.
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cstring>

#include <algorithm>
#include <set>

#include "phases.hpp"
#include "seratoreader/seratoreader.hpp"
#include "seratowriter/entry.hpp"
#include "seratowriter/path_rules.hpp"

namespace quillmix::stress {
namespace {

// Injections whose request did meet the failure (rather than finishing before it),
// and requests cut off by a killed service: printed per scenario.
std::atomic<int64_t> gHit{0};

// The three paths a scenario checks, all built by makeLibrary: the library folder, its database
// file and its Subcrates folder.
struct Library {
  std::string lib;
  std::string db;
  std::string subcrates;
};

// Builds a fresh library at `where` by running the configured maker through the shell, after
// removing whatever was there. A failure is only reported on stderr, and the paths are returned
// either way, so later checks run against whatever exists.
Library makeLibrary(const Settings& s, const std::string& where, int tracks) {
  fs::remove_all(where);
  // The single quotes keep a path with spaces together as one argument to the maker.
  const std::string make = s.mklib + " '" + where + "' --tracks " + std::to_string(tracks) +
                           " --crates 3 --crate-size 20 --sessions 2 --session-size 10 > /dev/null";
  if (std::system(make.c_str()) != 0) std::fprintf(stderr, "faults: cannot make %s\n", where.c_str());
  return {where, where + "/database V2", where + "/Subcrates"};
}

// The PFIL of each record the reader finds, in file order. A database the reader cannot parse
// gives an empty list, just as one with no tracks does.
std::vector<std::string> storedPaths(const std::string& db) {
  std::vector<std::string> out;
  if (const auto records = seratoreader::Parser{db}.ReadMediaEntities()) {
    for (const auto& r : *records) out.push_back(r.PFIL);
  }
  return out;
}

// Gives `n` distinct paths under a folder named by `tag`. For example, tag "limit 3" with n 2
// gives ".../limit 3/track 0.mp3" and ".../limit 3/track 1.mp3".
std::vector<std::string> freshTracks(const std::string& tag, int n) {
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) out.push_back("/Music/faults/" + tag + "/track " + std::to_string(i) + ".mp3");
  return out;
}

// The bytes of `before` that `after` no longer holds at the same place, plus any
// cut-off chunk at its end.
int64_t lostBytes(const std::string& before, const std::string& after) {
  // Measures the common prefix. For example, `before` of 100 bytes and `after` of 120 bytes that
  // match the first 100 and end on a whole chunk give 0 + (120 − 120) = 0. If `after` were cut
  // back to 90 bytes, the result would be 10 plus any torn tail of those 90.
  size_t same = 0;
  while (same < std::min(before.size(), after.size()) && before[same] == after[same]) ++same;
  // Bytes appended after the old contents count as lost only when they end in a torn chunk.
  return static_cast<int64_t>(before.size() - same) + static_cast<int64_t>(after.size() - wholeChunksEnd(after));
}

// Whether every one of `tracks` is stored exactly once in the database.
bool eachStoredOnce(const Library& l, const std::vector<std::string>& tracks) {
  // Paths are compared in the form the writer stores them, relative to a root derived from the
  // database path, so each raw track path is serialized first.
  const std::string root = seratowriter::determineSeratoRoot(l.db);
  const auto stored = storedPaths(l.db);
  for (const auto& t : tracks) {
    // A count of zero means the track was never stored, and two means it was stored twice across
    // the attempts.
    if (std::count(stored.begin(), stored.end(), seratowriter::serializePathForDatabase(t, root)) != 1) return false;
  }
  return true;
}

// A crate that reads back with exactly `tracks`.
bool crateWhole(const std::string& path, size_t tracks) {
  const auto records = seratoreader::Parser{path}.ReadMediaEntities();
  // A crate the reader cannot parse fails, and so does one with missing or extra records.
  return records && records->size() == tracks;
}

// A name without the .crate ending, such as a temporary file left by an interrupted write, makes
// this false; an empty folder passes.
bool onlyCrates(const std::string& subcrates) {
  for (const auto& n : listNames(subcrates)) {
    if (!n.ends_with(".crate")) return false;
  }
  return true;
}

// An upsert that meets a write failure partway: it answers `expectedError`, the
// database keeps its bytes and only whole entries; then, with room again, the same
// request completes it and each track is stored once.
void appendAgainstAFault(Tally& t, Server& server, const Library& l, const std::string& tag,
                         const std::function<void()>& inject, const std::function<void()>& lift,
                         const std::string& expectedError, int tracks = 5) {
  const auto paths = freshTracks(tag, tracks);
  // The database bytes before the fault, which lostBytes measures the damage against.
  const std::string before = readAll(l.db);
  ++t.injected;
  // inject and lift bracket exactly one request, so the retry below runs with the fault gone.
  inject();
  const auto r = server.post("/upsert-database", upsertBody(l.lib, paths));
  lift();
  // Two answers are accepted, because the fault may cut the write or all the entries may fit
  // before it bites. Any other body, or no answer, is noted.
  bool ok = r && (r->body == errorBody(expectedError) || r->body == updatedBody(tracks));
  // gHit counts only the runs where the fault was actually met.
  if (r && r->body == errorBody(expectedError)) ++gHit;
  if (!ok) t.note(tag + ": " + (r ? r->body : "no answer"));
  const std::string after = readAll(l.db);
  const int64_t lost = lostBytes(before, after);
  t.bytesLost += lost;
  // A change to the old bytes, or a torn entry at the end, fails the run even when the answer was
  // right.
  ok = ok && lost == 0;
  // The same paths are sent again. Only success is required, not a count, since how many the first
  // attempt kept varies.
  const auto again = server.post("/upsert-database", upsertBody(l.lib, paths));
  ok = ok && again && again->status == 200 && again->body.starts_with(R"({"data":{"updated":)");
  // The retry must add what the failed attempt left out without repeating what it kept.
  const bool once = eachStoredOnce(l, paths);
  if (!once) t.note(tag + ": a track is missing or stored twice after the retry");
  ok = ok && once && server.alive();
  if (ok) ++t.survived;
  else t.fail(tag + " did not end cleanly");
}

// A crate write that meets a write failure: it answers `expectedError` and leaves no
// file; with room again the same request writes the crate whole.
void crateAgainstAFault(Tally& t, Server& server, const Library& l, const std::string& name,
                        const std::function<void()>& inject, const std::function<void()>& lift,
                        const std::string& expectedError, int tracks = 10) {
  const auto paths = freshTracks(name, tracks);
  // The folder's names before the attempt. Any difference afterwards means the failed write left a
  // file.
  const auto namesBefore = listNames(l.subcrates);
  const std::string target = l.subcrates + "/" + name + ".crate";
  ++t.injected;
  inject();
  const auto r = server.post("/write-crate", crateBody(l.lib, name, paths));
  lift();
  // Unlike the upsert, only the error answer counts here, so every fault given to this helper must
  // stop the crate from being written.
  bool ok = r && r->body == errorBody(expectedError);
  if (ok) ++gHit;
  if (!ok) t.note(name + ": " + (r ? r->body : "no answer"));
  if (listNames(l.subcrates) != namesBefore) {
    ok = false;
    t.note(name + ": the failed write left a file");
  }
  const auto again = server.post("/write-crate", crateBody(l.lib, name, paths));
  // With the fault lifted, the same request must answer with the target path, and the crate must
  // read back with every track.
  ok = ok && again && again->body == crateWrittenBody(target) && crateWhole(target, paths.size()) && server.alive();
  if (ok) ++t.survived;
  else t.fail(name + " did not end cleanly");
}

void fileSizeLimits(Tally& t, const Settings& s) {
  const Library l = makeLibrary(s, s.dir + "/faults/limit", 2000);
  Server server(s.server, s.dir + "/faults");
  // Limits that cut the upsert of five entries (about 1.8 KB) at different points.
  for (int k = 0; k < 25; ++k) {
    // The size is read afresh each step, because every successful retry grows the database.
    const size_t size = fs::file_size(l.db);
    // The limit is one byte past the current size plus 67 per step. For a 10000-byte database that
    // gives 10001 at k 0, 10068 at k 1, and so on up to 11609 at k 24, so the cut lands at
    // different points within the new entries.
    appendAgainstAFault(
        t, server, l, "limit " + std::to_string(k), [&] { server.limitFileSize(size + 1 + 67 * k); },
        [&] { server.limitFileSize(RLIM_INFINITY); }, "write " + l.db + ": file too large");
  }
  for (int k = 0; k < 15; ++k) {
    const std::string name = "limit " + std::to_string(k);
    // Crate limits start at zero bytes and rise by 61 each step to 854 at k 14, all measured from
    // an empty file.
    crateAgainstAFault(
        t, server, l, name, [&] { server.limitFileSize(static_cast<rlim_t>(61 * k)); },
        [&] { server.limitFileSize(RLIM_INFINITY); }, "write " + l.subcrates + "/" + name + ".crate: file too large");
  }
}

// A real file system that fills up, then turns read-only. Needs the right to mount;
// without it the scenario is skipped and says so.
void smallFileSystem(Tally& t, const Settings& s) {
  const std::string mountPoint = s.dir + "/faults/small";
  fs::create_directories(mountPoint);
  // Mounting needs privileges, and any failure skips the scenario after saying why.
  if (::mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=2m") != 0) {
    std::fprintf(stderr, "faults: cannot mount a small tmpfs (%s); the full and read-only disk runs are skipped\n",
                 std::strerror(errno));
    return;
  }
  {
    // The library lives inside the 2 MB mount, so its writes meet the tmpfs's real limits.
    const Library l = makeLibrary(s, mountPoint + "/lib", 600);
    Server server(s.server, s.dir + "/faults");
    const std::string filler = mountPoint + "/filler";
    // Leaves less than a page free, so that the next few entries cannot all fit.
    const auto fill = [&] {
      struct statvfs v {};
      ::statvfs(mountPoint.c_str(), &v);
      // The space an unprivileged writer can use is f_bavail blocks of f_frsize bytes. The filler
      // takes all of it but 2048 bytes, so 1,000,000 free bytes gives a 997,952-byte filler, and
      // 2048 or less free gives an empty one.
      const uint64_t free = static_cast<uint64_t>(v.f_bavail) * v.f_frsize;
      writeAll(filler, std::string(free > 2048 ? free - 2048 : 0, 'f'));
    };
    // Removing the filler restores the free space before the retry.
    const auto unfill = [&] { fs::remove(filler); };
    for (int k = 0; k < 8; ++k) {
      // Each upsert sends twenty entries, so the append asks for more than the filler leaves.
      appendAgainstAFault(t, server, l, "full disk " + std::to_string(k), fill, unfill,
                          "write " + l.db + ": no space left on device", 20);
    }
    for (int k = 0; k < 4; ++k) {
      const std::string name = "full disk " + std::to_string(k);
      // Each crate holds eighty tracks for the same reason.
      crateAgainstAFault(t, server, l, name, fill, unfill,
                         "write " + l.subcrates + "/" + name + ".crate: no space left on device", 80);
    }
    // Read-only: writes are refused at once, reads go on.
    const auto readOnly = [&] { ::mount(nullptr, mountPoint.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr); };
    // The writable remount passes the same size option as the first mount.
    const auto writable = [&] { ::mount(nullptr, mountPoint.c_str(), nullptr, MS_REMOUNT, "size=2m"); };
    for (int k = 0; k < 3; ++k) {
      // On a read-only file system the open itself is refused, so these expected errors name open
      // rather than write.
      appendAgainstAFault(t, server, l, "read-only " + std::to_string(k), readOnly, writable,
                          "open " + l.db + ": read-only file system");
      const std::string name = "read-only " + std::to_string(k);
      crateAgainstAFault(t, server, l, name, readOnly, writable,
                         "open " + l.subcrates + "/" + name + ".crate: read-only file system");
    }
    // With the mount read-only again, a read of the database must still succeed. The mount is made
    // writable once more before it is detached.
    readOnly();
    ++t.injected;
    const auto read = server.get("/read-media-entities?seratoPath=" + urlEncode(l.db));
    if (read && isSuccess(*read)) ++t.survived;
    else t.fail("reading a read-only library failed");
    writable();
  }
  ::umount2(mountPoint.c_str(), MNT_DETACH);
}

// The service running as a user who may read the library but not write it.
void permissions(Tally& t, const Settings& s) {
  // Only root can start the service as another user, so the scenario is skipped otherwise.
  if (::geteuid() != 0) {
    std::fprintf(stderr, "faults: not root; the permission runs are skipped\n");
    return;
  }
  const Library l = makeLibrary(s, s.dir + "/faults/perm", 300);
  ::chmod((s.dir + "/faults").c_str(), 0755);
  // Nobody must be able to reach the library at all; the folders above the run's own
  // are not changed.
  for (std::string p = s.dir; p != "/" && !p.empty(); p = fs::path(p).parent_path().string()) {
    // Every folder from the run folder up to the root must let others search it. If one does not,
    // the denials would come from that folder rather than from the library, so the scenario is
    // skipped.
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0 || (st.st_mode & S_IXOTH) == 0) {
      std::fprintf(stderr, "faults: %s is closed to other users; the permission runs are skipped\n", p.c_str());
      return;
    }
  }
  // A copy of the first crate, readable only by its owner, gives the service's user a file it
  // cannot open.
  const std::string locked = l.subcrates + "/locked.crate";
  writeAll(locked, readAll(l.subcrates + "/" + listNames(l.subcrates).front()));
  ::chmod(locked.c_str(), 0600);
  const std::string dbBefore = readAll(l.db);
  const auto namesBefore = listNames(l.subcrates);
  // The service runs under the user id given in Options, which is not root.
  Server server(s.server, s.dir + "/faults", Server::Options{65534});
  // Each case pairs the exact error body expected with the request meant to provoke it: an upsert,
  // a crate write, and a read of the locked crate.
  const std::pair<std::string, std::function<std::optional<HttpResponse>()>> cases[] = {
      {errorBody("open " + l.db + ": permission denied"),
       [&] { return server.post("/upsert-database", upsertBody(l.lib, freshTracks("perm", 3))); }},
      {errorBody("open " + l.subcrates + "/perm.crate: permission denied"),
       [&] { return server.post("/write-crate", crateBody(l.lib, "perm", freshTracks("perm", 3))); }},
      {errorBody("Error reading media entities: open " + locked + ": permission denied"),
       [&] { return server.get("/read-media-entities?seratoPath=" + urlEncode(locked)); }},
  };
  // Three rounds show that a refusal leaves the service able to refuse again in the same way.
  for (int round = 0; round < 3; ++round) {
    for (const auto& [expected, send] : cases) {
      ++t.injected;
      const auto r = send();
      if (r && r->body == expected) ++t.survived;
      else t.fail("permission: " + (r ? r->body : "no answer") + " expected " + expected);
    }
  }
  // Listing needs only read access, so it must still work.
  const auto listing = server.get("/crates?seratoPath=" + urlEncode(l.lib));
  if (!listing || !isSuccess(*listing)) t.fail("a readable library could not be listed");
  // Nothing here may write, so any change to the database bytes counts as lost.
  t.bytesLost += lostBytes(dbBefore, readAll(l.db));
  if (listNames(l.subcrates) != namesBefore) t.fail("permission: Subcrates changed");
  if (!server.alive()) ++t.crashes;
}

// Reads and listings while one writer grows the database and another makes and
// removes crates: every answer is whole (a prefix of what was written, or one of
// the specified errors), never a torn record.
void growingAndVanishing(Tally& t, const Settings& s) {
  const Library l = makeLibrary(s, s.dir + "/faults/churn", 1000);
  Server server(s.server, s.dir + "/faults");
  const std::string before = readAll(l.db);
  // The record count before the grower starts. Every read must return at least this many, and the
  // records after them are compared with what the grower wrote.
  const size_t originalCount = storedPaths(l.db).size();
  std::atomic<bool> stop{false};
  std::vector<std::string> appended;
  std::thread grower([&] {
    // Appends to the file directly, outside the service, one encoded otrk entry holding only a
    // pfil per step. Each entry is flushed at once so readers can meet it mid-run.
    std::ofstream out(l.db, std::ios::binary | std::ios::app);
    for (int i = 0; !stop; ++i) {
      const std::string path = "Music/grow/" + std::to_string(i) + ".mp3";
      const auto entry =
          seratowriter::EncodeEntries({seratowriter::Entry{"otrk", seratowriter::EntryList{seratowriter::Entry{
                                                                       "pfil", seratowriter::Value(path)}}}});
      out.write(entry->data(), static_cast<std::streamsize>(entry->size()));
      out.flush();
      // Only this thread writes `appended`, and it is read only after the join.
      appended.push_back(path);
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  // The churner republishes copies of this crate, so any churn crate that reads back must hold
  // crateTracks records.
  const std::string firstCrate = l.subcrates + "/" + listNames(l.subcrates).front();
  const std::string crateBytes = readAll(firstCrate);
  const size_t crateTracks = seratoreader::Parser{firstCrate}.ReadMediaEntities()->size();
  std::thread churner([&] {
    for (int i = 0; !stop; ++i) {
      // Each copy is written under a hidden name and then renamed into place. The listing must
      // never show the hidden name.
      writeAll(l.subcrates + "/.incoming", crateBytes);
      fs::rename(l.subcrates + "/.incoming", l.subcrates + "/churn " + std::to_string(i % 5) + ".crate");
      // Every other step removes the crate two slots ahead. For example, i 4 writes churn 4 and
      // removes churn 1, so churn 1 keeps vanishing and reappearing.
      if (i % 2 == 0) fs::remove(l.subcrates + "/churn " + std::to_string((i + 2) % 5) + ".crate");
    }
  });
  std::vector<std::vector<std::string>> seen;
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  while (Clock::now() < deadline) {
    ++t.injected;
    bool ok = true;
    const auto read = server.get("/read-media-entities?seratoPath=" + urlEncode(l.db));
    ok = ok && read && isSuccess(*read);
    if (read) {
      std::vector<std::string> pfils;
      const std::string key = "\"PFIL\":\"";
      // Pulls each PFIL value out of the JSON answer by text search, ending at the next quote.
      for (size_t at = read->body.find(key); at != std::string::npos; at = read->body.find(key, at)) {
        at += key.size();
        pfils.push_back(read->body.substr(at, read->body.find('"', at) - at));
      }
      if (pfils.size() < originalCount) ok = false;
      // Drops the original records so that only the grower's remain, in the order the reader
      // returned them.
      pfils.erase(pfils.begin(), pfils.begin() + static_cast<long>(std::min(originalCount, pfils.size())));
      seen.push_back(std::move(pfils));
    }
    const auto listing = server.get("/crates?seratoPath=" + urlEncode(l.lib));
    ok = ok && listing && isSuccess(*listing) && listing->body.find(".incoming") == std::string::npos;
    const std::string churned = l.subcrates + "/churn 1.crate";
    const auto one = server.get("/read-media-entities?seratoPath=" + urlEncode(churned));
    // churn 1 may be absent when read, and either of the two missing-file error bodies is
    // accepted.
    const bool vanished =
        one && (one->body == errorBody("Error reading media entities: File does not exist: " + churned) ||
                one->body == errorBody("Error reading media entities: open " + churned + ": no such file or directory"));
    size_t records = 0;
    if (one) {
      // Counts the records in the crate answer by occurrences of the PTRK key.
      for (size_t at = one->body.find("\"PTRK\""); at != std::string::npos; at = one->body.find("\"PTRK\"", at + 1)) ++records;
    }
    // The crate read passes only when the crate has vanished or has come back with its full track
    // count, never a part of it.
    ok = ok && (vanished || (one && isSuccess(*one) && records == crateTracks));
    if (ok) {
      ++t.survived;
    } else {
      // The failure message shows the tail of the database read and the heads of the listing and
      // the crate read.
      t.fail("a read during churn was not whole: " + (read ? read->body.substr(read->body.size() - std::min<size_t>(read->body.size(), 80)) : "no answer") + " | " +
             (listing ? listing->body.substr(0, 120) : "no answer") + " | " + (one ? one->body.substr(0, 200) : "no answer") +
             " | " + std::to_string(records) + " of " + std::to_string(crateTracks));
    }
  }
  stop = true;
  grower.join();
  churner.join();
  // Once the writers stop, each read's new records must be a prefix of the grower's order. For
  // example, [0,1,2] passes, while [0,2] or [1] fails.
  for (const auto& records : seen) {
    bool prefix = records.size() <= appended.size();
    for (size_t i = 0; prefix && i < records.size(); ++i) prefix = records[i] == appended[i];
    if (!prefix) t.fail("a read gave records that were never written in that order");
  }
  // Only the original length is compared, so the grower's appended entries count neither as lost
  // nor as a torn end.
  t.bytesLost += lostBytes(before, readAll(l.db).substr(0, before.size()));
  if (!server.alive()) ++t.crashes;
}

// Two services appending to and creating crates in one library at once.
void twoServices(Tally& t, const Settings& s) {
  const Library l = makeLibrary(s, s.dir + "/faults/two", 2000);
  Server a(s.server, s.dir + "/faults");
  Server b(s.server, s.dir + "/faults");
  const std::string before = readAll(l.db);
  const auto tracks = freshTracks("two", 60);
  std::mutex mutex;
  std::map<std::string, int> wins;
  std::vector<std::thread> threads;
  for (int w = 0; w < 8; ++w) {
    threads.emplace_back([&, w] {
      // Even workers use service a and odd ones service b. Windows start at track 0, 10, 20 or 30,
      // so neighbouring workers share twenty tracks.
      Server& server = w % 2 == 0 ? a : b;
      // Overlapping thirties of the sixty tracks.
      std::vector<std::string> mine(tracks.begin() + (w % 4) * 10, tracks.begin() + (w % 4) * 10 + 30);
      // Workers 0, 3 and 6 send their tracks reversed, so the same tracks arrive in different
      // orders.
      if (w % 3 == 0) std::reverse(mine.begin(), mine.end());
      for (int round = 0; round < 10; ++round) {
        ++t.injected;
        const auto up = server.post("/upsert-database", upsertBody(l.lib, mine));
        const std::string name = "shared " + std::to_string(round);
        // Every worker tries the same ten crate names, so for each name one write should win and
        // the rest should get the already-exists error.
        const auto crate = server.post("/write-crate", crateBody(l.lib, name, mine));
        const bool won = crate && crate->body == crateWrittenBody(l.subcrates + "/" + name + ".crate");
        const bool lost = crate && crate->body == errorBody("crate " + name + ".crate already exists");
        // Winning or losing the crate race are both fine, but the upsert must succeed.
        if (up && up->body.starts_with(R"({"data":{"updated":)") && (won || lost)) ++t.survived;
        else t.fail("two services: " + (up ? up->body : "no answer") + " / " + (crate ? crate->body : "no answer"));
        // `wins` is shared by all eight threads, hence the lock.
        std::lock_guard lock(mutex);
        if (won) ++wins[name];
      }
    });
  }
  for (auto& th : threads) th.join();
  // The sixty tracks, sent by eight workers over ten rounds, must each end up stored once.
  if (!eachStoredOnce(l, tracks)) t.fail("two services: a track is missing or stored twice");
  for (int round = 0; round < 10; ++round) {
    const std::string name = "shared " + std::to_string(round);
    // Each shared crate must have exactly one winner and hold thirty tracks, whichever worker's
    // order it took.
    if (wins[name] != 1 || !crateWhole(l.subcrates + "/" + name + ".crate", 30)) {
      t.fail("two services: crate " + name + " was written " + std::to_string(wins[name]) + " times or is not whole");
    }
  }
  if (!onlyCrates(l.subcrates)) t.fail("two services: a stray file in Subcrates");
  t.bytesLost += lostBytes(before, readAll(l.db));
  if (!a.alive() || !b.alive()) ++t.crashes;
}

// The service killed at a random moment while it appends and writes crates; after
// a restart the library holds everything acknowledged, whole, and no stray file.
void killedMidWrite(Tally& t, const Settings& s) {
  const Library l = makeLibrary(s, s.dir + "/faults/kill", 2000);
  Server server(s.server, s.dir + "/faults");
  // A fixed seed gives the same kill delays on every run.
  Random rng(11);
  std::vector<std::string> acknowledgedTracks;
  std::map<std::string, size_t> acknowledgedCrates;
  for (int round = 0; round < 20; ++round) {
    // Each round measures damage against the database as it stood when that round began.
    const std::string before = readAll(l.db);
    std::mutex mutex;
    std::vector<std::thread> writers;
    for (int w = 0; w < 12; ++w) {
      writers.emplace_back([&, w] {
        const std::string tag = "kill " + std::to_string(round) + " " + std::to_string(w);
        // Even workers upsert twenty tracks and odd ones write a 300-track crate. A request that
        // gets no answer counts as cut off by the kill.
        if (w % 2 == 0) {
          const auto paths = freshTracks(tag, 20);
          const auto r = server.post("/upsert-database", upsertBody(l.lib, paths));
          if (!r) ++gHit;
          std::lock_guard lock(mutex);
          // Only an exact success answer marks tracks as acknowledged, and they must then survive
          // every later round.
          if (r && r->body == updatedBody(20)) acknowledgedTracks.insert(acknowledgedTracks.end(), paths.begin(), paths.end());
        } else {
          const auto r = server.post("/write-crate", crateBody(l.lib, tag, freshTracks(tag, 300)));
          if (!r) ++gHit;
          std::lock_guard lock(mutex);
          if (r && r->body == crateWrittenBody(l.subcrates + "/" + tag + ".crate")) acknowledgedCrates[l.subcrates + "/" + tag + ".crate"] = 300;
        }
      });
    }
    // The kill comes after a random delay, so it lands at different points among the twelve
    // requests.
    std::this_thread::sleep_for(std::chrono::microseconds(rng.below(30000)));
    ++t.injected;
    server.kill();
    // Workers are joined after the kill, so each has its answer, or none, before the checks run.
    for (auto& w : writers) w.join();
    server.restart();
    const std::string after = readAll(l.db);
    const int64_t lost = lostBytes(before, after);
    // The database must keep its old bytes and end on a whole entry, Subcrates must hold only
    // crates, and the restarted service must answer.
    bool ok = lost == 0 && onlyCrates(l.subcrates) && server.answersVersion();
    if (lost != 0) t.note("killed: the database lost " + std::to_string(lost) + " bytes or ends cut off");
    if (!onlyCrates(l.subcrates)) t.note("killed: a temporary file was left in Subcrates");
    // Every crate present is whole, acknowledged or not.
    for (const auto& name : listNames(l.subcrates)) {
      // Every crate from this scenario, acknowledged or not, must hold all 300 tracks, so a
      // half-written one fails the round.
      if (name.starts_with("kill ") && !crateWhole(l.subcrates + "/" + name, 300)) {
        ok = false;
        t.note("killed: a crate is not whole: " + name);
      }
    }
    t.bytesLost += lost;
    if (ok) ++t.survived;
    else t.fail("killed mid-write: the library was not left whole");
  }
  // After all rounds, each acknowledged track is looked up in the final database by its serialized
  // path.
  const std::string root = seratowriter::determineSeratoRoot(l.db);
  const auto stored = storedPaths(l.db);
  const std::set<std::string> storedSet(stored.begin(), stored.end());
  for (const auto& path : acknowledgedTracks) {
    if (!storedSet.contains(seratowriter::serializePathForDatabase(path, root))) {
      // A missing track or crate adds a fixed amount to bytesLost rather than its real size.
      t.bytesLost += 400;
      t.note("killed: an acknowledged track is missing: " + path);
    }
  }
  for (const auto& [path, n] : acknowledgedCrates) {
    if (!crateWhole(path, n)) {
      t.bytesLost += 425;
      t.note("killed: an acknowledged crate is missing: " + path);
    }
  }
}

}  // namespace

int runFaults(const Settings& s) {
  Tally t;
  // Starting from an empty faults folder keeps leftovers of an earlier run from passing or failing
  // a check.
  fs::remove_all(s.dir + "/faults");
  fs::create_directories(s.dir + "/faults");
  // The scenarios run in this order on one Tally, each in its own library folder.
  const std::pair<const char*, void (*)(Tally&, const Settings&)> scenarios[] = {
      {"file-size limit", fileSizeLimits},   {"full and read-only disk", smallFileSystem},
      {"permissions", permissions},          {"growing and vanishing files", growingAndVanishing},
      {"two services", twoServices},         {"killed mid-write", killedMidWrite},
  };
  for (const auto& [name, run] : scenarios) {
    // The counters are snapshotted, and gHit is reset, so each printed line shows only that
    // scenario's share.
    const int64_t injected = t.injected, survived = t.survived;
    gHit = 0;
    const auto start = Clock::now();
    run(t, s);
    std::fprintf(stderr, "faults: %-28s %4lld injected, %4lld survived, %4lld met a failing write or a kill, %.1f s\n",
                 name, static_cast<long long>(t.injected - injected), static_cast<long long>(t.survived - survived),
                 static_cast<long long>(gHit.load()), std::chrono::duration<double>(Clock::now() - start).count());
  }
  // The totals become inputs and served for the shared report, and the function returns 0 whatever
  // failed.
  t.inputs = t.injected.load();
  t.served = t.survived.load();
  t.print("faults");
  return 0;
}

}  // namespace quillmix::stress
