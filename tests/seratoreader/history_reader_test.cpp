/*
 * Tests the history-session reader. Adat decodes one adat payload into a HistoryEntity by field
 * number, SeratoAdatMap maps field numbers to member names, and Parser::ReadHistorySession opens a
 * file and scans it for oent chunks, each adat child giving one record. Files are built with the
 * chunk_builder helpers inside a TempFolder and read back through readAt. errorOf turns each
 * result into a comparable string. The last tests drive scanHistorySession and fileCrateColumns
 * directly on an in-memory ByteSource, checking printed diagnostics and where the stream is left.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <string>

#include "chunkreader/byte_source.hpp"
#include "seratoreader/decoding.hpp"
#include "seratoreader/seratoreader.hpp"
#include "testing/chunk_builder.hpp"
#include "testing/temp_folder.hpp"

namespace quillmix::seratoreader {
namespace {

using namespace quillmix::testing;
using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStdout;

// Builds an oent chunk whose payload is the given child chunks in order; adat below wraps encoded
// fields the same way.
std::string oent(std::initializer_list<std::string> adats) { return chunk("oent", adats); }
std::string adat(std::initializer_list<std::string> fields) { return chunk("adat", fields); }

// A new Parser per call, so each read depends on the path alone.
Result<std::vector<HistoryEntity>> readAt(const std::string& path) { return Parser{path}.ReadHistorySession(); }

// Success maps to "<success>", so a test expecting an error text fails with a readable value
// instead of touching an absent error.
std::string errorOf(const Result<std::vector<HistoryEntity>>& r) { return r ? std::string("<success>") : r.error().text(); }

// Adat fills the record in place, so starting from a default HistoryEntity lets tests compare the
// result against a fresh one.
HistoryEntity adatRecord(const std::string& payload) {
  HistoryEntity e;
  Adat(payload, e);
  return e;
}

TEST(Adat, FieldsByNumber) {
  // Worked values: field 1 holds 00 00 00 05 and yields RROW 5; field 28 carries eight bytes and
  // yields TTMS 0x6553F100, so that field takes a wider integer than the four-byte fields.
  const HistoryEntity e = adatRecord(adatField(1, hex("00 00 00 05")) + adatText(2, "abc") + adatText(6, "Song") +
                                     adatText(7, "Artist") + adatField(15, be32(128)) + adatText(51, "8A") +
                                     adatField(28, hex("00 00 00 00 65 53 F1 00")) + adatText(63, "Deck"));
  EXPECT_EQ(e.RROW, 5);
  EXPECT_EQ(e.RDIR, "abc");
  EXPECT_EQ(e.TSNG, "Song");
  EXPECT_EQ(e.TART, "Artist");
  EXPECT_EQ(e.TBPM, 128);
  EXPECT_EQ(e.TKEY, "8A");
  EXPECT_EQ(e.TTMS, 0x6553F100);
  EXPECT_EQ(e.RDEV, "Deck");
}

// Traced: eight bytes holding a, b, c and a NUL give "abc", but four bytes holding a and b give
// only "a", so the final unit goes even when it is a real character; empty or two-zero payloads
// give "".
TEST(Adat, TextLosesItsLastByteWhateverItIs) {
  EXPECT_EQ(adatRecord(adatField(2, hex("00 61 00 62 00 63 00 00"))).RDIR, "abc");
  EXPECT_EQ(adatRecord(adatField(2, hex("00 61 00 62"))).RDIR, "a");
  EXPECT_EQ(adatRecord(adatField(2, "")).RDIR, "");
  EXPECT_EQ(adatRecord(adatField(2, hex("00 00"))).RDIR, "");
  // Applied to each decoding: the later field wins and is trimmed on its own.
  EXPECT_EQ(adatRecord(adatText(2, "first") + adatText(2, "second")).RDIR, "second");
}

// Covers numbers with no map row (0, 99, 0x101, 0xFFFFFFFF) and 54, which has a row but no member;
// the record must stay equal to a default one.
TEST(Adat, UnknownNumbersChangeNothing) {
  const HistoryEntity fresh;
  EXPECT_EQ(adatRecord(adatText(54, "unknown") + adatField(99, be32(7)) + adatField(0, be32(7)) +
                       adatField(0x101, be32(7)) + adatField(0xFFFFFFFF, be32(7))),
            fresh);
}

// The second field claims 100 bytes but carries four, so decoding stops there: RROW keeps 9 and
// RDIR stays default.
TEST(Adat, CutFieldKeepsWhatCameBefore) {
  const HistoryEntity e = adatRecord(adatField(1, be32(9)) + chunkWithLength(be32(2), 100, utf16("ab")));
  EXPECT_EQ(e.RROW, 9);
  EXPECT_EQ(e.RDIR, "");
}

TEST(SeratoAdatMap, Rows) {
  // 21 rows in all; the loop below checks that each row names a HistoryEntity member except number
  // 54.
  EXPECT_EQ(SeratoAdatMap.size(), 21u);
  EXPECT_EQ(SeratoAdatMap.find(1).value(), "RROW");
  EXPECT_EQ(SeratoAdatMap.find(54).value(), "RUNK");
  EXPECT_EQ(SeratoAdatMap.find(63).value(), "RDEV");
  EXPECT_FALSE(SeratoAdatMap.find(0).has_value());
  EXPECT_FALSE(SeratoAdatMap.find(99).has_value());
  EXPECT_FALSE(SeratoAdatMap.find(-1).has_value());
  for (const AdatField& row : AdatFieldTable::rows) {
    HistoryEntity e;
    // FindMember gives an empty result for a name with no member; exactly the row numbered 54 may
    // be in that state.
    EXPECT_EQ(chunkreader::FindMember(e, row.name).empty(), row.number == 54) << row.name;
  }
}

// Three oents with one adat each must come back as three records, RROW 1, 2, 3 in file order.
TEST(ReadHistorySession, RecordsInFileOrder) {
  TempFolder dir;
  const std::string path = dir.write("s.session", kReviewVersion + oent({adat({adatField(1, be32(1))})}) +
                                                      oent({adat({adatField(1, be32(2))})}) +
                                                      oent({adat({adatField(1, be32(3))})}));
  auto got = readAt(path);
  ASSERT_TRUE(got) << got.error().text();
  ASSERT_EQ(got->size(), 3u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ((*got)[i].RROW, i + 1);
}

TEST(ReadHistorySession, AdatRunsInsideOneOent) {
  TempFolder dir;
  // Two adats inside one oent give two records, in the order they appear.
  auto two = readAt(dir.write("a.session", kReviewVersion + oent({adat({adatText(6, "x")}), adat({adatText(6, "y")})})));
  ASSERT_TRUE(two);
  ASSERT_EQ(two->size(), 2u);
  EXPECT_EQ((*two)[0].TSNG, "x");
  EXPECT_EQ((*two)[1].TSNG, "y");
  // The first non-adat child ends the payload, whatever follows inside it.
  auto none = readAt(dir.write("b.session", kReviewVersion + oent({text("tvcn", "x"), adat({adatText(6, "x")})})));
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  // The tvcn child stops the run after the first adat, so "y" is never read.
  auto one = readAt(dir.write("c.session", kReviewVersion + oent({adat({adatText(6, "x")}), text("tvcn", "x"),
                                                                  adat({adatText(6, "y")})})));
  ASSERT_TRUE(one);
  EXPECT_EQ(one->size(), 1u);
}

TEST(ReadHistorySession, CutAdatStillGivesItsRecord) {
  TempFolder dir;
  // The inner field claims 90 bytes and overruns the adat, yet the record is still emitted with
  // the fields read before the cut.
  const std::string inner = adatField(1, be32(4)) + chunkWithLength(be32(6), 90, utf16("xy"));
  auto got = readAt(dir.write("a.session", kReviewVersion + oent({chunk("adat", inner)})));
  ASSERT_TRUE(got);
  ASSERT_EQ(got->size(), 1u);
  EXPECT_EQ((*got)[0].RROW, 4);
}

// An empty file and a folder both fail while reading the header; a crate header fails on the
// version value, an unexpected product string on the type; a missing file reports the stat
// failure.
TEST(ReadHistorySession, ErrorTexts) {
  TempFolder dir;
  dir.write("empty.session", "");
  dir.write("crate.session", kCrateVersion);
  dir.write("product.session", text("vrsn", "1.0/Serato Scratch LIVE Xxxxxx"));
  dir.mkdir("folder.session");
  const std::pair<std::string, std::string> cases[] = {
      {"empty.session", "Error reading file header: failed to read from buffer"},
      {"folder.session", "Error reading file header: failed to read from buffer"},
      {"crate.session", "Error reading file header: fileHeader: vrsn value mismatch | <1.0"},
      {"product.session", "Error reading file header: fileHeader: vrsn type mismatch | /Serato Scratch LIVE Review"},
      {"missing.session",
       "File does not exist: stat " + dir.path() + "/missing.session: no such file or directory\n"},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(errorOf(readAt(dir.at(name))), want) << name;
  // Explicit lengths 16 and 60 keep the embedded NUL in both strings, so the path reaches open
  // intact and fails there with invalid argument.
  EXPECT_EQ(errorOf(readAt(std::string("/tmp/a\0b.session", 16))),
            std::string("Error opening file: open /tmp/a\0b.session: invalid argument\n", 60));
}

// The working folder is removed while in use, so a relative path cannot be made absolute; chdir
// back runs before the expectation so no later test starts in a deleted folder.
TEST(ReadHistorySession, VanishedWorkingFolder) {
  TempFolder dir;
  const std::string gone = dir.mkdir("gone");
  char saved[PATH_MAX];
  ASSERT_NE(::getcwd(saved, sizeof saved), nullptr);
  ASSERT_EQ(::chdir(gone.c_str()), 0);
  ASSERT_EQ(::rmdir(gone.c_str()), 0);
  auto got = Parser{"x.session"}.ReadHistorySession();
  ASSERT_EQ(::chdir(saved), 0);
  EXPECT_EQ(errorOf(got), "Error getting absolute path: getwd: no such file or directory\n");
}

// A version-only session, a folder, a crate and an empty .bin all succeed with no records, not
// with an error.
TEST(ReadHistorySession, SuccessWithAbsentList) {
  TempFolder dir;
  dir.mkdir("folder");
  const std::string crate = kCrateVersion + chunk("osrt", {text("tvcn", "key"), flag("brev", false)}) +
                            chunk("ovct", {text("tvcn", "song"), text("tvcw", "0")}) +
                            chunk("otrk", text("ptrk", "a.mp3")) + chunk("otrk", text("ptrk", "b.mp3"));
  dir.write("only.session", kReviewVersion);
  dir.write("x.crate", crate);
  dir.write("empty.bin", "");
  for (const char* name : {"only.session", "folder", "x.crate", "empty.bin"}) {
    auto got = readAt(dir.at(name));
    ASSERT_TRUE(got) << name << ": " << got.error().text();
    EXPECT_TRUE(got->empty()) << name;
  }
}

// For names not ending in .session the header is not checked: a review or a crate version header
// both still let the oent be found.
TEST(ReadHistorySession, OtherNamesAreScannedWithoutAVersionCheck) {
  TempFolder dir;
  const std::string body = oent({adat({adatText(6, "x")})});
  for (const char* name : {"history.database", "s.session.bak", "noext"}) {
    auto withVersion = readAt(dir.write(name, kReviewVersion + body));
    ASSERT_TRUE(withVersion) << name;
    EXPECT_EQ(withVersion->size(), 1u) << name;
    auto withCrateVersion = readAt(dir.write(name, kCrateVersion + body));
    ASSERT_TRUE(withCrateVersion) << name;
    EXPECT_EQ(withCrateVersion->size(), 1u) << name;
  }
}

TEST(ReadHistorySession, TagBytesInsidePassedOverDataStartEntries) {
  TempFolder dir;
  // "zzzz" is no tag, so the scan walks into its payload and finds an oent there.
  const std::string hidden = chunk("zzzz", "ab" + oent({adat({adatText(6, "hidden")})}));
  auto got = readAt(dir.write("a.session", kReviewVersion + hidden));
  ASSERT_TRUE(got);
  ASSERT_EQ(got->size(), 1u);
  EXPECT_EQ((*got)[0].TSNG, "hidden");
}

TEST(ReadHistorySession, ChunkAfterAnEntryRunIsConsumedUninspected) {
  TempFolder dir;
  // The osrt right after the oent is read whole by the entry loop, so the oent
  // hidden in it is never seen.
  const std::string osrt = chunk("osrt", "xx" + oent({adat({adatText(6, "hidden")})}));
  auto got = readAt(dir.write("a.session", kReviewVersion + oent({adat({adatText(6, "seen")})}) + osrt));
  ASSERT_TRUE(got);
  ASSERT_EQ(got->size(), 1u);
  EXPECT_EQ((*got)[0].TSNG, "seen");
  // Standing where the scan inspects it, the same osrt leads to the hidden oent.
  got = readAt(dir.write("b.session", kReviewVersion + osrt));
  ASSERT_TRUE(got);
  ASSERT_EQ(got->size(), 1u);
  EXPECT_EQ((*got)[0].TSNG, "hidden");
}

TEST(ReadHistorySession, OtrkRunsAreSkippedAndOentsAfterThemRead) {
  // The tvcn ends the first entry run (consumed); the junk bytes are then scanned over.
  TempFolder dir;
  // The leading otrk is passed over without producing a record.
  auto got = readAt(dir.write("a.session", kReviewVersion + chunk("otrk", text("ptrk", "x")) +
                                                oent({adat({adatField(1, be32(7))})}) + text("tvcn", "x") + "junk" +
                                                oent({adat({adatField(1, be32(8))})})));
  ASSERT_TRUE(got);
  ASSERT_EQ(got->size(), 2u);
  EXPECT_EQ((*got)[0].RROW, 7);
  EXPECT_EQ((*got)[1].RROW, 8);
}

// The second oent loses its last two bytes; the scan stops without printing anything and keeps the
// first record.
TEST(ReadHistorySession, TruncatedOentEndsTheScanQuietly) {
  TempFolder dir;
  const std::string second = oent({adat({adatField(1, be32(2))})});
  CaptureStdout();
  auto got = readAt(dir.write("a.session", kReviewVersion + oent({adat({adatField(1, be32(1))})}) +
                                                second.substr(0, second.size() - 2)));
  EXPECT_EQ(GetCapturedStdout(), "");
  ASSERT_TRUE(got);
  ASSERT_EQ(got->size(), 1u);
}

// The source serves these bytes and then reports io; the read error must be printed exactly once
// with its prefix, and no records result.
TEST(FileCrateColumns, ReadErrorIsPrintedOnce) {
  const Error io("read /x: input/output error");
  chunkreader::ByteSource src(std::string_view("osrtabcdefg"), io);
  CaptureStdout();
  const auto records = scanHistorySession(src);
  EXPECT_EQ(GetCapturedStdout(), "Error reading next tag: read /x: input/output error\n");
  EXPECT_TRUE(records.empty());
}

TEST(FileCrateColumns, EndOfInputIsQuiet) {
  // Adjacent literals join into "osrtotr", an unfinished second tag; every case must end quietly
  // with no records.
  for (std::string_view bytes : {"osrt", "osrtabcdefg", "osrtab", "osrt" "otr"}) {
    chunkreader::ByteSource src(bytes);
    CaptureStdout();
    EXPECT_TRUE(scanHistorySession(src).empty());
    EXPECT_EQ(GetCapturedStdout(), "") << bytes;
  }
}

// The skip stops just before otrk, so peeking five bytes still shows "otrkX".
TEST(FileCrateColumns, StopsAtTheEntryTagWithoutConsumingIt) {
  const std::string bytes = "osrt-junk-otrkX";
  chunkreader::ByteSource src(bytes);
  fileCrateColumns(src);
  EXPECT_EQ(src.peek(5).value(), "otrkX");
}

}  // namespace
}  // namespace quillmix::seratoreader
