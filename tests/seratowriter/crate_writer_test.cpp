/*
 * Tests the crate writer in two stages. First, the pure steps (formatNumber, sanitizeSegment,
 * buildCrateSegments, buildCrateEntries and EncodeEntries) are checked against bytes built
 * separately with the testing chunk helpers. Then WriteCrate runs end to end in a temporary
 * folder, through a fixture that pins the umask so file modes can be predicted. Failures are
 * matched by their exact error text. After each write the tests inspect what exists on disk, the
 * file modes and the bytes, including a race between two writers, a child process with a file-size
 * limit, and writes run as an unprivileged user.
 */
#include "seratowriter/crate_writer.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <thread>

#include "testing/as_user.hpp"
#include "testing/chunk_builder.hpp"
#include "seratoreader/seratoreader.hpp"
#include "seratowriter/format_number.hpp"
#include "testing/temp_folder.hpp"

namespace quillmix::seratowriter {
namespace {

using testing::chunk;
using testing::hex;
using testing::text;
using testing::toHex;

// Track with no metadata and no file information; only the path is set.
TrackPayload track(std::string path) { return TrackPayload{std::move(path), std::nullopt, std::nullopt}; }

// Track with metadata but still no file information.
TrackPayload track(std::string path, TrackMetadata m) { return TrackPayload{std::move(path), std::move(m), std::nullopt}; }

// The 425 leading bytes every written crate starts with, built column by column.
std::string expectedHead() {
  // The head is built in this order: the version text chunk; an osrt sort chunk that names the
  // "key" column and holds a one-byte brev of zero; then one ovct chunk for each of nine columns,
  // each with width "0".
  std::string head = text("vrsn", "1.0/Serato ScratchLive Crate");
  head += chunk("osrt", text("tvcn", "key") + chunk("brev", std::string(1, '\0')));
  for (const char* column : {"song", "playCount", "artist", "bpm", "key", "album", "length", "comment", "added"}) {
    head += chunk("ovct", text("tvcn", column) + text("tvcw", "0"));
  }
  return head;
}

TEST(FormatNumber, TwoDecimalsWithoutTrailingZeros) {
  const std::pair<double, const char*> cases[] = {
      {128, "128"},     {120.5, "120.5"}, {174.25, "174.25"}, {99.999, "100"}, {0.004, "0"},
      {0.125, "0.12"},  {0.375, "0.38"},  {100, "100"},       {-3.5, "-3.5"},  {0, "0"},
      {-0.0, "-0"},     {-0.004, "-0"},   {1e21, "1000000000000000000000"},   {10.1, "10.1"},
      {std::nan(""), "NaN"}, {INFINITY, "+Inf"}, {-INFINITY, "-Inf"},
  };
  // Rounding goes to two decimals with ties to even: 0.125 gives "0.12" and 0.375 gives "0.38". A
  // negative result that rounds to zero keeps its sign ("-0"). Large values are printed in full
  // with no exponent, and NaN and the infinities get fixed words.
  for (const auto& [in, want] : cases) EXPECT_EQ(formatNumber(in), want) << in;
}

TEST(SanitizeSegment, FiltersCharactersAndCollapsesWhiteSpace) {
  const std::pair<std::string, std::string> cases[] = {
      {"  Deep: House / 2024 ", "Deep House 2024"},
      {"a|b", "ab"},
      {"***", ""},
      {"Tab\there", "Tab here"},
      {"100% Vinyl", "100 Vinyl"},
      {"R&B", "R&B"},
      {"a%\\/:*?\"<>|b", "ab"},
      {"", ""},
      {"\xE3\x80\x80 x \xC2\xA0 y\xE2\x80\xA9", "x y"},  // ideographic space, NBSP, paragraph separator
      {"a\xE2\x80\x8B" "b", "a\xE2\x80\x8B" "b"},        // zero-width space is not white space
      {"Caf\xC3\xA9  \xF0\x9F\x8E\xB5", "Caf\xC3\xA9 \xF0\x9F\x8E\xB5"},
      {"a\xFF  b", "a\xFF b"},                           // invalid bytes pass unchanged
  };
  // Trace: "  Deep: House / 2024 " loses ':' and '/', leaving "  Deep House  2024 "; runs of white
  // space then collapse to one space and the ends are trimmed. Unicode spaces count as white
  // space, but the zero-width space does not, and invalid UTF-8 bytes are kept.
  for (const auto& [in, want] : cases) EXPECT_EQ(sanitizeSegment(in), want) << in;
}

TEST(BuildCrateSegments, DropsEmptyParentsAndRequiresAName) {
  // The empty parent is dropped and the name is sanitized too: "Deep: House" becomes "Deep House".
  auto s = buildCrateSegments({"Genres", "", "House"}, "Deep: House");
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(*s, (std::vector<std::string>{"Genres", "House", "Deep House"}));

  // Parents that become empty only after sanitizing ("  ", "::") are dropped as well.
  s = buildCrateSegments({"", "  ", "::"}, "Solo");
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(*s, (std::vector<std::string>{"Solo"}));

  // A name that sanitizes to nothing fails even when a valid parent is present.
  s = buildCrateSegments({"Genres"}, "???");
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().text(), "crate name cannot be empty after sanitization");
}

TEST(DefaultCrateEntries, EncodeToThe425ByteHead) {
  // The default entries on their own are exactly the head; no track entries are added.
  auto bytes = EncodeEntries(defaultCrateEntries());
  ASSERT_TRUE(bytes.has_value());
  ASSERT_EQ(bytes->size(), 425u);
  EXPECT_EQ(toHex(*bytes), toHex(expectedHead()));
  // Also compares the first 16 bytes with a literal that does not depend on the test helpers.
  EXPECT_EQ(toHex(bytes->substr(0, 16)), "76 72 73 6E 00 00 00 38 00 31 00 2E 00 30 00 2F");
}

TEST(BuildCrateEntries, TrackChildrenFollowMetadataConditions) {
  TrackMetadata full;
  full.Title = "T";
  full.Artist = "A";
  full.Album = "Al";
  full.Genre = {"House", "Deep"};
  full.BPM = 124.5;
  full.Key = "8A";
  full.Year = -12;
  full.Label = "L";
  full.Comment = "C";
  full.PlayCount = 3;
  full.Rating = 5;
  full.LastPlayed = "x";
  full.Deck = "1";
  full.Color = "red";
  TrackMetadata zeros;
  zeros.BPM = 0;
  zeros.Year = 0;
  zeros.Genre = {""};

  // Only some metadata is written. Title, artist, album, genre (joined with ", "), BPM through
  // formatNumber, key, year, label and comment each become a chunk; play count, rating, last
  // played, deck and color produce none. ptrk drops the leading "/". Zero BPM and zero year are
  // still written, and a genre list holding one empty text writes an empty tgen.
  auto entries = buildCrateEntries({
      track("/m/full.mp3", full),
      track("/m/empty-meta.mp3", TrackMetadata{}),
      track("/m/zeros.mp3", zeros),
      track("/m/none.mp3"),
  });
  ASSERT_TRUE(entries.has_value());
  auto bytes = EncodeEntries(*entries);
  ASSERT_TRUE(bytes.has_value());

  const std::string expected =
      expectedHead() +
      chunk("otrk", text("ptrk", "m/full.mp3") + text("tsng", "T") + text("tart", "A") +
                        text("talb", "Al") + text("tgen", "House, Deep") + text("tbpm", "124.5") +
                        text("tkey", "8A") + text("ttyr", "-12") + text("tlbl", "L") +
                        text("tcom", "C")) +
      chunk("otrk", text("ptrk", "m/empty-meta.mp3")) +
      chunk("otrk", text("ptrk", "m/zeros.mp3") + text("tgen", "") + text("tbpm", "0") +
                        text("ttyr", "0")) +
      chunk("otrk", text("ptrk", "m/none.mp3"));
  EXPECT_EQ(toHex(*bytes), toHex(expected));
}

TEST(BuildCrateEntries, KeepsFirstOccurrenceOfEachCratePath) {
  TrackMetadata first;
  first.Title = "first";
  TrackMetadata second;
  second.Title = "second";
  auto entries = buildCrateEntries({
      track("/Users/dj/a.mp3", first),
      track("//Users/dj/./a.mp3", second),  // same crate path: dropped with its metadata
      track("/Users/DJ/a.mp3"),             // letter case differs: kept
      track(""),
      track("/"),
      track("Users/dj/a.mp3"),              // relative form of the first: same crate path
  });
  ASSERT_TRUE(entries.has_value());
  // 13 entries = the 11 head entries (vrsn, osrt, nine ovct) plus 2 tracks. "//Users/dj/./a.mp3"
  // and "Users/dj/a.mp3" clean to the first crate path and are dropped. "" and "/" have empty
  // crate paths and are skipped. The comparison is case-sensitive, so "/Users/DJ/a.mp3" is kept.
  ASSERT_EQ(entries->size(), 13u);
  // Encodes only the two track entries that follow the head, so the comparison can leave the head
  // out.
  auto bytes = EncodeEntries({(*entries)[11], (*entries)[12]});
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ(toHex(*bytes), toHex(chunk("otrk", text("ptrk", "Users/dj/a.mp3") + text("tsng", "first")) +
                                 chunk("otrk", text("ptrk", "Users/DJ/a.mp3"))));

  auto onlySkipped = buildCrateEntries({track(""), track("/"), track("///")});
  ASSERT_TRUE(onlySkipped.has_value());
  // When every track is skipped, the result is still the 11 head entries, not an error.
  EXPECT_EQ(onlySkipped->size(), 11u);

  auto none = buildCrateEntries({});
  // An empty track list, by contrast, is an error.
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().text(), "no tracks were provided");
}

