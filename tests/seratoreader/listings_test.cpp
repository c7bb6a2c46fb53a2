/*
 * Tests the directory listings of Parser. GetCrates lists the Subcrates folder under the parser's
 * path, keeping names that end in ".crate" in byte order. GetHistorySessions lists
 * History/Sessions newest first, and FileModeBits converts a POSIX st_mode into another bit layout
 * that the listed entries carry. GetFileInfoInJson copies DirEntry records. A listing failure is
 * printed to stdout and yields an empty list, so tests capture stdout and compare the exact text.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "seratoreader/listing_rules.hpp"
#include "seratoreader/seratoreader.hpp"
#include "testing/as_user.hpp"
#include "testing/temp_folder.hpp"

namespace quillmix::seratoreader {
namespace {

using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStdout;

// Reduces entries to names so order can be compared as one vector.
std::vector<std::string> names(const std::vector<DirEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.name);
  return out;
}

// Sets access and modification time alike, with nanoseconds; AT_SYMLINK_NOFOLLOW acts on a link
// itself. An ASSERT failing here returns only from this helper.
void setModTime(const std::string& path, time_t sec, long nsec) {
  struct timespec times[2] = {{sec, nsec}, {sec, nsec}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

// Type bits move high: directory 1<<31, symlink 27, device 26 with character devices adding 21,
// FIFO 25, socket 24, setuid 23, setgid 22, sticky 20; permission bits pass through. A regular
// file gets no type bit: S_IFREG|0644 gives 420.
TEST(FileModeBits, Table) {
  const std::pair<uint32_t, uint32_t> cases[] = {
      {S_IFREG | 0644, 420},
      {S_IFDIR | 0755, (1u << 31) | 493},
      {S_IFLNK | 0777, (1u << 27) | 0777},
      {S_IFBLK | 0660, (1u << 26) | 0660},
      {S_IFCHR | 0666, (1u << 26) | (1u << 21) | 0666},
      {S_IFIFO | 0600, (1u << 25) | 0600},
      {S_IFSOCK | 0755, (1u << 24) | 0755},
      {S_IFREG | S_ISUID | 0755, (1u << 23) | 0755},
      {S_IFREG | S_ISGID | 0755, (1u << 22) | 0755},
      {S_IFDIR | S_ISVTX | 0777, (1u << 31) | (1u << 20) | 0777},
  };
  for (const auto& [st, want] : cases) EXPECT_EQ(FileModeBits(st), want) << std::oct << st;
}

// The fresh TempFolder has no Subcrates, so the open fails and its text is printed.
TEST(GetCrates, MissingFolderPrintsAndGivesEmpty) {
  testing::TempFolder lib;
  CaptureStdout();
  const auto crates = Parser{lib.path()}.GetCrates();
  const std::string out = GetCapturedStdout();
  EXPECT_TRUE(crates.empty());
  EXPECT_EQ(out, "Failed to read directory: open " + lib.path() + "/Subcrates: no such file or directory\n");
}

// A Subcrates that is a file opens but fails when read as a directory; a parser path that is
// itself a file fails already at open.
TEST(GetCrates, SubcratesThatIsAFile) {
  testing::TempFolder lib;
  lib.write("Subcrates", "not a folder");
  CaptureStdout();
  EXPECT_TRUE(Parser{lib.path()}.GetCrates().empty());
  EXPECT_EQ(GetCapturedStdout(), "Failed to read directory: readdirent " + lib.path() + "/Subcrates: not a directory\n");
  const std::string file = lib.write("plain.txt", "");
  CaptureStdout();
  EXPECT_TRUE(Parser{file}.GetCrates().empty());
  EXPECT_EQ(GetCapturedStdout(), "Failed to read directory: open " + file + "/Subcrates: not a directory\n");
}

// Only a lowercase ".crate" suffix counts, so x.CRATE is ignored; the trailing slash on the path
// is not doubled in the printed folder.
TEST(GetCrates, NoCrateFilesPrintsTheFolder) {
  testing::TempFolder lib;
  lib.write("Subcrates/notes.txt", "hi");
  lib.write("Subcrates/x.CRATE", "hi");
  CaptureStdout();
  const auto crates = Parser{lib.path() + "/"}.GetCrates();
  EXPECT_EQ(GetCapturedStdout(), "No crate files found in: " + lib.path() + "/Subcrates\n");
  EXPECT_TRUE(crates.empty());
}

// Byte order puts "B.crate" before "a.crate"; ".crate" with an empty stem qualifies, and a folder
// named y.crate is listed with isDir and bit 31 set.
TEST(GetCrates, ByteOrderAndNameRuleOnly) {
  testing::TempFolder lib;
  lib.write("Subcrates/a.crate", "1");
  lib.write("Subcrates/B.crate", "12");
  lib.write("Subcrates/.crate", "");
  lib.write("Subcrates/x.CRATE", "");
  lib.write("Subcrates/notes.txt", "");
  lib.mkdir("Subcrates/y.crate");
  CaptureStdout();
  const auto crates = Parser{lib.path()}.GetCrates();
  EXPECT_EQ(GetCapturedStdout(), "");
  EXPECT_EQ(names(crates), (std::vector<std::string>{".crate", "B.crate", "a.crate", "y.crate"}));
  EXPECT_EQ(crates[1].size, 2);
  EXPECT_FALSE(crates[1].isDir);
  EXPECT_TRUE(crates[3].isDir);
  EXPECT_NE(crates[3].mode & (1u << 31), 0u);
}

// The link is described itself, not its target: symlink bit set, no directory bit, and the size
// equals the length of the target path.
TEST(GetCrates, SymbolicLinkIsDescribedItself) {
  testing::TempFolder lib;
  lib.mkdir("Subcrates");
  const std::string target = lib.mkdir("elsewhere");
  ASSERT_EQ(::symlink(target.c_str(), lib.at("Subcrates/z.crate").c_str()), 0);
  CaptureStdout();
  const auto crates = Parser{lib.path()}.GetCrates();
  GetCapturedStdout();
  ASSERT_EQ(crates.size(), 1u);
  EXPECT_NE(crates[0].mode & (1u << 27), 0u);
  EXPECT_EQ(crates[0].mode & (1u << 31), 0u);
  EXPECT_FALSE(crates[0].isDir);
  EXPECT_EQ(crates[0].size, static_cast<int64_t>(target.size()));
}

// An empty path lists "/Subcrates"; stdout is captured before the skip check so capturing always
// ends.
TEST(GetCrates, EmptyFilePathListsFromTheRoot) {
  CaptureStdout();
  const auto crates = Parser{""}.GetCrates();
  const std::string out = GetCapturedStdout();
  if (::access("/Subcrates", F_OK) == 0) GTEST_SKIP() << "/Subcrates exists on this machine";
  EXPECT_TRUE(crates.empty());
  EXPECT_EQ(out, "Failed to read directory: open /Subcrates: no such file or directory\n");
}

// The 8-byte string keeps its NUL, so open fails with invalid argument; 68 keeps the NUL in the
// expected text.
TEST(GetCrates, NulInPathIsRefused) {
  CaptureStdout();
  const auto crates = Parser{std::string("/tmp/a\0b", 8)}.GetCrates();
  const std::string out = GetCapturedStdout();
  EXPECT_TRUE(crates.empty());
  EXPECT_EQ(out, std::string("Failed to read directory: open /tmp/a\0b/Subcrates: invalid argument\n", 68));
}

// 1 and 2 share a second and differ by one nanosecond, so 2 comes first; 3 is older despite its
// large nanosecond part.
TEST(GetHistorySessions, NewestFirstToTheNanosecond) {
  testing::TempFolder lib;
  const std::string a = lib.write("History/Sessions/1.session", "");
  const std::string b = lib.write("History/Sessions/2.session", "");
  const std::string c = lib.write("History/Sessions/3.session", "");
  lib.write("History/Sessions/notes.txt", "");
  setModTime(a, 1700000000, 5);
  setModTime(b, 1700000000, 6);
  setModTime(c, 1600000000, 999999999);
  CaptureStdout();
  const auto sessions = Parser{lib.path()}.GetHistorySessions();
  EXPECT_EQ(GetCapturedStdout(), "");
  EXPECT_EQ(names(sessions), (std::vector<std::string>{"2.session", "1.session", "3.session"}));
  EXPECT_EQ(sessions[0].modTime.tv_sec, 1700000000);
  EXPECT_EQ(sessions[0].modTime.tv_nsec, 6);
}

// With the folder present but holding only a.crate, a different message is printed and the list is
// still empty.
TEST(GetHistorySessions, MissingAndEmpty) {
  testing::TempFolder lib;
  CaptureStdout();
  EXPECT_TRUE(Parser{lib.path()}.GetHistorySessions().empty());
  EXPECT_EQ(GetCapturedStdout(),
            "Failed to read directory: open " + lib.path() + "/History/Sessions: no such file or directory\n");
  lib.write("History/Sessions/a.crate", "");
  CaptureStdout();
  EXPECT_TRUE(Parser{lib.path()}.GetHistorySessions().empty());
  EXPECT_EQ(GetCapturedStdout(), "No session files found in: " + lib.path() + "/History/Sessions\n");
}

// The library folder is made traversable for the other user, while the sessions folder gets mode
// 0; the check runs as testing::kNobody because root would bypass the permission. The mode is
// restored so TempFolder can remove the folder.
TEST(GetHistorySessions, UnreadableFolderFailsTheListing) {
  testing::TempFolder lib;
  ::chmod(lib.path().c_str(), 0755);
  const std::string dir = lib.mkdir("History/Sessions");
  lib.write("History/Sessions/1.session", "");
  ASSERT_EQ(::chmod(dir.c_str(), 0), 0);
  const auto child = testing::runAsUser(testing::kNobody, [&]() -> std::string {
    return Parser{lib.path()}.GetHistorySessions().empty() ? "" : "the listing is not empty";
  });
  EXPECT_EQ(child.failure, "");
  EXPECT_EQ(child.standardOutput, "Failed to read directory: open " + dir + ": permission denied\n");
  ::chmod(dir.c_str(), 0755);
}

// Output keeps input order (b, a, c) rather than sorting, and each field of the last entry is
// copied over unchanged.
TEST(GetFileInfoInJson, OneRecordPerEntryInOrder) {
  const Parser p{"/ignored"};
  EXPECT_TRUE(p.GetFileInfoInJson({}).empty());
  std::vector<DirEntry> in(3);
  in[0].name = "b";
  in[1].name = "a";
  in[2].name = "c";
  in[2].isDir = true;
  in[2].mode = (1u << 31) | 0755;
  in[2].size = 4096;
  in[2].modTime = {123, 456};
  const auto out = p.GetFileInfoInJson(in);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(names(out), (std::vector<std::string>{"b", "a", "c"}));
  EXPECT_TRUE(out[2].isDir);
  EXPECT_EQ(out[2].mode, (1u << 31) | 0755u);
  EXPECT_EQ(out[2].size, 4096);
  EXPECT_EQ(out[2].modTime.tv_nsec, 456);
}

}  // namespace
}  // namespace quillmix::seratoreader
