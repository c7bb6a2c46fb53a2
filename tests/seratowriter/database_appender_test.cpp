/*
 * Tests the database side of the writer. getSeratoFileType maps extensions, buildDatabaseEntry
 * lays out one otrk entry, and AppendDatabaseTracks reads an existing database, works out a key
 * for each listed path and appends entries only for tracks that are not yet listed, leaving the
 * bytes already in the file as they were. Which root paths are measured from depends on whether
 * the library lies inside HOME, so tests set HOME with HomeGuard. Real fixture databases are
 * copied into a temporary folder, and those tests skip when the fixtures folder is absent. Later
 * tests cover a size-limited child, permissions, concurrent appenders, and the agreement between
 * stored-path keys and the general path rules.
 */
#include "seratowriter/database_appender.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <ctime>
#include <filesystem>
#include <optional>
#include <thread>

#include "testing/as_user.hpp"
#include "testing/chunk_builder.hpp"
#include "platform/path_lexical.hpp"
#include "platform/unicode.hpp"
#include "seratoreader/seratoreader.hpp"
#include "seratowriter/path_rules.hpp"
#include "testing/temp_folder.hpp"

namespace quillmix::seratowriter {
namespace {

using testing::be32;
using testing::chunk;
using testing::hex;
using testing::text;
using testing::toHex;

// No file information is given; metadata is optional.
TrackPayload track(std::string path, std::optional<TrackMetadata> m = std::nullopt) {
  return TrackPayload{std::move(path), std::move(m), std::nullopt};
}

// Loads the real "database V2" of the named fixture library.
std::string fixture(const std::string& lib) {
  return testing::readFile(std::string(QUILLMIX_FIXTURES_DIR) + "/database/" + lib + "/database V2");
}

// The tests that append to real databases need the folder of real library files.
#define SKIP_WITHOUT_REAL_DATABASES()                                                  \
  if (!std::filesystem::is_directory(std::string(QUILLMIX_FIXTURES_DIR) + "/database")) \
  GTEST_SKIP() << "real fixtures folder absent: " << QUILLMIX_FIXTURES_DIR

// The fixed tail of every appended entry: five numbers and thirteen false flags.
std::string numbersAndFlags(uint32_t uadd) {
  // uadd carries the given time; ulbl, utme, ufsb and utpc follow as zeros. Together with the
  // thirteen one-byte flags these are 18 chunks, which with ttyp and pfil make the 20 children
  // every entry has.
  std::string out = chunk("uadd", be32(uadd));
  for (const char* tag : {"ulbl", "utme", "ufsb", "utpc"}) out += chunk(tag, be32(0));
  for (const char* tag : {"bhrt", "bmis", "bply", "blop", "bitu", "bovc", "bcrt", "biro", "bwlb", "bwll", "buns",
                          "bbgl", "bkrk"}) {
    out += chunk(tag, std::string(1, '\0'));
  }
  return out;
}

// Sets HOME for one test and, in the destructor, restores it, or unsets it if it had no value
// before. The optional tells "unset" apart from "empty".
class HomeGuard {
 public:
  explicit HomeGuard(const std::string& home) {
    if (const char* old = std::getenv("HOME")) saved_ = old;
    setenv("HOME", home.c_str(), 1);
  }
  ~HomeGuard() {
    if (saved_) setenv("HOME", saved_->c_str(), 1);
    else unsetenv("HOME");
  }