// umask is process-wide, so it is set to 022 for each test, making new files 0644 and new folders
// 0755, and restored afterwards.
class WriteCrateTest : public ::testing::Test {
 protected:
  void SetUp() override { oldMask_ = ::umask(022); }
  void TearDown() override { ::umask(oldMask_); }

  CrateWriteOptions options(std::string name, std::vector<TrackPayload> tracks = {track("/Users/dj/a.mp3")}) {
    // The root "Lib" does not exist beforehand, so WriteCrate must create both it and its
    // Subcrates folder. No parent segments are given.
    return CrateWriteOptions{dir.path() + "/Lib", std::move(name), {}, std::move(tracks)};
  }
  std::string subcrates() const { return dir.path() + "/Lib/Subcrates"; }

  testing::TempFolder dir;
  mode_t oldMask_ = 0;
};

TEST_F(WriteCrateTest, WritesTheWholeFileNestedBelowParents) {
  TrackMetadata m;
  m.Title = "Caf\xC3\xA9 \xF0\x9F\x8E\xB5";  // é and a character outside the BMP
  CrateWriteOptions opts = options("Deep: House", {track("/Users/dj/Music/a.mp3", m), track("/Volumes/USB/b.wav")});
  opts.ParentPathSegments = {"Genres", "", "House"};

  auto path = WriteCrate(opts);
  ASSERT_TRUE(path.has_value()) << path.error().text();
  // The file name is the sanitized segments joined with "%%", plus ".crate", inside Subcrates.
  EXPECT_EQ(*path, subcrates() + "/Genres%%House%%Deep House.crate");

  const std::string expected =
      expectedHead() +
      chunk("otrk", text("ptrk", "Users/dj/Music/a.mp3") +
                        chunk("tsng", hex("00 43 00 61 00 66 00 E9 00 20 D8 3C DF B5"))) +
      chunk("otrk", text("ptrk", "Volumes/USB/b.wav"));
  EXPECT_EQ(toHex(testing::readFile(*path)), toHex(expected));
  // These modes follow from the 022 umask set in SetUp.
  EXPECT_EQ(testing::modeOf(*path), 0644u);
  EXPECT_EQ(testing::modeOf(subcrates()), 0755u);
  EXPECT_EQ(testing::modeOf(dir.path() + "/Lib"), 0755u);
  // Only the crate is left in Subcrates, so no temporary file remains after a successful write.
  EXPECT_EQ(testing::listNames(subcrates()), (std::vector<std::string>{"Genres%%House%%Deep House.crate"}));
}

