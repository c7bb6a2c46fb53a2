/*
 * Tests Parser::ReadMediaEntities, which picks a reader by file name: ".crate" files and "database
 * V2" need their own version header, while ".session" files and "history.database" give one empty
 * record per oent. Each top-level otrk becomes a MediaEntity filled from its children, and
 * failures come back as error texts without the prefixes and trailing newlines of the history
 * reader. Further tests cover relative paths, a vanished working folder, permissions, FIFOs,
 * truncated or overlong chunks and UTF-16 decoding. The probe macro is defined before any include
 * so that alloc_probe.hpp sees it.
 */
#define QUILLMIX_DEFINE_ALLOC_PROBE
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <future>
#include <string>

#include "chunkreader/byte_source.hpp"
#include "chunkreader/errors.hpp"
#include "seratoreader/seratoreader.hpp"
#include "testing/alloc_probe.hpp"
#include "testing/as_user.hpp"
#include "testing/chunk_builder.hpp"
#include "testing/temp_folder.hpp"

namespace quillmix::seratoreader {
namespace {

using namespace quillmix::testing;

// The crate a writer produces: version, sort block, one column, then tracks.
std::string crateBytes(std::initializer_list<std::string> tracks) {
  // Every crate built here starts with the crate version, an osrt sort block and one ovct column
  // before the given tracks.
  std::string out = kCrateVersion + chunk("osrt", {text("tvcn", "key"), flag("brev", false)}) +
                    chunk("ovct", {text("tvcn", "song"), text("tvcw", "0")});
  for (const std::string& t : tracks) out += t;
  return out;
}

Result<std::vector<MediaEntity>> readAt(const std::string& path) { return Parser{path}.ReadMediaEntities(); }

std::string errorOf(const Result<std::vector<MediaEntity>>& r) { return r ? std::string("<success>") : r.error().text(); }

// Runs `body` with the working folder set to `dir`, then restores it.
template <class F>
void inFolder(const std::string& dir, F body) {
  char saved[PATH_MAX];
  ASSERT_NE(::getcwd(saved, sizeof saved), nullptr);
  ASSERT_EQ(::chdir(dir.c_str()), 0);
  // An ASSERT failing inside body returns only from the lambda, so the working folder is still
  // restored.
  body();
  ASSERT_EQ(::chdir(saved), 0);
}

// Resolves symlinks in the path, falling back to p unchanged; the expected text in the
// relative-path test is built from the resolved folder.
std::string realPath(const std::string& p) {
  char buf[PATH_MAX];
  return ::realpath(p.c_str(), buf) != nullptr ? std::string(buf) : p;
}

TEST(ReadMediaEntities, CrateReadsBackTrackByTrack) {
  TempFolder dir;
  const std::string path = dir.write("Subcrates/x.crate", crateBytes({
      chunk("otrk", {text("ptrk", "Music/a.mp3"), text("tsng", "A"), text("tart", "Artist A")}),
      chunk("otrk", {text("ptrk", "Music/b.mp3"), text("tbpm", "120.5"), text("tkey", "Am")}),
  }));
  auto got = readAt(path);
  ASSERT_TRUE(got) << got.error().text();
  ASSERT_EQ(got->size(), 2u);
  EXPECT_EQ((*got)[0].PTRK, "Music/a.mp3");
  EXPECT_EQ((*got)[0].TSNG, "A");
  EXPECT_EQ((*got)[0].TART, "Artist A");
  EXPECT_EQ((*got)[1].PTRK, "Music/b.mp3");
  EXPECT_EQ((*got)[1].TBPM, "120.5");
  EXPECT_EQ((*got)[1].TKEY, "Am");
  EXPECT_FALSE((*got)[1].ULBL.has_value());
}

// Child tags match regardless of case here, since "DvOl" fills DVOL; ULBL keeps raw bytes rather
// than a number, in the order 40 80 FF 00 pinned below.
TEST(ReadMediaEntities, DatabaseMembersOfEveryKind) {
  TempFolder dir;
  const std::string path = dir.write("database V2", kDatabaseVersion + chunk("otrk", {
      text("ttyp", "mp3"), text("pfil", "Users/me/a.mp3"), text("DvOl", "Drive"), flag("bmis", true),
      flag("bcrt", false), u32("uadd", 1700000000), u32("ulbl", 0x00FF8040), text("tsng", "Song"),
  }));
  auto got = readAt(path);
  ASSERT_TRUE(got) << got.error().text();
  ASSERT_EQ(got->size(), 1u);
  const MediaEntity& e = (*got)[0];
  EXPECT_EQ(e.PFIL, "Users/me/a.mp3");
  EXPECT_EQ(e.DVOL, "Drive");
  EXPECT_TRUE(e.BMIS);
  EXPECT_FALSE(e.BCRT);
  EXPECT_EQ(e.UADD, 1700000000);
  ASSERT_TRUE(e.ULBL.has_value());
  EXPECT_EQ(*e.ULBL, (std::vector<uint8_t>{0x40, 0x80, 0xFF, 0x00}));
  EXPECT_EQ(e.TSNG, "Song");
}

TEST(ReadMediaEntities, VersionChunkOnlyIsAnAbsentList) {
  TempFolder dir;
  auto got = readAt(dir.write("database V2", kDatabaseVersion));
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_TRUE(got->empty());
}

TEST(ReadMediaEntities, ErrorTexts) {
  TempFolder dir;
  const std::string crateVersionOfOtherProduct = text("vrsn", "1.0/Serato ScratchLive Xxxxx");
  // The other product string has the same length as kCrateVersion, so it fails on the type check
  // rather than on a short read.
  ASSERT_EQ(crateVersionOfOtherProduct.size(), kCrateVersion.size());
  const std::pair<std::string, std::string> files[] = {
      {"empty.crate", ""},
      {"database V2", kCrateVersion},
      {"wrong-product.crate", crateVersionOfOtherProduct},
      {"Database V2", kDatabaseVersion},
      {"notes.txt", kDatabaseVersion},
      {"shortkey.crate", kCrateVersion.substr(0, 12)},
      {"short.crate", kCrateVersion.substr(0, 20)},
      {"nonul.crate", "vrsn"},
      {"v2.crate", text("vrsn", "2.0/Serato ScratchLive Crate")},
  };
  for (const auto& [name, bytes] : files) dir.write(name, bytes);
  dir.mkdir("folder.crate");
  // Name matching is exact: "Database V2" and notes.txt are refused by name before any byte is
  // read, while "database V2" with a crate header fails on its version value.
  const std::pair<std::string, std::string> cases[] = {
      {"empty.crate", "failed to read from buffer"},
      {"folder.crate", "failed to read from buffer"},
      {"nonul.crate", "failed to read from buffer"},
      {"database V2", "fileHeader: vrsn value mismatch | @2.0"},
      {"v2.crate", "fileHeader: vrsn value mismatch | 81.0"},
      {"shortkey.crate", "fileHeader: vrsn value mismatch | 81.0"},
      {"short.crate", "fileHeader: vrsn type mismatch | /Serato ScratchLive Crate"},
      {"wrong-product.crate", "fileHeader: vrsn type mismatch | /Serato ScratchLive Crate"},
      {"Database V2", "Filetype not supported: Database V2"},
      {"notes.txt", "Filetype not supported: notes.txt"},
      {"missing.crate", "File does not exist: " + dir.path() + "/missing.crate"},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(errorOf(readAt(dir.at(name))), want) << name;
}

// The error must match chunkreader::ErrReadFailure through is(), not only by its text.
TEST(ReadMediaEntities, EmptyFileFailsWithTheReadFailureValue) {
  TempFolder dir;
  auto got = readAt(dir.write("a.crate", ""));
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().is(chunkreader::ErrReadFailure));
}

TEST(ReadMediaEntities, AFifoNamedLikeALibraryFileDoesNotHang) {
  // Opening a FIFO for reading would wait for a writer that may never come.
  TempFolder dir;
  const std::string path = dir.at("pipe.crate");
  ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
  auto reading = std::async(std::launch::async, [&] { return readAt(path); });
  const bool answered = reading.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  // Opening the write end without blocking releases a reader stuck in open; without it the
  // std::async future would block in its destructor and hang the test.
  if (!answered) ::close(::open(path.c_str(), O_WRONLY | O_NONBLOCK));  // let the reader go
  ASSERT_TRUE(answered) << "reading a FIFO blocked";
  const auto got = reading.get();
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().is(chunkreader::ErrReadFailure)) << got.error().text();
}

// Relative to the working folder, "sub/../" is resolved against getcwd; the absolute path loses
// "//" and "x/.." even though x does not exist.
TEST(ReadMediaEntities, MissingFileNamesTheAbsolutePath) {
  TempFolder dir;
  inFolder(dir.path(), [&] {
    EXPECT_EQ(errorOf(Parser{"sub/../missing.crate"}.ReadMediaEntities()),
              "File does not exist: " + realPath(dir.path()) + "/missing.crate");
  });
  EXPECT_EQ(errorOf(readAt(dir.path() + "//x/../missing.crate")), "File does not exist: " + dir.path() + "/missing.crate");
}

TEST(ReadMediaEntities, RelativePathIsReadAgainstTheWorkingFolder) {
  TempFolder dir;
  dir.write("lib/database V2", kDatabaseVersion + chunk("otrk", text("pfil", "a.mp3")));
  inFolder(dir.path(), [&] {
    auto got = Parser{"lib/database V2"}.ReadMediaEntities();
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(got->size(), 1u);
  });
}

// Only the relative path needs getcwd, so it fails with that error while the absolute one reports
// the missing file as usual.
TEST(ReadMediaEntities, VanishedWorkingFolderIsTheError) {
  TempFolder dir;
  const std::string gone = dir.mkdir("gone");
  char saved[PATH_MAX];
  ASSERT_NE(::getcwd(saved, sizeof saved), nullptr);
  ASSERT_EQ(::chdir(gone.c_str()), 0);
  ASSERT_EQ(::rmdir(gone.c_str()), 0);
  auto relative = Parser{"x.crate"}.ReadMediaEntities();
  auto absolute = Parser{dir.path() + "/none.crate"}.ReadMediaEntities();
  ASSERT_EQ(::chdir(saved), 0);
  EXPECT_EQ(errorOf(relative), "getwd: no such file or directory");
  EXPECT_EQ(errorOf(absolute), "File does not exist: " + dir.path() + "/none.crate");
}

TEST(ReadMediaEntities, UnopenableFileGivesTheOpenError) {
  TempFolder dir;
  ::chmod(dir.path().c_str(), 0755);
  const std::string path = dir.write("locked.crate", kCrateVersion);
  ASSERT_EQ(::chmod(path.c_str(), 0), 0);
  const auto child = testing::runAsUser(testing::kNobody, [&] {
    const std::string error = errorOf(readAt(path));
    // The child returns "" when the text matches, so any other error text surfaces in
    // child.failure.
    return error == "open " + path + ": permission denied" ? std::string() : error;
  });
  EXPECT_EQ(child.failure, "");
}

TEST(ReadMediaEntities, NulInPathFailsAtOpen) {
  // Fourteen bytes keep the NUL, so the path reaches open; 37 keeps it in the expected text.
  const std::string path("/tmp/a\0b.crate", 14);
  EXPECT_EQ(errorOf(readAt(path)), std::string("open /tmp/a\0b.crate: invalid argument", 37));
}

TEST(ReadMediaEntities, ReviewFilesGiveOneRecordPerOent) {
  TempFolder dir;
  const std::string body = kReviewVersion + chunk("oent", chunk("adat", adatField(1, be32(5)))) +
                           chunk("osrt", text("tvcn", "x")) + chunk("oent", chunk("adat", adatText(2, "abc")));
  for (const char* name : {"history.database", "x.session"}) {
    auto got = readAt(dir.write(name, body));
    ASSERT_TRUE(got) << name << ": " << got.error().text();
    ASSERT_EQ(got->size(), 2u) << name;
    for (const MediaEntity& e : *got) {
      EXPECT_TRUE(e.PFIL.empty() && e.PTRK.empty() && e.DVOL.empty() && e.TSNG.empty());
      EXPECT_FALSE(e.BMIS || e.BCRT || e.ULBL.has_value());
      EXPECT_EQ(e.UADD, 0);
    }
  }
  // A .session name still requires the review header; a crate header fails on its value.
  EXPECT_EQ(errorOf(readAt(dir.write("y.session", kCrateVersion))), "fileHeader: vrsn value mismatch | <1.0");
}

TEST(ReadMediaEntities, OnlyLowerCaseTopLevelTagsMakeRecords) {
  TempFolder dir;
  // OTRK and ortk make no record; only the exact lowercase otrk does.
  auto got = readAt(dir.write("a.crate", crateBytes({
      chunk("OTRK", text("ptrk", "upper")), chunk("ortk", text("ptrk", "other")), chunk("otrk", text("ptrk", "lower")),
      kCrateVersion,  // a further vrsn is passed over
  })));
  ASSERT_TRUE(got);
  ASSERT_EQ(got->size(), 1u);
  EXPECT_EQ((*got)[0].PTRK, "lower");
}

TEST(ReadMediaEntities, TruncatedLastTrackIsDroppedSilently) {
  TempFolder dir;
  const std::string second = chunk("otrk", text("ptrk", "b"));
  // The second track loses its last three bytes; it is dropped without an error and the first is
  // kept.
  auto got = readAt(dir.write("a.crate", crateBytes({chunk("otrk", text("ptrk", "a")),
                                                     second.substr(0, second.size() - 3)})));
  ASSERT_TRUE(got) << got.error().text();
  ASSERT_EQ(got->size(), 1u);
  EXPECT_EQ((*got)[0].PTRK, "a");
  // Cut inside the header of the next chunk, too.
  got = readAt(dir.write("b.crate", crateBytes({chunk("otrk", text("ptrk", "a")), std::string("otrk\0\0", 6)})));
  ASSERT_TRUE(got);
  EXPECT_EQ(got->size(), 1u);
}

TEST(ReadMediaEntities, OverlongChildEndsTheRecordNotTheFile) {
  TempFolder dir;
  // The tsng child claims 1000 bytes but its otrk ends first; PTRK survives, TSNG stays empty, and
  // reading resumes at the next track.
  auto got = readAt(dir.write("a.crate", crateBytes({
      chunk("otrk", text("ptrk", "first") + chunkWithLength("tsng", 1000, utf16("x"))),
      chunk("otrk", text("ptrk", "next")),
  })));
  ASSERT_TRUE(got);
  ASSERT_EQ(got->size(), 2u);
  EXPECT_EQ((*got)[0].PTRK, "first");
  EXPECT_EQ((*got)[0].TSNG, "");
  EXPECT_EQ((*got)[1].PTRK, "next");
}

TEST(ReadMediaEntities, LaterChildWinsAndUnknownOrBadChildrenAreIgnored) {
  TempFolder dir;
  // Within a track the later of pfil and PFIL wins; bmis "yes" and the bcrt "maybe" after a valid
  // true are ignored, leaving BMIS false and BCRT true.
  auto got = readAt(dir.write("database V2", kDatabaseVersion + chunk("otrk", {
      text("pfil", "one"), text("PFIL", "two"), text("ttyp", "mp3"), chunk("bmis", "yes"), flag("bcrt", true),
      chunk("bcrt", "maybe"),
  })));
  ASSERT_TRUE(got);
  ASSERT_EQ(got->size(), 1u);
  EXPECT_EQ((*got)[0].PFIL, "two");
  EXPECT_FALSE((*got)[0].BMIS);
  EXPECT_TRUE((*got)[0].BCRT);
}

TEST(ReadMediaEntities, EmptyContainerGivesAFreshRecord) {
  TempFolder dir;
  // An otrk with no payload still gives one default record.
  auto got = readAt(dir.write("a.crate", crateBytes({chunk("otrk", "")})));
  ASSERT_TRUE(got);
  ASSERT_EQ(got->size(), 1u);
  EXPECT_EQ((*got)[0].PTRK, "");
}

TEST(ReadMediaEntities, HugeLengthsAllocateOnlyWhatIsThere) {
  TempFolder dir;
  // One file has a top-level header claiming 0xFFFFFFFF bytes followed by only "tail", the other a
  // child header claiming the same; both reads must allocate no more than kFileWindow at once.
  const std::string top = dir.write("a.crate", crateBytes({chunk("otrk", text("ptrk", "a")), hex("6F 74 72 6B FF FF FF FF") + "tail"}));
  const std::string child = dir.write("b.crate", crateBytes({chunk("otrk", text("ptrk", "a") + hex("74 73 6E 67 FF FF FF FF") + "xx")}));
  {
    AllocProbe probe;
    auto got = readAt(top);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->size(), 1u);
    EXPECT_LE(probe.largest(), chunkreader::ByteSource::kFileWindow);
  }
  {
    AllocProbe probe;
    auto got = readAt(child);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->size(), 1u);
    EXPECT_LE(probe.largest(), chunkreader::ByteSource::kFileWindow);
  }
}

TEST(ReadMediaEntities, SurrogatePairsAndOddBytesInTexts) {
  TempFolder dir;
  auto got = readAt(dir.write("a.crate", crateBytes({chunk("otrk", {
      chunk("ptrk", utf16(u"Music/\U0001F600.mp3")), chunk("tsng", hex("00 48 00")),
  })})));
  ASSERT_TRUE(got);
  ASSERT_EQ(got->size(), 1u);
  EXPECT_EQ((*got)[0].PTRK, "Music/\xF0\x9F\x98\x80.mp3");
  EXPECT_EQ((*got)[0].TSNG, "H\xEF\xBF\xBD");
}

}  // namespace
}  // namespace quillmix::seratoreader
