// Hostile and damaged inputs: random mixtures of valid chunks, stray tag bytes, cut
// and overlong chunks and flipped bytes. The readers' results must equal a plain
// byte-at-a-time reference written from the format rules, whether the input sits in
// memory (where the readers jump over bytes) or arrives through a pipe (read block
// by block), and nothing may crash or hang.
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "chunkreader/byte_source.hpp"
#include "chunkreader/hydrate.hpp"
#include "chunkreader/numbers.hpp"
#include "seratoreader/decoding.hpp"
#include "testing/chunk_builder.hpp"
#include "testing/pipe_feed.hpp"

namespace quillmix::seratoreader {
namespace {

using namespace quillmix::testing;

// ---- Reference: indexes into the bytes, one byte at a time. ----

struct RefField {
  std::string tag;
  std::string data;
};

// Reference chunk reader working on indexes. A short header or a payload shorter than its declared
// length moves pos to the end, just as Field consumes everything on failure. Both checks subtract
// from the remaining size, so a 2^32-1 length cannot push pos past the end.
std::optional<RefField> refField(const std::string& b, size_t& pos) {
  if (b.size() - pos < 8) {
    pos = b.size();
    return std::nullopt;
  }
  const uint64_t len = chunkreader::Be32(b.data() + pos + 4);
  if (b.size() - pos - 8 < len) {
    pos = b.size();
    return std::nullopt;
  }
  RefField f{b.substr(pos, 4), b.substr(pos + 8, len)};
  pos += 8 + len;
  return f;
}

bool isEntry(const std::string& t) { return t == "otrk" || t == "oent"; }

// Expected readMediaEntityChunks result. Each top-level otrk or oent chunk becomes one entity, and
// each child is hydrated into the member named by its upper-cased tag; unknown names and decode
// errors are ignored.
std::vector<MediaEntity> refMedia(const std::string& b) {
  std::vector<MediaEntity> out;
  size_t pos = 0;
  while (auto f = refField(b, pos)) {
    if (!isEntry(f->tag)) continue;
    MediaEntity& e = out.emplace_back();
    size_t p = 0;
    while (auto c = refField(f->data, p)) {
      std::string upper = c->tag;
      for (char& ch : upper) {
        if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
      }
      (void)chunkreader::Hydrate(chunkreader::FindMember(e, upper), c->data);
    }
  }
  return out;
}

// Adat children are numbered fields. The tag is read as an integer and mapped to a member name,
// and unmapped numbers or names without a member are skipped.
void refAdat(const std::string& payload, HistoryEntity& e) {
  size_t p = 0;
  while (auto f = refField(payload, p)) {
    const auto name = SeratoAdatMap.find(chunkreader::HexBin2Int(f->tag));
    if (!name) continue;
    auto h = chunkreader::FindMember(e, *name);
    if (h.empty()) continue;
    (void)chunkreader::Hydrate(h, f->data);
    // After a text member is hydrated, its last character is removed if there is one.
    if (auto* text = std::get_if<std::string HistoryEntity::*>(&h.member->field)) {
      if (!(e.*(*text)).empty()) (e.*(*text)).pop_back();
    }
  }
}

// Expected scanHistorySession result, moving one byte at a time. An osrt tag skips forward to the
// next otrk or oent tag. At an entry tag, chunks are read in a row, skipping otrk ones, until one
// that is not oent; that chunk has already been consumed. Each adat child at the start of an oent
// becomes one record, and any other byte is stepped over.
std::vector<HistoryEntity> refScan(const std::string& b) {
  std::vector<HistoryEntity> out;
  size_t pos = 0;
  while (pos < b.size()) {
    if (b.size() - pos >= 4) {
      const std::string tag = b.substr(pos, 4);
      if (tag == "osrt") {
        while (b.size() - pos >= 4 && !isEntry(b.substr(pos, 4))) ++pos;
        continue;
      }
      if (isEntry(tag)) {
        while (auto f = refField(b, pos)) {
          if (f->tag == "otrk") continue;
          if (f->tag != "oent") break;
          size_t p = 0;
          while (auto c = refField(f->data, p)) {
            if (c->tag != "adat") break;
            refAdat(c->data, out.emplace_back());
          }
        }
        continue;
      }
    }
    ++pos;
  }
  return out;
}

// ---- Random inputs. ----

class Gen {
 public:
  explicit Gen(uint32_t seed) : rng_(seed) {}

  // Uniform in 0 to n-1; callers pass n of at least 1.
  size_t below(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }

  // The length is anywhere from 0 to max inclusive.
  std::string randomBytes(size_t max) {
    std::string s(below(max + 1), '\0');
    for (char& c : s) c = static_cast<char>(below(256));
    return s;
  }

  // Up to five numbered fields, each either text or raw bytes. Three in four numbers come from
  // kNumbers, the rest are any number below 100.
  std::string adatPayload() {
    std::string p;
    const size_t n = below(6);
    for (size_t i = 0; i < n; ++i) {
      const uint32_t number = below(4) == 0 ? static_cast<uint32_t>(below(100)) : kNumbers[below(std::size(kNumbers))];
      p += below(2) ? adatText(number, "t" + std::to_string(below(1000))) : adatField(number, randomBytes(9));
    }
    return p;
  }

