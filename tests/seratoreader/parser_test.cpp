/*
 * Tests formFilePath, which expands a leading "~/" with the home folder that an injected lookup
 * returns, and New, which does the same with the user database of the running process. The small
 * lookups below let a test fix the home folder, simulate a failed lookup, or fail outright if the
 * lookup is consulted at all. For a path that is expanded, the tables expect a cleaned path with
 * no trailing slash. For a path that is not expanded, only one trailing slash is removed.
 */
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "seratoreader/library_path.hpp"
#include "seratoreader/seratoreader.hpp"

namespace quillmix::seratoreader {
namespace {

// Fixed home folder, so every expected path in the tables can be written out in full.
Result<std::string> fakeHome() { return std::string("/home/dj"); }
// Simulates a failed lookup. formFilePath does not pass this message on; it raises its own
// CannotGetCurrentUser instead.
Result<std::string> noHome() { return std::unexpected(Error("user: unknown userid 4242")); }
// Records a test failure whenever it is called. A case that passes this lookup therefore also
// shows that formFilePath asks for the home folder only when the path starts with "~/".
Result<std::string> mustNotBeAsked() {
  ADD_FAILURE() << "home folder looked up for a path without a leading ~/";
  return std::string("/wrong");
}

TEST(FormFilePath, Table) {
  const std::pair<std::string, std::string> cases[] = {
      {"~/Music/Library/", "/home/dj/Music/Library"},
      {"~/", "/home/dj"},
      {"~/a/../b", "/home/dj/b"},
      {"~//a//./b/", "/home/dj/a/b"},
      {"~/../..", ""},  // cleaned to "/", and then that one "/" goes too
  };
  // Trace: "~/a/../b" becomes "/home/dj/a/../b" and is cleaned to "/home/dj/b". "~/../.." cannot
  // climb above the root and is cleaned to "/", which the trailing-slash step then empties.
  // Streaming `in` names the failing input.
  for (const auto& [in, want] : cases) EXPECT_EQ(formFilePath(in, fakeHome), want) << in;
}

TEST(FormFilePath, WithoutTildeOnlyOneTrailingSlashGoes) {
  const std::pair<std::string, std::string> cases[] = {
      {"/Volumes/Music/Library/", "/Volumes/Music/Library"},
      {"/a//", "/a/"},
      {"/", ""},
      {"", ""},
      {"~", "~"},
      {"~other/x", "~other/x"},
      {"a/~/b", "a/~/b"},
      {"./x/../y", "./x/../y"},
  };
  // These inputs are not cleaned: "/a//" loses only its last slash and "./x/../y" stays as it is.
  // A bare "~", "~other" and a "~/" in the middle of a path are not expanded either.
  for (const auto& [in, want] : cases) EXPECT_EQ(formFilePath(in, mustNotBeAsked), want) << in;
}

TEST(FormFilePath, EmptyHomeFolder) {
  auto emptyHome = [] { return Result<std::string>(std::string()); };
  // With an empty home folder the remainder comes back without a leading "/": "Music", not
  // "/Music".
  EXPECT_EQ(formFilePath("~/Music", emptyHome), "Music");
  EXPECT_EQ(formFilePath("~/", emptyHome), "");
}

TEST(FormFilePath, FailedHomeLookupThrows) {
  // A path without "~/" never reaches the lookup, so a lookup that would fail does not matter
  // here.
  EXPECT_EQ(formFilePath("/x", noHome), "/x");
  try {
    formFilePath("~/Music", noHome);
    FAIL() << "no exception";
  } catch (const CannotGetCurrentUser& e) {
    // The message is fixed text and does not carry the lookup's own error.
    EXPECT_STREQ(e.what(), "Cannot get current user!");
  }
  // This check passes only if the thrown exception can be caught as std::runtime_error.
  EXPECT_THROW(formFilePath("~/", noHome), std::runtime_error);
}

std::string realHome() {
  // Reads the passwd entry for the real uid directly, independent of HOME, to get the value New
  // should reach. It yields an empty text when the uid has no entry.
  struct passwd* pw = ::getpwuid(::getuid());
  return pw != nullptr ? std::string(pw->pw_dir) : std::string();
}

TEST(New, ExpandsFromTheUserDatabase) {
  const std::string home = realHome();
  if (home.empty()) GTEST_SKIP() << "no user database entry for this uid";
  // When the home folder is "/", the expected result is "/Music/Library" rather than
  // "//Music/Library".
  EXPECT_EQ(New("~/Music/Library/").FilePath, (home == "/" ? "" : home) + "/Music/Library");
  EXPECT_EQ(New("/Volumes/x/").FilePath, "/Volumes/x");
}

TEST(New, HomeLookupIsSafeFromManyThreads) {
  if (realHome().empty()) GTEST_SKIP() << "no user database entry for this uid";
  std::vector<std::thread> threads;
  std::vector<std::string> got(8);
  for (size_t i = 0; i < got.size(); ++i) {
    // Each thread writes only its own slot; `i` is captured by value so every thread keeps its own
    // index. All threads are joined before any slot is read.
    threads.emplace_back([&, i] { got[i] = New("~/x").FilePath; });
  }
  for (auto& t : threads) t.join();
  // Every thread must get the same result as the first; a lookup that misbehaved under concurrency
  // would show up here as a differing or empty path.
  for (const auto& g : got) EXPECT_EQ(g, got[0]);
}

}  // namespace
}  // namespace quillmix::seratoreader