TEST_F(WriteCrateTest, WrittenCrateReadsBackThroughTheReader) {
  TrackMetadata m;
  m.Title = "Song";
  m.Artist = "Artist";
  m.BPM = 128;
  m.Key = "Am";
  auto path = WriteCrate(options("Read Back", {track("/a/one.mp3", m), track("/a/two.mp3")}));
  ASSERT_TRUE(path.has_value()) << path.error().text();

  auto records = seratoreader::New(*path).ReadMediaEntities();
  ASSERT_TRUE(records.has_value()) << records.error().text();
  ASSERT_EQ(records->size(), 2u);
  EXPECT_EQ((*records)[0].PTRK, "a/one.mp3");
  EXPECT_EQ((*records)[0].TSNG, "Song");
  EXPECT_EQ((*records)[0].TART, "Artist");
  // The BPM of 128 reads back as the text "128", because crates store BPM as text.
  EXPECT_EQ((*records)[0].TBPM, "128");
  EXPECT_EQ((*records)[0].TKEY, "Am");
  EXPECT_EQ((*records)[1].PTRK, "a/two.mp3");
}

TEST_F(WriteCrateTest, OnlySkippedTracksStillWriteTheHead) {
  auto path = WriteCrate(options("Empty", {track(""), track("/")}));
  ASSERT_TRUE(path.has_value()) << path.error().text();
  // Every track is skipped, yet the file is still written and holds exactly the head.
  EXPECT_EQ(toHex(testing::readFile(*path)), toHex(expectedHead()));
}