 private:
  std::optional<std::string> saved_;
};

// On a read failure this records the failure and returns an empty list, so the size assertions
// that follow fail cleanly.
std::vector<seratoreader::MediaEntity> readBack(const std::string& path) {
  auto records = seratoreader::New(path).ReadMediaEntities();
  EXPECT_TRUE(records.has_value()) << records.error().text();
  return records ? *records : std::vector<seratoreader::MediaEntity>{};
}

TEST(GetSeratoFileType, MapsLowerCasedExtensions) {
  const std::pair<const char*, const char*> cases[] = {
      {"/a/Song.MP3", "mp3"},        {"/a/b.aif", "aiff"},     {"Song.AIF", "aiff"},      {"x.Aiff", "aiff"},
      {"x.mov", "quicktime"},        {"x.MP4", "quicktime"},   {"x.m4a", "quicktime"},    {"x.M4V", "quicktime"},
      {"x.WAV", "wave"},             {"/a/noext", ""},         {"/a.b/noext", ""},        {"x.", ""},
      {"x.FLAC", "flac"},            {"x.tar.GZ", "gz"},       {"x.MP3 ", "mp3 "},        {"x.\xC3\x89XT", "\xC3\xA9xt"},
      {"", ""},
  };
  // Only the extension of the last path component counts, so "/a.b/noext" has none. aif/aiff map
  // to "aiff", mov/mp4/m4a/m4v to "quicktime" and wav to "wave". Any other extension comes back
  // lowercased as it is ("tar.GZ" gives "gz"), with a trailing space kept and non-ASCII letters
  // lowercased as well.
  for (const auto& [in, want] : cases) EXPECT_EQ(getSeratoFileType(in), want) << in;
}

TEST(BuildDatabaseEntry, ChildrenInOrderWithTheirConditions) {
  TrackMetadata m;
  m.Title = "T";
  m.Artist = "A";
  m.Album = "Al";
  m.Genre = {"House", "", "Deep"};
  m.BPM = 99.999;
  m.Key = "8A";
  m.Year = 1999;
  m.Label = "never written";
  m.Comment = "C";
  m.PlayCount = 4;
  m.Rating = 3;
  m.LastPlayed = "yesterday";
  m.Deck = "2";
  m.Color = "red";
  const TrackPayload full{"/Users/dj/Music/Tracks/Song.MP3", m, FileInfo{1, 2, 3, 4}};

  // The time 0x123456789 does not fit in 32 bits; only its low 32 bits, 0x23456789, are stored.
  auto bytes = EncodeEntries({buildDatabaseEntry(full, "/", int64_t{0x123456789})});
  ASSERT_TRUE(bytes.has_value());
  // The genre list is joined with ", " and keeps its empty item. BPM 99.999 is written as "100".
  // Label, play count, rating, last played, deck, color and the file information produce no chunk
  // here.
  const std::string expected = chunk(
      "otrk", text("ttyp", "mp3") + text("pfil", "Users/dj/Music/Tracks/Song.MP3") + text("tsng", "T") +
                  text("tart", "A") + text("talb", "Al") + text("tgen", "House, , Deep") +
                  text("tbpm", "100") + text("tkey", "8A") + text("ttyr", "1999") +
                  text("tcom", "C") + numbersAndFlags(0x23456789));
  EXPECT_EQ(toHex(*bytes), toHex(expected));

  // No metadata, or metadata with nothing set: the 20 unconditional children only.
  for (const auto& meta : {std::optional<TrackMetadata>{}, std::optional<TrackMetadata>{TrackMetadata{}}}) {
    // A relative path is stored as it is under any root, and a file without an extension gets an
    // empty ttyp.
    auto plain = EncodeEntries({buildDatabaseEntry(track("Tracks/noext", meta), "/Volumes/USB", 7)});
    ASSERT_TRUE(plain.has_value());
    EXPECT_EQ(toHex(*plain), toHex(chunk("otrk", text("ttyp", "") + text("pfil", "Tracks/noext") +
                                                     numbersAndFlags(7))));
  }
}

TEST(BuildDatabaseEntry, StampsTheCurrentTime) {
  const int64_t before = std::time(nullptr);
  // With no time argument, the entry is stamped with the current time. Taking the time before and
  // after lets the check survive a clock tick during the call.
  const Entry e = buildDatabaseEntry(track("/a.mp3"), "/");
  const int64_t after = std::time(nullptr);
  const auto& children = std::get<EntryList>(e.Value.storage());
  ASSERT_EQ(children.size(), 20u);
  // With no metadata, uadd comes third, after ttyp and pfil.
  ASSERT_EQ(children[2].Field, "uadd");
  const uint32_t uadd = std::get<uint32_t>(children[2].Value.storage());
  EXPECT_GE(uadd, static_cast<uint32_t>(before));
  EXPECT_LE(uadd, static_cast<uint32_t>(after));
}

class AppendTest : public ::testing::Test {
 protected:
  // A library folder inside the home folder, so the root is "/".
  std::string placeDatabase(const std::string& bytes, const std::string& lib = "Music/_Serato_") {
    // The default library folder lies inside the temporary folder, which the tests set as HOME.
    std::filesystem::create_directories(dir / lib);
    const std::string path = dir / (lib + "/database V2");
    testing::writeFile(path, bytes);
    return path;
  }

