#include "platform/writes.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "testing/temp_folder.hpp"

namespace quillmix::writes {
namespace {

TEST(Writes, PathWithNulFailsBeforeTheSystemCall) {
  testing::TempFolder dir;
  // "a\0b" would reach the system as "a" if passed through; "a" exists as a folder.
  std::filesystem::create_directories(dir / "a");
  const std::string nul = dir / std::string("a\0b", 3);
  const std::string want = ": invalid argument";

  auto mk = makeDirAll(nul, 0755);
  ASSERT_FALSE(mk.has_value());
  EXPECT_EQ(mk.error().text(), "mkdir " + nul + want);
  EXPECT_EQ(mk.error().errnum(), EINVAL);

  auto created = createFileExclusive(nul, "x", 0644);
  ASSERT_FALSE(created.has_value());
  EXPECT_EQ(created.error().text(), "open " + nul + want);

  auto appended = openAppend(nul);
  ASSERT_FALSE(appended.has_value());
  EXPECT_EQ(appended.error().text(), "open " + nul + want);

  auto locked = openForLock(nul);
  ASSERT_FALSE(locked.has_value());
  EXPECT_EQ(locked.error().text(), "open " + nul + want);

  auto st = statPath(nul);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().text(), "stat " + nul + want);
  EXPECT_FALSE(existsNoFollow(nul));

  EXPECT_EQ(testing::listNames(dir / "a"), std::vector<std::string>{});
}

TEST(Writes, OpenAppendNeverCreates) {
  testing::TempFolder dir;
  auto fd = openAppend(dir / "missing");
  ASSERT_FALSE(fd.has_value());
  EXPECT_EQ(fd.error().text(), "open " + (dir / "missing") + ": no such file or directory");
  EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
}

TEST(Writes, MakeDirAllAcceptsExistingFoldersAndLinksToThem) {
  testing::TempFolder dir;
  ASSERT_TRUE(makeDirAll(dir / "x/y/z/", 0755).has_value());
  EXPECT_TRUE(std::filesystem::is_directory(dir / "x/y/z"));
  ASSERT_TRUE(makeDirAll(dir / "x/y", 0755).has_value());
  std::filesystem::create_directory_symlink(dir / "x", dir / "link");
  EXPECT_TRUE(makeDirAll(dir / "link/y/w", 0755).has_value());
  EXPECT_TRUE(std::filesystem::is_directory(dir / "x/y/w"));
}

TEST(Writes, CreateFileExclusiveReportsATakenName) {
  testing::TempFolder dir;
  auto first = createFileExclusive(dir / "f.crate", "one", 0644);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(*first, CreateOutcome::Created);
  auto second = createFileExclusive(dir / "f.crate", "two", 0644);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(*second, CreateOutcome::NameTaken);
  EXPECT_EQ(testing::readFile(dir / "f.crate"), "one");
  EXPECT_EQ(testing::listNames(dir.path()), std::vector<std::string>{"f.crate"});
}

}  // namespace
}  // namespace quillmix::writes