TEST_F(WriteCrateTest, ArgumentErrorsInOrder) {
  struct Case {
    const char* name;
    CrateWriteOptions opts;
    const char* message;
  };
  // The argument checks run in a fixed order and the first failure is reported. The "no root" case
  // also has an empty name and no tracks, yet reports the root. A name made only of white space,
  // including an ideographic space, fails the blank check, which uses a different message from the
  // sanitization failure.
  const Case cases[] = {
      {"no root", {"", "", {}, {}}, "serato root path is required"},
      {"blank name", {dir.path(), " \t\xE3\x80\x80", {}, {}}, "crate name is required"},
      {"no tracks", {dir.path(), "x", {}, {}}, "at least one track must be provided"},
  };
  for (const auto& c : cases) {
    auto got = WriteCrate(c.opts);
    ASSERT_FALSE(got.has_value()) << c.name;
    EXPECT_EQ(got.error().text(), c.message) << c.name;
  }
  // None of these touched the file system.
  EXPECT_TRUE(testing::listNames(dir.path()).empty());
}

TEST_F(WriteCrateTest, FilteredOutNameFailsAfterCreatingSubcrates) {
  auto got = WriteCrate(options("???"));
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().text(), "crate name cannot be empty after sanitization");
  EXPECT_TRUE(std::filesystem::is_directory(subcrates()));
  EXPECT_TRUE(testing::listNames(subcrates()).empty());
}

