/*
 * Tests the string-only path helpers clean, join, relative and parent, which use '/' as the only
 * separator, and the Serato path rules built on them: relative database paths, Windows-prefix
 * detection, canonical absolute paths, lower-case lookup keys, and finding the root folder for a
 * database file. Paths with a Windows prefix pass through the rules mostly as given. HomeGuard
 * sets or removes HOME around the determineSeratoRoot tests, whose results change with it.
 */
#include "seratowriter/path_rules.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "platform/path_lexical.hpp"

namespace quillmix::seratowriter {
namespace {

// Sets HOME (or removes it) for one test and restores it afterwards.
class HomeGuard {
 public:
  // Saves the current HOME before changing it; a null home removes the variable.
  explicit HomeGuard(const char* home) {
    if (const char* old = std::getenv("HOME")) saved_ = old;
    if (home) setenv("HOME", home, 1);
    else unsetenv("HOME");
  }
  // Puts back the saved HOME, or removes it if none was set, so later tests see the starting
  // environment.
  ~HomeGuard() {
    if (saved_) setenv("HOME", saved_->c_str(), 1);
    else unsetenv("HOME");
  }

 private:
  // Empty when HOME was unset at construction.
  std::optional<std::string> saved_;
};

TEST(LexicalPaths, Clean) {
  // clean merges repeated slashes, drops "." elements and trailing slashes, and lets ".." cancel
  // the element before it. ".." at the root is dropped ("/../a" gives "/a"), but in a relative
  // path a leading ".." stays ("a/../.." gives ".."). Empty input gives ".". "...", "..b" and
  // names with spaces are ordinary elements, and backslashes are not separators.
  const std::pair<const char*, const char*> cases[] = {
      {"", "."},           {"/", "/"},          {"//", "/"},            {"a/b/", "a/b"},
      {"./a", "a"},        {"a/./b", "a/b"},    {"a//b", "a/b"},        {"/..", "/"},
      {"/../a", "/a"},     {"..", ".."},        {"../..", "../.."},     {"a/..", "."},
      {"a/../..", ".."},   {"../a/../b", "../b"}, {"a/b/../../..", ".."}, {"/abc/./../def", "/def"},
      {"...", "..."},      {".a/..b", ".a/..b"}, {" a/ ", " a/ "},     {"/a/b/..", "/a"},
      {"C:\\x\\..", "C:\\x\\.."}, {"../../a/b/../c", "../../a/c"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(path::clean(in), want) << "clean(" << in << ")";
}

TEST(LexicalPaths, Join) {
  // Empty elements are skipped; all-empty input gives "" rather than ".".
  EXPECT_EQ(path::join({"", ""}), "");
  EXPECT_EQ(path::join({"", "a"}), "a");
  EXPECT_EQ(path::join({"a", ""}), "a");
  EXPECT_EQ(path::join({"/", "a"}), "/a");
  EXPECT_EQ(path::join({"a", "/b/"}), "a/b");
  // The joined result is cleaned, so ".." in a later element climbs out of the first.
  EXPECT_EQ(path::join({"/Volumes/USB", "../up.mp3"}), "/Volumes/up.mp3");
  EXPECT_EQ(path::join({"", "", "/x/"}), "/x");
}

TEST(LexicalPaths, Relative) {
  // Both sides are cleaned first; an absolute and a relative path give nullopt, as does a base
  // with a leading ".." the target cannot match. Matching is case-sensitive. Example: "/a/b" to
  // "/a/c" share "/a", so one step up from b, then c: "../c".
  const std::tuple<const char*, const char*, std::optional<std::string>> cases[] = {
      {".", "a", "a"},
      {"", "a", "a"},
      {"a", "a/", "."},
      {"/a", "/a/b/c", "b/c"},
      {"/a/b", "/a/c", "../c"},
      {"/", "/a", "a"},
      {"/a/", "/a/./b/", "b"},
      {"a/b", "a/B", "../B"},
      {"a", "../b", "../../b"},
      {"..", "../a", "a"},
      // The target "." is an element of its own, not an empty path.
      {"a", ".", "../."},
      {"a/b", "", "../../."},
      {"/a", "b", std::nullopt},
      {"a", "/b", std::nullopt},
      {"../a", "b", std::nullopt},
      {"/x/../..", "/a", "a"},
  };
  for (const auto& [base, target, want] : cases) {
    EXPECT_EQ(path::relative(base, target), want) << "relative(" << base << ", " << target << ")";
  }
}

TEST(LexicalPaths, Parent) {
  // The result is in cleaned form: "a" gives ".", "//x" gives "/".
  const std::pair<const char*, const char*> cases[] = {
      {"a", "."}, {"", "."}, {"/a", "/"}, {"a/b", "a"}, {"/a/b/", "/a/b"}, {"//x", "/"}, {"a/b/../c", "a"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(path::parent(in), want) << "parent(" << in << ")";
}

TEST(PathRules, ToSeratoRelativePath) {
  // The path is cleaned and any leading slash removed; "/" and "/.." clean to "/" and so give "".
  // A leading space makes the path relative, so it is kept as is.
  const std::pair<const char*, const char*> cases[] = {
      {"/Users/dj/Music/a.mp3", "Users/dj/Music/a.mp3"},
      {"//Volumes/USB//Tracks/./b.wav", "Volumes/USB/Tracks/b.wav"},
      {"Music/../Music/c.mp3", "Music/c.mp3"},
      {"../x.mp3", "../x.mp3"},
      {"/", ""},
      {"///", ""},
      {"", ""},
      {"a/..", "."},
      {" /a.mp3", " /a.mp3"},
      {"/..", ""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(toSeratoRelativePath(in), want) << "toSeratoRelativePath(" << in << ")";
}

TEST(PathRules, HasWindowsDrivePrefix) {
  // True for any single character followed by a colon, digits included, or for a backslash with
  // something after it; the colon must be the second character, so "ab:c" and "/C:" are false.
  const std::pair<const char*, bool> cases[] = {
      {"C:\\Music", true}, {"C:", true},  {"9:x", true}, {"\\\\server\\share", true}, {"\\a", true},
      {"\\", false},       {"C", false},  {"", false},   {"/C:", false},              {"ab:c", false},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(hasWindowsDrivePrefix(in), want) << in;
}

struct TwoArgCase {
  std::string path;
  std::string root;
  std::string want;
};

TEST(PathRules, CanonicalAbsolutePath) {
  // White space and NUL bytes are trimmed from both ends and inner NULs removed. An absolute or
  // Windows-prefixed path is returned without cleaning ("/a/../b.mp3" stays). A relative path is
  // joined to the root and cleaned, with an empty or relative root taken as "/". A lone backslash
  // is no Windows prefix, so it joins as a name. Blank input gives "".
  const TwoArgCase cases[] = {
      {"/Users/dj/a.mp3", "/Volumes/USB", "/Users/dj/a.mp3"},
      {"/a/../b.mp3", "/Volumes/USB", "/a/../b.mp3"},
      {"Tracks/b.mp3", "/Volumes/USB", "/Volumes/USB/Tracks/b.mp3"},
      {"  Tracks/c.mp3  ", "/Volumes/USB", "/Volumes/USB/Tracks/c.mp3"},
      {"../up.mp3", "/Volumes/USB", "/Volumes/up.mp3"},
      {std::string("a\0b.mp3", 7), "/Volumes/USB", "/Volumes/USB/ab.mp3"},
      {"C:\\Music\\d.mp3", "/Volumes/USB", "C:\\Music\\d.mp3"},
      {"\\", "/Volumes/USB", "/Volumes/USB/\\"},
      {"   ", "/Volumes/USB", ""},
      {"   ", "", ""},
      {"Tracks/b.mp3", "", "/Tracks/b.mp3"},
      {"Tracks/b.mp3", "Music", "/Tracks/b.mp3"},
      // Unicode white space is trimmed (NBSP, ideographic space, line separator);
      // a zero-width space is not white space.
      {"\xC2\xA0\xE3\x80\x80/a.mp3\xE2\x80\xA8", "/", "/a.mp3"},
      {"\xE2\x80\x8B/a.mp3", "/", "/\xE2\x80\x8B/a.mp3"},
      {std::string("\0 /x \0", 6), "/r", "/x"},
      {std::string("\0\0", 2), "/r", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(canonicalAbsolutePath(c.path, c.root), c.want) << c.path << " | " << c.root;
}

TEST(PathRules, NormalizePathKey) {
  // The canonical path is cleaned, then lower-cased one code point at a time, each code point to a
  // single one; a Windows-prefixed path is lower-cased but not joined to the root.
  const TwoArgCase cases[] = {
      {"/Users/DJ/Music/A.mp3", "/", "/users/dj/music/a.mp3"},
      {"Users/dj/Music/a.mp3", "/", "/users/dj/music/a.mp3"},
      {"/a/../B.MP3", "/", "/b.mp3"},
      {"Tracks/X.mp3", "/Volumes/USB", "/volumes/usb/tracks/x.mp3"},
      {"", "/", ""},
      {" \t", "/", ""},
      // Simple (one-to-one) lower-case mappings beyond ASCII.
      {"/\xC3\x89T\xC3\x89/\xCE\xA3\xCE\x91", "/", "/\xC3\xA9t\xC3\xa9/\xCF\x83\xCE\xB1"},  // ÉTÉ/ΣΑ
      {"/\xC4\xB0", "/", "/i"},                       // İ maps to plain i in the simple mapping
      {"/\xE2\x84\xAA", "/", "/k"},                   // KELVIN SIGN
      {"/Stra\xC3\x9F" "e", "/", "/stra\xC3\x9F" "e"},  // ß has no simple lower-case change
      {"/\xF0\x90\x90\x80", "/", "/\xF0\x90\x90\xA8"},  // DESERET CAPITAL LONG I, outside the BMP
      {"/a\xFF", "/", "/a\xEF\xBF\xBD"},             // an invalid byte reads as U+FFFD
      {"C:\\Music\\A.MP3", "/x", "c:\\music\\a.mp3"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalizePathKey(c.path, c.root), c.want) << c.path << " | " << c.root;
}

TEST(PathRules, NormalizePathKeyKeepsCompositionApart) {
  // é precomposed against e + combining acute: no normalisation, different keys.
  EXPECT_NE(normalizePathKey("/Caf\xC3\xA9.mp3", "/"), normalizePathKey("/Cafe\xCC\x81.mp3", "/"));
  // Case mapping still joins upper- and lower-case forms of the same precomposed letter.
  EXPECT_EQ(normalizePathKey("/CAF\xC3\x89.mp3", "/"), normalizePathKey("/caf\xC3\xA9.mp3", "/"));
}

TEST(PathRules, SerializePathForDatabase) {
  // The path is made absolute against the root (empty or relative root as "/"), then cleaned.
  // Inside the root it is written relative to it, the root itself as "."; outside, the leading
  // slash is dropped. A relative result beginning with "..", even the name "..e.mp3", counts as
  // outside. NULs are removed before the comparison, and "C:/.." cleans to ".".
  const TwoArgCase cases[] = {
      {"/Users/dj/Music/a.mp3", "/", "Users/dj/Music/a.mp3"},
      {"//Users//dj/g.mp3", "/", "Users/dj/g.mp3"},
      {"/Volumes/USB/Tracks/b.mp3", "/Volumes/USB", "Tracks/b.mp3"},
      {"Tracks/d.mp3", "/Volumes/USB", "Tracks/d.mp3"},
      {"/Users/dj/c.mp3", "/Volumes/USB", "Users/dj/c.mp3"},
      {"/Volumes/USB/..e.mp3", "/Volumes/USB", "Volumes/USB/..e.mp3"},
      {"/Volumes/USB", "/Volumes/USB", "."},
      {"C:\\Music\\f.mp3", "/Volumes/USB", "C:\\Music\\f.mp3"},
      {"/a.mp3", "Music", "a.mp3"},
      {"/a.mp3", "", "a.mp3"},
      {"  ", "/", ""},
      {"/Volumes/USB/x/../y.mp3", "/Volumes/USB/", "y.mp3"},
      {std::string("/Vol\0umes/USB/k.mp3", 19), "/Volumes/USB", "k.mp3"},
      {"C:/..", "/", "."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(serializePathForDatabase(c.path, c.root), c.want) << c.path << " | " << c.root;
  }
}

TEST(PathRules, DetermineSeratoRootWithHome) {
  // With HOME "/Users/dj" the root is the folder two levels above the database file, or "/" when
  // that folder starts with the home path as characters, so "/Users/djane" also gives "/". A "."
  // folder gives "/", while a relative "x" is kept.
  HomeGuard home("/Users/dj");
  const std::pair<const char*, const char*> cases[] = {
      {"/Users/dj/Music/Lib/database V2", "/"},
      {"/Volumes/USB/Lib/database V2", "/Volumes/USB"},
      {"/Users/djane/Lib/database V2", "/"},
      {"/Users/dj/database V2", "/Users"},
      {"/Lib/database V2", "/"},
      {"Lib/database V2", "/"},
      {"x/Lib/database V2", "x"},
      {"/Users/dj/a/b/c/d/Lib/database V2", "/"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(determineSeratoRoot(in), want) << in;
}

TEST(PathRules, DetermineSeratoRootHomeVariants) {
  {
    // With HOME unset or empty no home test applies, and the folder two levels up is returned.
    HomeGuard home(nullptr);
    EXPECT_EQ(determineSeratoRoot("/Users/dj/Music/Lib/database V2"), "/Users/dj/Music");
  }
  {
    HomeGuard home("");
    EXPECT_EQ(determineSeratoRoot("/Users/dj/Music/Lib/database V2"), "/Users/dj/Music");
  }
  {
    // The home folder is cleaned before the prefix test.
    HomeGuard home("/Users//dj/");
    EXPECT_EQ(determineSeratoRoot("/Users/dj/Music/Lib/database V2"), "/");
  }
}

}  // namespace
}  // namespace quillmix::seratowriter
