// Reads every real library file under the shared fixtures folder (written by the DJ
// application itself) and checks what can be checked from outside: record counts
// against an independent count of top-level chunks, the members every real record
// has, and that reading through a pipe (block by block) gives the same records as
// reading a regular file (whole, with the in-memory fast paths).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "chunkreader/byte_source.hpp"
#include "chunkreader/numbers.hpp"
#include "seratoreader/decoding.hpp"
#include "seratoreader/seratoreader.hpp"
#include "testing/pipe_feed.hpp"

namespace quillmix::seratoreader {
namespace {

namespace fs = std::filesystem;

const fs::path kRoot = QUILLMIX_FIXTURES_DIR;

std::vector<fs::path> filesUnder(const std::string& sub, const std::string& suffix) {
  std::vector<fs::path> out;
  const fs::path dir = kRoot / sub;
  if (!fs::is_directory(dir)) return out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (e.is_regular_file() && name.size() >= suffix.size() && name.ends_with(suffix)) out.push_back(e.path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Top-level chunks walked by their length fields alone: tag → count; `whole` tells
// whether the chunks fill the file exactly.
struct TopLevel {
  std::map<std::string, int> count;
  int adatsInOent = 0;
  bool whole = false;
};

uint32_t be32at(const std::string& b, size_t i) { return chunkreader::Be32(b.data() + i); }

TopLevel walk(const std::string& bytes) {
  TopLevel t;
  size_t i = 0;
  while (i + 8 <= bytes.size()) {
    const std::string tag = bytes.substr(i, 4);
    const uint64_t len = be32at(bytes, i + 4);
    if (i + 8 + len > bytes.size()) return t;
    ++t.count[tag];
    if (tag == "oent") {
      for (size_t j = i + 8; j + 8 <= i + 8 + len;) {
        if (bytes.compare(j, 4, "adat") == 0) ++t.adatsInOent;
        j += 8 + be32at(bytes, j + 4);
      }
    }
    i += 8 + len;
  }
  t.whole = i == bytes.size();
  return t;
}

#define SKIP_WITHOUT_FIXTURES()                                                                  \
  if (!fs::is_directory(kRoot)) GTEST_SKIP() << "real fixtures folder absent: " << kRoot.string()

TEST(RealFiles, Databases) {
  SKIP_WITHOUT_FIXTURES();
  const auto files = filesUnder("database", "database V2");
  ASSERT_FALSE(files.empty());
  for (const fs::path& f : files) {
    const TopLevel t = walk(slurp(f));
    EXPECT_TRUE(t.whole) << f;
    auto got = Parser{f.string()}.ReadMediaEntities();
    ASSERT_TRUE(got) << f << ": " << got.error().text();
    EXPECT_EQ(static_cast<int>(got->size()), t.count.count("otrk") ? t.count.at("otrk") : 0) << f;
    for (const MediaEntity& e : *got) {
      EXPECT_FALSE(e.PFIL.empty()) << f;
      EXPECT_NE(e.PFIL.front(), '/') << f;
      EXPECT_TRUE(e.PTRK.empty()) << f;
    }
  }
}

TEST(RealFiles, Crates) {
  SKIP_WITHOUT_FIXTURES();
  const auto files = filesUnder("crates", ".crate");
  ASSERT_FALSE(files.empty());
  for (const fs::path& f : files) {
    const TopLevel t = walk(slurp(f));
    EXPECT_TRUE(t.whole) << f;
    auto got = Parser{f.string()}.ReadMediaEntities();
    ASSERT_TRUE(got) << f << ": " << got.error().text();
    EXPECT_EQ(static_cast<int>(got->size()), t.count.count("otrk") ? t.count.at("otrk") : 0) << f;
    for (const MediaEntity& e : *got) EXPECT_FALSE(e.PTRK.empty()) << f;
  }
}

TEST(RealFiles, Sessions) {
  SKIP_WITHOUT_FIXTURES();
  const auto files = filesUnder("sessions", ".session");
  ASSERT_FALSE(files.empty());
  for (const fs::path& f : files) {
    const TopLevel t = walk(slurp(f));
    EXPECT_TRUE(t.whole) << f;
    auto got = Parser{f.string()}.ReadHistorySession();
    ASSERT_TRUE(got) << f << ": " << got.error().text();
    EXPECT_EQ(static_cast<int>(got->size()), t.adatsInOent) << f;
    EXPECT_FALSE(got->empty()) << f;
    for (const HistoryEntity& e : *got) {
      EXPECT_GT(e.RROW, 0) << f;
      EXPECT_FALSE(e.RDIR.empty()) << f;
      // Texts lose their terminator: no NUL is left at the end.
      for (const std::string* s : {&e.RDIR, &e.TSNG, &e.TART, &e.TKEY, &e.RDEV, &e.RSWR, &e.RDTE}) {
        EXPECT_TRUE(s->empty() || s->back() != '\0') << f;
      }
      // Each record names its own session, whose number is the file's name.
      EXPECT_EQ(std::to_string(e.RSES), f.stem().string()) << f;
      // Start is a moment after 2000; the end, when there is one (a track still
      // playing has none), is not before it.
      EXPECT_GT(e.TTMS, 946684800) << f;
      if (e.TTME != 0) {
        EXPECT_GE(e.TTME, e.TTMS) << f;
      }
    }
    // Every oent of a session is also a MediaEntity with nothing set.
    auto media = Parser{f.string()}.ReadMediaEntities();
    ASSERT_TRUE(media) << f;
    EXPECT_EQ(static_cast<int>(media->size()), t.count.at("oent")) << f;
  }
}

TEST(RealFiles, HistoryDatabases) {
  SKIP_WITHOUT_FIXTURES();
  const auto files = filesUnder("history", "history.database");
  ASSERT_FALSE(files.empty());
  for (const fs::path& f : files) {
    const TopLevel t = walk(slurp(f));
    EXPECT_TRUE(t.whole) << f;
    EXPECT_EQ(t.count.count("otrk") + t.count.count("oent"), 0u) << f;
    auto media = Parser{f.string()}.ReadMediaEntities();
    ASSERT_TRUE(media) << f << ": " << media.error().text();
    EXPECT_TRUE(media->empty()) << f;
    auto history = Parser{f.string()}.ReadHistorySession();
    ASSERT_TRUE(history) << f << ": " << history.error().text();
  }
}

// The same decoding over a pipe, where no in-memory shortcut applies.
TEST(RealFiles, PipeReadsGiveTheSameRecords) {
  SKIP_WITHOUT_FIXTURES();
  std::vector<fs::path> all;
  for (const char* sub : {"database", "crates", "sessions", "history"}) {
    for (const fs::path& f : filesUnder(sub, "")) all.push_back(f);
  }
  ASSERT_FALSE(all.empty());
  for (const fs::path& f : all) {
    if (f.filename() == "README.md" || f.filename() == "PROVENANCE.md") continue;
    const std::string bytes = slurp(f);
    {
      chunkreader::ByteSource memory(bytes);
      testing::PipeFeed feed(bytes);
      chunkreader::ByteSource pipe(feed.reader);
      EXPECT_EQ(scanHistorySession(memory), scanHistorySession(pipe)) << f;
    }
    {
      chunkreader::ByteSource memory(bytes);
      testing::PipeFeed feed(bytes);
      chunkreader::ByteSource pipe(feed.reader);
      EXPECT_EQ(readMediaEntityChunks(memory), readMediaEntityChunks(pipe)) << f;
    }
  }
}

}  // namespace
}  // namespace quillmix::seratoreader