TEST_F(WriteCrateTest, RootThatIsAFileFailsWithTheFileSystemError) {
  testing::writeFile(dir / "Lib", "x");
  auto got = WriteCrate(options("A"));
  ASSERT_FALSE(got.has_value());
  // The error names the component that is not a folder.
  EXPECT_EQ(got.error().text(), "mkdir " + dir.path() + "/Lib: not a directory");

  std::filesystem::remove(dir / "Lib");
  std::filesystem::create_directories(dir / "Lib");
  // The same failure one level deeper: Subcrates itself is a regular file.
  testing::writeFile(subcrates(), "x");
  got = WriteCrate(options("A"));
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().text(), "mkdir " + subcrates() + ": not a directory");
}

TEST_F(WriteCrateTest, ExistingCrateIsNeverTouched) {
  std::filesystem::create_directories(subcrates());
  testing::writeFile(subcrates() + "/Genres%%House.crate", "original");
  CrateWriteOptions opts = options("House");
  opts.ParentPathSegments = {"Genres"};
  auto got = WriteCrate(opts);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().text(), "crate Genres%%House.crate already exists");
  // The existing crate keeps its content, and no other file appears beside it.
  EXPECT_EQ(testing::readFile(subcrates() + "/Genres%%House.crate"), "original");
  EXPECT_EQ(testing::listNames(subcrates()), (std::vector<std::string>{"Genres%%House.crate"}));
}

TEST_F(WriteCrateTest, NeverWritesThroughALinkAtTheCrateName) {
  std::filesystem::create_directories(subcrates());
  const std::string outside = dir / "outside.crate";
  std::filesystem::create_symlink(outside, subcrates() + "/Dangling.crate");
  auto got = WriteCrate(options("Dangling"));
  ASSERT_FALSE(got.has_value());
  // A dangling link at the crate name counts as an existing crate. The link's target is never
  // created and the link itself stays in place.
  EXPECT_EQ(got.error().text(), "crate Dangling.crate already exists");
  EXPECT_FALSE(std::filesystem::exists(outside));
  EXPECT_TRUE(std::filesystem::is_symlink(subcrates() + "/Dangling.crate"));
}

TEST_F(WriteCrateTest, NulInANameFailsWithInvalidArgument) {
  auto got = WriteCrate(options(std::string("Bad\0Name", 8)));
  ASSERT_FALSE(got.has_value());
  // A NUL byte in the name reaches the open call and is reported as an invalid argument, with the
  // NUL kept in the message. Subcrates already exists at that point but stays empty.
  EXPECT_EQ(got.error().text(), "open " + subcrates() + "/Bad" + std::string(1, '\0') + "Name.crate: invalid argument");
  EXPECT_TRUE(testing::listNames(subcrates()).empty());

  CrateWriteOptions opts = options("A");
  opts.RootPath = dir.path() + std::string("/L\0x", 4);
  got = WriteCrate(opts);
  ASSERT_FALSE(got.has_value());
  // A NUL byte in the root fails at the first mkdir, so nothing new appears beside the "Lib"
  // folder made by the first call.
  EXPECT_EQ(got.error().text(), "mkdir " + opts.RootPath + ": invalid argument");
  EXPECT_EQ(testing::listNames(dir.path()), (std::vector<std::string>{"Lib"}));
}