  testing::TempFolder dir;
};

TEST_F(AppendTest, AppendsOnlyNewFilesAfterTheUntouchedDatabase) {
  SKIP_WITHOUT_REAL_DATABASES();
  HomeGuard home(dir.path());
  const std::string original = fixture("lib2");
  const std::string db = placeDatabase(original);
  const size_t originalCount = readBack(db).size();
  // The fixture holds 149 records; this also confirms that the right fixture was read.
  ASSERT_EQ(originalCount, 149u);

  TrackMetadata titled;
  titled.Title = "New Song";
  titled.Label = "Label";
  const int64_t before = std::time(nullptr);
  // Expected outcome: the first path is already listed, differing only in letter case (non-ASCII
  // letters included), and is skipped. "New Song" is appended. "//Users/dj/./new song.mp3" cleans
  // to the same key ignoring case and is skipped within the request. Empty and white-space-only
  // paths are skipped. noext and Song.AIF are appended, for 3 in all.
  auto outcome = AppendDatabaseTracks(DatabaseWriteOptions{
      db,
      {
          // Listed already, in other letter cases (Á and Ñ included).
          track("/USERS/HAIL GONZ\xC3\x81LES/DOWNLOADS/Y2MATE.COM - GUATAUBA XXX   \xC3\x91" "EJO  PLAN B  RKT  PEDRO "
                "STONE  PERREO.MP3"),
          track("/Users/dj/New Song.MP3", titled),
          track("//Users/dj/./new song.mp3"),  // the same file again in this request
          track(""),
          track("  \t "),
          track("/Users/dj/noext"),
          track("Users/dj/Song.AIF"),
      }});
  const int64_t after = std::time(nullptr);
  ASSERT_FALSE(outcome.error.has_value()) << outcome.error->text();
  EXPECT_EQ(outcome.appended, 3);

  const std::string now = testing::readFile(db);
  ASSERT_GT(now.size(), original.size());
  // The new entries go after the original bytes, which stay unchanged.
  EXPECT_TRUE(now.compare(0, original.size(), original) == 0) << "existing bytes changed";

  auto records = readBack(db);
  ASSERT_EQ(records.size(), originalCount + 3);
  const auto& a = records[originalCount];
  const auto& b = records[originalCount + 1];
  const auto& c = records[originalCount + 2];
  EXPECT_EQ(a.PFIL, "Users/dj/New Song.MP3");
  EXPECT_EQ(a.TSNG, "New Song");
  EXPECT_GE(a.UADD, before);
  EXPECT_LE(a.UADD, after);
  EXPECT_EQ(b.PFIL, "Users/dj/noext");
  EXPECT_EQ(c.PFIL, "Users/dj/Song.AIF");

  // The first new entry, byte for byte (its time taken from the file).
  auto firstBytes = EncodeEntries({buildDatabaseEntry(track("/Users/dj/New Song.MP3", titled), "/", a.UADD)});
  ASSERT_TRUE(firstBytes.has_value());
  EXPECT_EQ(toHex(now.substr(original.size(), firstBytes->size())),
            toHex(chunk("otrk", text("ttyp", "mp3") + text("pfil", "Users/dj/New Song.MP3") +
                                    text("tsng", "New Song") + numbersAndFlags(static_cast<uint32_t>(a.UADD)))));

  // A second call with the same tracks finds them all listed.
  const std::string afterFirst = testing::readFile(db);
  outcome = AppendDatabaseTracks(DatabaseWriteOptions{db, {track("/users/DJ/new song.mp3"), track("/Users/dj/noext")}});
  ASSERT_FALSE(outcome.error.has_value()) << outcome.error->text();
  EXPECT_EQ(outcome.appended, 0);
  // Different letter case still matches, and nothing at all is written to the file.
  EXPECT_TRUE(testing::readFile(db) == afterFirst);
}

TEST_F(AppendTest, LargeRealDatabaseKeepsItsBytes) {
  SKIP_WITHOUT_REAL_DATABASES();
  HomeGuard home(dir.path());
  const std::string original = fixture("lib3");
  const std::string db = placeDatabase(original);
  auto outcome = AppendDatabaseTracks(DatabaseWriteOptions{
      db, {track("/Music/00 02 - GET STARTED_MP3.MP3"), track("/Music/Brand New \xF0\x9F\x8E\xB5.wav")}});
  ASSERT_FALSE(outcome.error.has_value()) << outcome.error->text();
  // 6220 existing records; the first track is already listed, so only the new file is appended.
  EXPECT_EQ(outcome.appended, 1);
  const std::string now = testing::readFile(db);
  EXPECT_TRUE(now.compare(0, original.size(), original) == 0);
  auto records = readBack(db);
  ASSERT_EQ(records.size(), 6221u);
  EXPECT_EQ(records.back().PFIL, "Music/Brand New \xF0\x9F\x8E\xB5.wav");
}

TEST_F(AppendTest, RelativePathsAreMeasuredFromTheRoot) {
  SKIP_WITHOUT_REAL_DATABASES();
  // The library lies on a drive outside the home folder: the root is the drive.
  HomeGuard home("/nonexistent-home");
  // HOME points elsewhere, so the root is dir/USB and paths are measured from that drive folder.
  const std::string db = placeDatabase(fixture("lib1"), "USB/_Serato_");
  const std::string root = dir / "USB";

  auto outcome = AppendDatabaseTracks(DatabaseWriteOptions{
      db,
      {
          track("Tracks/a.mp3"),
          track(root + "/TRACKS/A.MP3"),                              // same key as the line above
          track(root + "/CASSIUS_-_99_Keller 2016 RE-EDIT -.MP3"),    // listed as a bare file name
          track(root + "/Tracks/b.mp3"),
      }});
  ASSERT_FALSE(outcome.error.has_value()) << outcome.error->text();
  // "Tracks/a.mp3" is resolved against the root. root + "/TRACKS/A.MP3" has the same key ignoring
  // case, and the CASSIUS file is already listed. That leaves a.mp3 and b.mp3, added to the
  // fixture's 4 records.
  EXPECT_EQ(outcome.appended, 2);
  auto records = readBack(db);
  ASSERT_EQ(records.size(), 6u);
  EXPECT_EQ(records[4].PFIL, "Tracks/a.mp3");
  EXPECT_EQ(records[5].PFIL, "Tracks/b.mp3");
}

TEST_F(AppendTest, TrackOutsideTheRootIsAppendedOnlyOnce) {
  SKIP_WITHOUT_REAL_DATABASES();
  // Stored outside the root, a path keeps its absolute form without the leading
  // "/"; the next request must still recognise it.
  HomeGuard home("/nonexistent-home");
  const std::string db = placeDatabase(fixture("lib1"), "USB/_Serato_");
  const DatabaseWriteOptions opts{db, {track("/Users/dj/Elsewhere.mp3")}};

  auto first = AppendDatabaseTracks(opts);
  ASSERT_FALSE(first.error.has_value()) << first.error->text();
  EXPECT_EQ(first.appended, 1);
  EXPECT_EQ(readBack(db).back().PFIL, "Users/dj/Elsewhere.mp3");
  const std::string afterFirst = testing::readFile(db);

  auto second = AppendDatabaseTracks(opts);
  ASSERT_FALSE(second.error.has_value()) << second.error->text();
  EXPECT_EQ(second.appended, 0);
  EXPECT_TRUE(testing::readFile(db) == afterFirst);

  // Two different tracks of one request that would be stored as the same text.
  auto third = AppendDatabaseTracks(
      DatabaseWriteOptions{db, {track("/Users/dj/Twice.mp3"), track(dir / "USB/Users/dj/Twice.mp3")}});
  ASSERT_FALSE(third.error.has_value());
  EXPECT_EQ(third.appended, 1);
}

TEST_F(AppendTest, TrackStoredAsAnEmptyPathIsAppendedOnlyOnce) {
  SKIP_WITHOUT_REAL_DATABASES();
  // Outside the home folder the root is the drive; "/" lies above it and is stored
  // as the cleaned absolute path without its "/": empty text.
  HomeGuard home("/nonexistent-home");
  const std::string db = placeDatabase(fixture("lib1"), "USB/_Serato_");
  // The first "/" is appended as an empty path. The repeat is skipped, and so is "//..", which
  // cleans to "/".
  const std::pair<const char*, int64_t> calls[] = {{"/", 1}, {"/", 0}, {"//..", 0}};
  for (const auto& [path, appended] : calls) {
    auto outcome = AppendDatabaseTracks(DatabaseWriteOptions{db, {track(path)}});
    ASSERT_FALSE(outcome.error.has_value()) << outcome.error->text();
    EXPECT_EQ(outcome.appended, appended) << path;
  }
  const auto records = readBack(db);
  // The fixture's 4 records plus the one empty path.
  ASSERT_EQ(records.size(), 5u);
  EXPECT_EQ(records.back().PFIL, "");
}

TEST_F(AppendTest, NothingNewLeavesTheFileUnchanged) {
  SKIP_WITHOUT_REAL_DATABASES();
  HomeGuard home(dir.path());
  const std::string original = fixture("lib5");
  const std::string db = placeDatabase(original);
  auto outcome = AppendDatabaseTracks(DatabaseWriteOptions{
      db, {track(""), track("/users/BVAND/music/dj tracks/zeds dead - in the beginning.mp3"), track(" ")}});
  ASSERT_FALSE(outcome.error.has_value()) << outcome.error->text();
  EXPECT_EQ(outcome.appended, 0);
  EXPECT_TRUE(testing::readFile(db) == original);
}

TEST_F(AppendTest, ErrorsBeforeAnyAppend) {
  HomeGuard home(dir.path());
  const std::string missing = dir / "Lib/database V2";
  std::filesystem::create_directories(dir / "Crate");
  const std::string wrongHeader = dir / "Crate/database V2";
  testing::writeFile(wrongHeader, text("vrsn", "1.0/Serato ScratchLive Crate"));
  const std::string unsupported = dir / "notes.txt";
  testing::writeFile(unsupported, "x");

  struct Case {
    const char* name;
    DatabaseWriteOptions opts;
    std::string message;
  };
  // Each case fails before any append. A path containing NUL is reported as not found. A file
  // named "database V2" that carries a crate header fails in the reader. A file whose name the
  // reader does not support fails there too. Reader errors are wrapped with a "failed to read
  // existing database: " prefix.
  const Case cases[] = {
      {"no path", {"", {track("/a.mp3")}}, "database path is required"},
      {"no tracks", {missing, {}}, "no tracks supplied"},
      {"missing file", {missing, {track("/a.mp3")}}, "database not found at " + missing},
      {"path with NUL", {missing + std::string(1, '\0'), {track("/a.mp3")}},
       "database not found at " + missing + std::string(1, '\0')},
      {"wrong header", {wrongHeader, {track("/a.mp3")}},
       "failed to read existing database: fileHeader: vrsn value mismatch | @2.0"},
      {"unsupported name", {unsupported, {track("/a.mp3")}},
       "failed to read existing database: Filetype not supported: notes.txt"},
  };
  for (const auto& c : cases) {
    auto outcome = AppendDatabaseTracks(c.opts);
    ASSERT_TRUE(outcome.error.has_value()) << c.name;
    EXPECT_EQ(outcome.error->text(), c.message) << c.name;
    EXPECT_EQ(outcome.appended, 0) << c.name;
  }
  // The failed calls create no folder for the missing database.
  EXPECT_FALSE(std::filesystem::exists(dir / "Lib"));
  EXPECT_EQ(testing::readFile(wrongHeader), text("vrsn", "1.0/Serato ScratchLive Crate"));

  // The reader's own error stays reachable behind the wrapping text.
  auto outcome = AppendDatabaseTracks(DatabaseWriteOptions{wrongHeader, {track("/a.mp3")}});
  ASSERT_TRUE(outcome.error.has_value());
  // The reader's error stays attached as the cause of the wrapping error.
  ASSERT_NE(outcome.error->cause(), nullptr);
  EXPECT_EQ(outcome.error->cause()->text(), "fileHeader: vrsn value mismatch | @2.0");
}

TEST_F(AppendTest, DatabaseTheUserCannotWriteOrReadIsLeftAlone) {
  SKIP_WITHOUT_REAL_DATABASES();
  HomeGuard home(dir.path());
  ::chmod(dir.path().c_str(), 0755);
  const std::string original = fixture("lib5");
  const std::string readOnly = placeDatabase(original, "Music/ReadOnly");
  const std::string unreadable = placeDatabase(original, "Music/Unreadable");
  ::chmod((dir / "Music").c_str(), 0755);
  ::chmod(readOnly.c_str(), 0644);
  ::chmod(unreadable.c_str(), 0600);
  const auto child = testing::runAsUser(testing::kNobody, [&] {
    std::string failures;
    // The read-only file can still be read, so its failure comes from opening it for appending and
    // has no prefix. The unreadable file already fails while being read, so its error carries the
    // wrapping prefix.
    const std::pair<std::string, std::string> cases[] = {
        {readOnly, "open " + readOnly + ": permission denied"},
        {unreadable, "failed to read existing database: open " + unreadable + ": permission denied"},
    };
    for (const auto& [db, message] : cases) {
      const auto outcome = AppendDatabaseTracks(DatabaseWriteOptions{db, {track("/Users/dj/new.mp3")}});
      if (!outcome.error || outcome.error->text() != message || outcome.appended != 0) {
        failures += (outcome.error ? outcome.error->text() : "no error") + "; ";
      }
    }
    return failures;
  });
  EXPECT_EQ(child.failure, "");
  EXPECT_TRUE(testing::readFile(readOnly) == original);
  EXPECT_TRUE(testing::readFile(unreadable) == original);
}

TEST_F(AppendTest, FailedWriteKeepsEarlierEntriesAndCutsThePartialOne) {
  SKIP_WITHOUT_REAL_DATABASES();
  HomeGuard home(dir.path());
  const std::string original = fixture("lib5");
  const std::string db = placeDatabase(original);
  const std::vector<TrackPayload> tracks = {track("/New/one.mp3"), track("/New/two.mp3"), track("/New/three.mp3")};
  // Sizes do not depend on the time value, since uadd always takes four bytes; time 0 is therefore
  // enough.
  auto firstSize = EncodeEntries({buildDatabaseEntry(tracks[0], "/", 0)});
  auto secondSize = EncodeEntries({buildDatabaseEntry(tracks[1], "/", 0)});
  ASSERT_TRUE(firstSize && secondSize);
  // The limit lets the first entry be written in full and cuts the second one in the middle.
  const rlim_t limit = original.size() + firstSize->size() + secondSize->size() / 2;

  // The child cannot report through gtest, so it sends its appended count and error text back
  // through this pipe.
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(pipeFds[0]);
    ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit lim {limit, limit};
    ::setrlimit(RLIMIT_FSIZE, &lim);
    auto outcome = AppendDatabaseTracks(DatabaseWriteOptions{db, tracks});
    std::string report = std::to_string(outcome.appended) + "|" + (outcome.error ? outcome.error->text() : "none");
    (void)!::write(pipeFds[1], report.data(), report.size());
    ::_exit(0);
  }
  ::close(pipeFds[1]);
  std::string report;
  char buf[512];
  // Reads until end of file, which comes once the child has written its report and exited.
  for (ssize_t n; (n = ::read(pipeFds[0], buf, sizeof buf)) > 0;) report.append(buf, static_cast<size_t>(n));
  ::close(pipeFds[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);

  EXPECT_EQ(report, "1|write " + db + ": file too large");
  const std::string now = testing::readFile(db);
  // The cut-off second entry is removed again, leaving exactly the original bytes plus the first
  // entry.
  EXPECT_EQ(now.size(), original.size() + firstSize->size()) << "a cut-off entry was left at the end";
  EXPECT_TRUE(now.compare(0, original.size(), original) == 0);
  auto records = readBack(db);
  // The fixture's 4 records plus the one complete entry.
  ASSERT_EQ(records.size(), 5u);
  EXPECT_EQ(records.back().PFIL, "New/one.mp3");
}

TEST_F(AppendTest, SimultaneousAppendersNeverDuplicateAFile) {
  SKIP_WITHOUT_REAL_DATABASES();
  HomeGuard home(dir.path());
  const std::string db = placeDatabase(fixture("lib2"));
  std::vector<TrackPayload> tracks;
  for (int i = 0; i < 5; ++i) tracks.push_back(track("/Race/track" + std::to_string(i) + ".mp3"));

  constexpr int kWriters = 4;
  std::atomic<int> ready{0};
  std::atomic<int64_t> total{0};
  std::atomic<int> errors{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kWriters; ++t) {
    threads.emplace_back([&] {
      ready.fetch_add(1);
      // All four threads spin until everyone is ready, so their appends overlap.
      while (ready.load() < kWriters) {
      }
      auto outcome = AppendDatabaseTracks(DatabaseWriteOptions{db, tracks});
      total.fetch_add(outcome.appended);
      if (outcome.error) errors.fetch_add(1);
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(errors.load(), 0);
  // Across all four writers, each of the five tracks is appended exactly once.
  EXPECT_EQ(total.load(), 5);
  auto records = readBack(db);
  ASSERT_EQ(records.size(), 149u + 5);
  // The five new entries follow the fixture's 149 records, in request order.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(records[149 + i].PFIL, "Race/track" + std::to_string(i) + ".mp3");
}

}  // namespace
}  // namespace quillmix::seratowriter

namespace quillmix::seratowriter {
namespace {

// The shortcut for plain stored paths must give exactly the keys of the general rules.
TEST(StoredPathKeys, MatchTheGeneralPathRules) {
  // The paths cover dot segments, repeated and trailing slashes, absolute and Windows-style forms,
  // leading and trailing spaces (including non-ASCII spaces), an embedded NUL, invalid UTF-8 bytes
  // and a combining accent.
  const std::vector<std::string_view> paths = {
      "Users/dj/Music/A.mp3", "Music/Caf\xC3\xA9/\xC3\x89T\xC3\x89.MP3", "a", "x/../y.mp3", "./a.mp3", "a//b.mp3",
      "a/./b.mp3", "a/b/", "/Users/dj/a.mp3", " a.mp3", "a.mp3 ", "C:\\Music\\a.mp3", "\\\\server\\a.mp3",
      "..", "../a.mp3", "a/..", "\xC2\xA0" "a.mp3", "a.mp3\xE3\x80\x80", std::string_view("a\0b.mp3", 7),
      "Volumes/USB/..e.mp3", "\xFF" "bad.mp3", "bad\xFF.mp3", "\xF0\x9F\x94\xA5/A\xCC\x81.mp3",
  };
  // Roots include an empty root, a relative root, one with a trailing slash, and one that still
  // needs cleaning.
  for (const std::string_view root : {"/", "/Volumes/USB", "/Volumes/USB/", "Music", "", "/a/../b"}) {
    for (const std::string_view p : paths) {
      const StoredPathKeys keys = storedPathKeys(p, root);
      EXPECT_EQ(keys.key, normalizePathKey(p, root)) << p << " | " << root;
      // storedKey must equal the simple lowercase of the cleaned path, whatever the root.
      EXPECT_EQ(keys.storedKey, unicode::toLowerSimple(path::clean(p))) << p << " | " << root;
    }
  }
}

}  // namespace
}  // namespace quillmix::seratowriter