  std::string fragment() {
    // Twelve kinds of fragment: valid entries and containers, stray tags, random bytes, a chunk
    // claiming 2^32-1 bytes, an oent declaring 20 bytes whatever it holds, an entry inside an
    // unknown container, a non-adat first child, and a cut-off entry.
    switch (below(12)) {
      case 0: return chunk("oent", chunk("adat", adatPayload()));
      case 1: return chunk("oent", {chunk("adat", adatPayload()), chunk("adat", adatPayload())});
      case 2: return chunk("otrk", {text("ptrk", "a"), text("PFIL", "b"), flag("bmis", below(2)), u32("uadd", 7)});
      case 3: return chunk("otrk", {u32("ulbl", static_cast<uint32_t>(below(1u << 30))), chunk("bcrt", randomBytes(2))});
      case 4: return chunk("osrt", {text("tvcn", "key"), flag("brev", false)});
      case 5: return kTags[below(std::size(kTags))];
      case 6: return randomBytes(12);
      case 7: return chunkWithLength(kTags[below(std::size(kTags))], 0xFFFFFFFF, randomBytes(6));
      case 8: return chunkWithLength("oent", 20, chunk("adat", adatPayload()));
      case 9: return chunk("zzzz", chunk("oent", chunk("adat", adatPayload())));
      case 10: return chunk("oent", {text("tvcn", "x"), chunk("adat", adatPayload())});
      default: {
        std::string c = chunk("oent", chunk("adat", adatPayload()));
        return c.substr(0, below(c.size() + 1));
      }
    }
  }

  std::string input() {
    std::string s;
    const size_t n = below(10);
    for (size_t i = 0; i < n; ++i) s += fragment();
    // About a third of inputs also get up to three random byte overwrites.
    const size_t flips = below(3) == 0 ? below(4) : 0;
    for (size_t i = 0; i < flips && !s.empty(); ++i) s[below(s.size())] = static_cast<char>(below(256));
    return s;
  }

 private:
  static constexpr uint32_t kNumbers[] = {1, 2, 6, 7, 15, 28, 29, 31, 41, 43, 44, 45, 48, 50, 51, 52, 53, 54, 57, 58, 63};
  static inline const std::string kTags[] = {"oent", "otrk", "osrt", "adat", "vrsn"};
  std::mt19937 rng_;
};

TEST(Equivalence, HistoryScanMatchesTheReference) {
  // The fixed seed makes every run replay the same inputs. The record total guards against a
  // generator that yields almost no records, which would make the matches meaningless.
  Gen gen(20240601);
  size_t records = 0;
  for (int i = 0; i < 400; ++i) {
    const std::string bytes = gen.input();
    const auto want = refScan(bytes);
    records += want.size();
    // The same bytes go through a memory source and a pipe source, and both must equal the
    // reference.
    chunkreader::ByteSource memory(bytes);
    EXPECT_EQ(scanHistorySession(memory), want) << "case " << i;
    PipeFeed feed(bytes);
    chunkreader::ByteSource pipe(feed.reader);
    EXPECT_EQ(scanHistorySession(pipe), want) << "case " << i;
  }
  EXPECT_GT(records, 200u) << "the generator should make plenty of records";
}

TEST(Equivalence, MediaChunksMatchTheReference) {
  Gen gen(7);
  size_t records = 0;
  for (int i = 0; i < 400; ++i) {
    const std::string bytes = gen.input();
    const auto want = refMedia(bytes);
    records += want.size();
    chunkreader::ByteSource memory(bytes);
    EXPECT_EQ(readMediaEntityChunks(memory), want) << "case " << i;
    PipeFeed feed(bytes);
    chunkreader::ByteSource pipe(feed.reader);
    EXPECT_EQ(readMediaEntityChunks(pipe), want) << "case " << i;
  }
  EXPECT_GT(records, 200u) << "the generator should make plenty of records";
}

TEST(Equivalence, VersionCheckOnDamagedHeaders) {
  Gen gen(99);
  for (int i = 0; i < 300; ++i) {
    // Starts from a valid version header and overwrites up to two bytes inside it.
    std::string bytes = kReviewVersion + gen.fragment();
    const size_t flips = gen.below(3);
    for (size_t k = 0; k < flips; ++k) bytes[gen.below(kReviewVersion.size())] = static_cast<char>(gen.below(256));
    // Half the time the input is cut to a random length.
    bytes.resize(gen.below(2) ? bytes.size() : gen.below(bytes.size() + 1));
    chunkreader::ByteSource memory(bytes);
    PipeFeed feed(bytes);
    chunkreader::ByteSource pipe(feed.reader);
    const Status a = fileHeader(memory, kReviewHeader.key, kReviewHeader.value);
    const Status b = fileHeader(pipe, kReviewHeader.key, kReviewHeader.value);
    // Memory and pipe must agree on the header verdict and its error text, and then on the scan of
    // whatever follows.
    ASSERT_EQ(a.has_value(), b.has_value()) << "case " << i;
    if (!a) {
      EXPECT_EQ(a.error().text(), b.error().text());
    }
    EXPECT_EQ(scanHistorySession(memory), scanHistorySession(pipe)) << "case " << i;
  }
}

}  // namespace
}  // namespace quillmix::seratoreader