TEST_F(WriteCrateTest, OfTwoSimultaneousWritersExactlyOneSucceeds) {
  std::filesystem::create_directories(subcrates());
  // Twenty rounds, each with a fresh name, to give the race several chances to occur.
  for (int round = 0; round < 20; ++round) {
    const std::string name = "Race " + std::to_string(round);
    std::atomic<int> ready{0};
    std::string results[2];
    std::thread threads[2];
    for (int t = 0; t < 2; ++t) {
      threads[t] = std::thread([&, t] {
        TrackMetadata m;
        m.Title = "writer " + std::to_string(t);
        CrateWriteOptions opts = options(name, {track("/a.mp3", m)});
        ready.fetch_add(1);
        // Both threads spin until both are ready, so their WriteCrate calls start as close
        // together as possible.
        while (ready.load() < 2) {
        }
        auto got = WriteCrate(opts);
        results[t] = got ? "ok" : got.error().text();
      });
    }
    for (auto& th : threads) th.join();
    const int successes = (results[0] == "ok") + (results[1] == "ok");
    ASSERT_EQ(successes, 1) << results[0] << " / " << results[1];
    const std::string& loser = results[0] == "ok" ? results[1] : results[0];
    EXPECT_EQ(loser, "crate " + name + ".crate already exists");
    // The file holds exactly one writer's bytes, whole.
    const std::string content = testing::readFile(subcrates() + "/" + name + ".crate");
    // One writer's whole file: 425 head bytes, an 8-byte otrk header, a ptrk chunk of 8 + 10 bytes
    // ("a.mp3" is five characters of two bytes each), and a tsng chunk of 8 + 16 bytes ("writer 0"
    // is eight characters). Both writers' files have this size, so a size check catches
    // interleaved or cut-off content.
    EXPECT_EQ(content.size(), 425u + 8 + 18 + 8 + 16);
  }
  // No temporary file is left beside the crates.
  for (const auto& n : testing::listNames(subcrates())) EXPECT_TRUE(n.ends_with(".crate")) << n;
  // Twenty crates in total, one per round.
  EXPECT_EQ(testing::listNames(subcrates()).size(), 20u);
}

TEST_F(WriteCrateTest, FailedWriteLeavesNeitherCrateNorTemporaryFile) {
  std::filesystem::create_directories(subcrates());
  // Run the write in a child whose file size limit is below the crate's size.
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    // 100 bytes is below the 425-byte head, so the write must fail.
    struct rlimit lim {100, 100};
    ::setrlimit(RLIMIT_FSIZE, &lim);
    auto got = WriteCrate(options("Too Big"));
    // The child cannot report through gtest, so it returns its verdict as its exit status.
    const bool ok = !got.has_value() && got.error().text() == "write " + subcrates() + "/Too Big.crate: file too large";
    ::_exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the child did not see the expected write error";
  // The failed write leaves nothing behind: no partial crate and no temporary file.
  EXPECT_TRUE(testing::listNames(subcrates()).empty());
}

TEST_F(WriteCrateTest, FoldersTheUserCannotWriteFailWithoutLeavingFiles) {
  // The tests may run as root, whom permissions do not stop: the writes run as nobody.
  ::chmod(dir.path().c_str(), 0755);
  std::filesystem::create_directories(dir.path() + "/Lib");
  const std::string readOnlyLib = dir.path() + "/ReadOnly";
  std::filesystem::create_directories(readOnlyLib);
  std::filesystem::create_directories(subcrates());
  ::chmod(subcrates().c_str(), 0555);
  const auto child = testing::runAsUser(testing::kNobody, [&] {
    std::string failures;
    const auto expectError = [&](const CrateWriteOptions& opts, const std::string& message) {
      const auto got = WriteCrate(opts);
      if (got) failures += "a crate was written at " + *got + "; ";
      else if (got.error().text() != message) failures += got.error().text() + "; ";
    };
    expectError(options("A"), "open " + subcrates() + "/A.crate: permission denied");
    // ReadOnly is owned by the test's user with mode 0755, so the unprivileged user cannot create
    // Subcrates inside it.
    expectError(CrateWriteOptions{readOnlyLib, "A", {}, {track("/a.mp3")}},
                "mkdir " + readOnlyLib + "/Subcrates: permission denied");
    return failures;
  });
  ::chmod(subcrates().c_str(), 0755);
  // An empty failure text means both writes failed with exactly the expected messages.
  EXPECT_EQ(child.failure, "");
  EXPECT_TRUE(testing::listNames(subcrates()).empty());
  EXPECT_TRUE(testing::listNames(readOnlyLib).empty());
}

}  // namespace
}  // namespace quillmix::seratowriter
