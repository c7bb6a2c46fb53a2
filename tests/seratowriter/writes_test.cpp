/*
 * Exercises the write helpers against real files in a fresh temporary folder. The tests cover
 * paths with an embedded NUL, opening for append without creating, creating nested folders through
 * existing folders and links, exclusive creation that reports a taken name instead of overwriting,
 * and a writer process killed part-way through a large file. Errors are checked as text in the
 * form "<call> <path>: <message>" together with their errno.
 */
#include "platform/writes.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "testing/temp_folder.hpp"

namespace quillmix::writes {
namespace {

TEST(Writes, PathWithNulFailsBeforeTheSystemCall) {
  testing::TempFolder dir;
  // "a\0b" would reach the system as "a" if passed through; "a" exists as a folder.
  std::filesystem::create_directories(dir / "a");
  // The three-argument string constructor keeps the NUL byte. A plain literal would stop at it and
  // give just "a".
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

  // The helpers must have rejected the path outright. Nothing may appear inside "a", the folder
  // that the truncated path would name.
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
  // A trailing slash is accepted, and all three missing levels are created in one call.
  ASSERT_TRUE(makeDirAll(dir / "x/y/z/", 0755).has_value());
  EXPECT_TRUE(std::filesystem::is_directory(dir / "x/y/z"));
  // Calling it again on folders that already exist is a success, not an "exists" error.
  ASSERT_TRUE(makeDirAll(dir / "x/y", 0755).has_value());
  std::filesystem::create_directory_symlink(dir / "x", dir / "link");
  // The path goes through a symlink to a folder, and makeDirAll treats that link as the folder
  // rather than failing on it.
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
  // The second call reports NameTaken without writing, so the first contents stay.
  EXPECT_EQ(testing::readFile(dir / "f.crate"), "one");
  // Only the target is present, so no side file from the refused attempt remains.
  EXPECT_EQ(testing::listNames(dir.path()), std::vector<std::string>{"f.crate"});
}

TEST(Writes, AWriterKilledHalfWayLeavesNothingBehind) {
  testing::TempFolder dir;
  const std::string target = dir / "big.crate";
  // The pipe lets the parent wait until the child is about to write, so the kill cannot land
  // before the write begins.
  int started[2];
  ASSERT_EQ(::pipe(started), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // 64 << 20 is 64 MiB, or 67108864 bytes.
    const std::string bytes(64 << 20, 'x');  // long enough to be killed while it is written
    (void)!::write(started[1], "s", 1);
    (void)createFileExclusive(target, bytes, 0644);
    ::_exit(0);
  }
  char c;
  ASSERT_EQ(::read(started[0], &c, 1), 1);
  // The sleep only makes an interrupted write likely. The check below accepts both possible
  // outcomes, so timing cannot make the test fail.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  ::close(started[0]);
  ::close(started[1]);
  // Either nothing at all, or (had the write won the race) the whole file.
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    // Any entry found must be the target itself, and at its full 64 MiB size.
    EXPECT_EQ(e.path().string(), target) << "a temporary file was left behind";
    EXPECT_EQ(e.file_size(), size_t{64} << 20);
  }
}

}  // namespace
}  // namespace quillmix::writes
