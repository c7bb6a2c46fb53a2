// quillmix-mklib: writes a realistic Serato library folder for demos and benchmarks.
//
//   quillmix-mklib DIR --tracks N [--crates C --crate-size K --sessions S
//                                  --session-size P --seed X]
//
// The database's track entries carry the mix of tags seen in real libraries (texts,
// numbers, flags, some non-ASCII and non-BMP titles, decomposed accents), crates hold
// track paths (some nested as "Parent%%Child"), sessions hold oent/adat play entries.
// The same seed always gives the same bytes.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "seratowriter/entry.hpp"

namespace {

using quillmix::seratowriter::EncodeEntries;
using quillmix::seratowriter::Entry;
using quillmix::seratowriter::EntryList;

struct Options {
  std::string dir;
  int64_t tracks = -1;
  int64_t crates = 10;
  int64_t crateSize = 100;
  int64_t sessions = 5;
  int64_t sessionSize = 40;
  uint64_t seed = 1;
};

constexpr const char* kUsage =
    "usage: quillmix-mklib DIR --tracks N [--crates C --crate-size K --sessions S --session-size P --seed X]\n";

// Every option takes the next argument as its value, so "--seed 7" sets the seed to 7. The value
// must be a whole non-negative decimal: "--tracks 5x" fails on the leftover "x", and "-1" fails
// the sign check. An unknown option consumes its value before returning false, and a second bare
// argument is refused.
bool parseOptions(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // rfind with position 0 only tests whether the argument starts with "--".
    if (a.rfind("--", 0) != 0) {
      if (!o.dir.empty()) return false;
      o.dir = a;
      continue;
    }
    if (i + 1 >= argc) return false;
    const char* v = argv[++i];
    char* end = nullptr;
    const long long n = std::strtoll(v, &end, 10);
    // The empty-value check is needed because strtoll on an empty string leaves end at the start,
    // which already points at the terminator.
    if (*v == '\0' || *end != '\0' || n < 0) return false;
    if (a == "--tracks") o.tracks = n;
    else if (a == "--crates") o.crates = n;
    else if (a == "--crate-size") o.crateSize = n;
    else if (a == "--sessions") o.sessions = n;
    else if (a == "--session-size") o.sessionSize = n;
    else if (a == "--seed") o.seed = static_cast<uint64_t>(n);
    else return false;
  }
  // Defaults cover everything except the folder and the track count, whose -1 default makes this
  // check fail until --tracks is given.
  return !o.dir.empty() && o.tracks >= 0;
}

// Word pools: mostly ASCII, with composed and decomposed accents and a few characters
// outside the Basic Multilingual Plane, as real libraries have.
const std::vector<std::string> kWords = {
    "Night", "Groove", "Deep", "Soul", "Funk", "Break", "Dance", "Love", "Fire", "Dream", "Bass", "Street",
    "Summer", "Rhythm", "City", "Heart", "Jazz", "Disco", "Sunset", "Echo", "Vinyl", "Gold", "Boogie", "Moon",
    "Caf\xC3\xA9", "Ni\xC3\xB1o", "M\xC3\xBCnchen", "Cora\xC3\xA7\xC3\xA3o", "Soire\x65\xCC\x81" /* NFD é */,
    "\xE6\x9D\xB1\xE4\xBA\xAC" /* Tokyo */, "\xF0\x9F\x94\xA5" /* fire emoji */, "Fi\xC3\xA8vre",
};
const std::vector<std::string> kGenres = {"House", "Hip-Hop", "Disco", "Funk", "Techno", "Reggae", "Soul",
                                          "Drum & Bass", "Latin", "Pop", "R&B", "Breaks"};
const std::vector<std::string> kKeys = {"Am", "C", "G#m", "F", "Dm", "E", "Bbm", "A", "C#m", "Gm", "D", "Ebm"};
const std::vector<std::string> kTypes = {"mp3", "mp3", "mp3", "mp3", "m4a", "wav", "aiff", "flac"};

class Generator {
 public:
  explicit Generator(uint64_t seed) : rng_(seed) {}

  // Returns a value in [0, n) by modulo; n == 0 yields 0 instead of dividing by zero.
  uint64_t below(uint64_t n) { return n == 0 ? 0 : rng_() % n; }
  // For example chance(30) is true when the draw lands on 0 through 29.
  bool chance(int percent) { return below(100) < static_cast<uint64_t>(percent); }
  // The pool must not be empty, since an empty pool would still be indexed at 0.
  const std::string& pick(const std::vector<std::string>& pool) { return pool[below(pool.size())]; }

  std::string phrase(int minWords, int maxWords) {
    // The word count is uniform over [minWords, maxWords]: phrase(1, 3) draws below(3), giving 0
    // to 2, so 1 to 3 words. maxWords must not be below minWords.
    const int n = minWords + static_cast<int>(below(static_cast<uint64_t>(maxWords - minWords + 1)));
    std::string s;
    for (int i = 0; i < n; ++i) {
      if (i) s.push_back(' ');
      s += pick(kWords);
    }
    return s;
  }

 private:
  std::mt19937_64 rng_;
};

struct Track {
  std::string path;  // stored form, no leading "/"
  std::string title, artist, album, genre, key, type;
  std::string bpm;
  uint32_t added = 0;
};

// Each track consumes draws from the shared generator in a fixed order, so adding or reordering a
// draw here changes every byte written later.
std::vector<Track> makeTracks(Generator& g, int64_t count) {
  std::vector<Track> tracks;
  tracks.reserve(static_cast<size_t>(count));
  for (int64_t i = 0; i < count; ++i) {
    Track t;
    t.artist = g.phrase(1, 3);
    t.album = g.phrase(1, 4);
    t.title = g.phrase(1, 5);
    if (g.chance(3)) t.title = " " + t.title + " ";  // stray spaces occur in real titles
    t.genre = g.pick(kGenres);
    t.key = g.pick(kKeys);
    t.type = g.pick(kTypes);
    // bpm100 runs from 7000 to 17999, printed with two decimals. For example 12305 gives "123",
    // then 05 / 10 = 0 and 5, so "123.05" keeps the zero digit.
    const unsigned bpm100 = 7000 + static_cast<unsigned>(g.below(11000));
    t.bpm = std::to_string(bpm100 / 100) + "." + std::to_string(bpm100 % 100 / 10) + std::to_string(bpm100 % 10);
    // Timestamps fall between 1400000000 and 1699999999 seconds.
    t.added = 1400000000u + static_cast<uint32_t>(g.below(300000000));
    // The index i makes each path unique even when the random words repeat. For example track 142
    // ends in "42 <title> 142.mp3", with i % 100 as the leading number.
    t.path = "Users/dj/Music/" + t.artist + "/" + t.album + "/" + std::to_string(i % 100) + " " + t.title + " " +
             std::to_string(i) + "." + t.type;
    tracks.push_back(std::move(t));
  }
  return tracks;
}

// These helpers pick the Entry constructor by the value type: string, uint32_t or bool.
Entry text(const char* tag, std::string value) { return Entry{tag, std::move(value)}; }
Entry u32(const char* tag, uint32_t value) { return Entry{tag, value}; }
Entry flag(const char* tag, bool value) { return Entry{tag, value}; }

// This function draws more random values for the optional fields and numbers, so the database
// bytes depend on tracks being encoded in order right after makeTracks.
Entry databaseEntry(Generator& g, const Track& t) {
  EntryList c;
  c.push_back(text("ttyp", t.type));
  c.push_back(text("pfil", t.path));
  c.push_back(text("tsng", t.title));
  c.push_back(text("tart", t.artist));
  if (g.chance(85)) c.push_back(text("talb", t.album));
  c.push_back(text("tgen", t.genre));
  // Minutes run 2–7 and seconds 10–59, so the seconds always have two digits.
  c.push_back(text("tlen", std::to_string(2 + g.below(6)) + ":" + std::to_string(10 + g.below(50)) + ".00"));
  c.push_back(text("tsiz", std::to_string(3 + g.below(15)) + "." + std::to_string(g.below(10)) + "MB"));
  c.push_back(text("tbit", g.chance(80) ? "320.0kbps" : "1411.2kbps"));
  c.push_back(text("tsmp", g.chance(90) ? "44.1k" : "48.0k"));
  c.push_back(text("tbpm", t.bpm));
  if (g.chance(30)) c.push_back(text("tcom", g.phrase(2, 8)));
  if (g.chance(20)) c.push_back(text("tlbl", g.phrase(1, 2) + " Records"));
  // Years run from 1970 to 2025.
  if (g.chance(60)) c.push_back(text("ttyr", std::to_string(1970 + g.below(56))));
  c.push_back(text("tadd", std::to_string(t.added)));
  c.push_back(text("tkey", t.key));
  c.push_back(u32("uadd", t.added));
  c.push_back(u32("utkn", static_cast<uint32_t>(g.below(20))));
  c.push_back(u32("ulbl", g.chance(50) ? 0x00ffffffu : 0x0099ff00u));
  // utme is the added time plus up to 99999 seconds, so it is never earlier than uadd.
  c.push_back(u32("utme", t.added + static_cast<uint32_t>(g.below(100000))));
  c.push_back(u32("udsc", 1));
  c.push_back(u32("utpc", static_cast<uint32_t>(g.below(50))));
  c.push_back(Entry{"sbav", int16_t{0}});
  for (const char* f : {"bhrt", "bmis", "bply", "blop", "bitu", "bovc", "bcrt", "biro", "bwlb", "bwll", "buns",
                        "bbgl", "bkrk"}) {
    // Each of the thirteen flags is set with a 10% chance.
    c.push_back(flag(f, g.chance(10)));
  }
  return Entry{"otrk", std::move(c)};
}

// Returns false when the file cannot be opened or the write fails.
bool writeFile(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

// Any encoding error ends the program with status 1, after printing the error text.
std::string encodeOrDie(const std::vector<Entry>& entries) {
  auto bytes = EncodeEntries(entries);
  if (!bytes) {
    std::fprintf(stderr, "quillmix-mklib: %s\n", bytes.error().text().c_str());
    std::exit(1);
  }
  return std::move(*bytes);
}

// The version entry comes first, then each track's entry is encoded alone and appended. The
// reserve assumes about 700 bytes per track.
std::string databaseBytes(Generator& g, const std::vector<Track>& tracks) {
  std::string out = encodeOrDie({text("vrsn", "2.0/Serato Scratch LIVE Database")});
  out.reserve(tracks.size() * 700 + out.size());
  for (const Track& t : tracks) out += encodeOrDie({databaseEntry(g, t)});
  return out;
}

// A crate is a version entry, a sort entry and one column entry per listed column. Then come
// `size` randomly chosen track paths, which may repeat.
std::string crateBytes(Generator& g, const std::vector<Track>& tracks, int64_t size) {
  std::vector<Entry> entries;
  entries.push_back(text("vrsn", "1.0/Serato ScratchLive Crate"));
  entries.push_back(Entry{"osrt", EntryList{text("tvcn", "key"), flag("brev", false)}});
  for (const char* column : {"song", "artist", "bpm", "key", "album", "length", "added"}) {
    entries.push_back(Entry{"ovct", EntryList{text("tvcn", column), text("tvcw", g.chance(50) ? "0" : "450")}});
  }
  // With no tracks the loop adds nothing, because below(0) would return 0 and index an empty
  // vector.
  for (int64_t i = 0; i < size && !tracks.empty(); ++i) {
    entries.push_back(Entry{"otrk", EntryList{text("ptrk", tracks[g.below(tracks.size())].path)}});
  }
  return encodeOrDie(entries);
}

// An adat field: the tag is the field number, big-endian; texts end with a U+0000 unit.
std::string adatTag(uint32_t number) {
  // Only the low 16 bits of the number are kept. For example field 63 gives the bytes 00 00 00 3F.
  return std::string{'\0', '\0', static_cast<char>(number >> 8), static_cast<char>(number & 0xFF)};
}

Entry adatText(uint32_t number, const std::string& value) {
  // The text is converted to UTF-16 bytes, then two zero bytes form the terminating unit.
  const std::string utf16 = quillmix::seratowriter::encodeUTF16(quillmix::seratowriter::Value(value));
  quillmix::seratowriter::ByteList bytes(utf16.begin(), utf16.end());
  bytes.push_back(0);
  bytes.push_back(0);
  return Entry{adatTag(number), std::move(bytes)};
}

Entry adatNumber(uint32_t number, uint64_t value, int width) {
  quillmix::seratowriter::ByteList bytes(static_cast<size_t>(width));
  // Bytes are filled from the last one backwards, giving big-endian order. Value 0x0102 with width
  // 4 gives 00 01 02 in the low bytes after a leading 00, and bits above the width are dropped.
  for (int i = width - 1; i >= 0; --i, value >>= 8) bytes[static_cast<size_t>(i)] = static_cast<uint8_t>(value);
  return Entry{adatTag(number), std::move(bytes)};
}

std::string sessionBytes(Generator& g, const std::vector<Track>& tracks, int64_t session, int64_t size) {
  std::vector<Entry> entries;
  entries.push_back(text("vrsn", "1.0/Serato Scratch LIVE Review"));
  // Each session starts one day after the previous one: session 2 starts at 1600000000 + 86400 =
  // 1600086400.
  uint64_t clock = 1600000000 + static_cast<uint64_t>(session) * 86400;
  for (int64_t i = 0; i < size && !tracks.empty(); ++i) {
    const Track& t = tracks[g.below(tracks.size())];
    // Play lengths run from 120 to 419 seconds.
    const uint64_t length = 120 + g.below(300);
    EntryList fields;
    fields.push_back(adatNumber(1, static_cast<uint64_t>(i + 1), 4));
    fields.push_back(adatText(2, "/" + t.path));
    fields.push_back(adatText(6, t.title));
    fields.push_back(adatText(7, t.artist));
    fields.push_back(adatNumber(15, 0, 4));
    fields.push_back(adatNumber(28, clock, 8));
    fields.push_back(adatNumber(29, clock + length, 8));
    fields.push_back(adatNumber(31, 1 + g.below(2), 4));
    fields.push_back(adatNumber(45, length, 8));
    fields.push_back(adatNumber(48, static_cast<uint64_t>(session), 4));
    fields.push_back(adatNumber(50, 1, 1));
    fields.push_back(adatText(51, t.key));
    fields.push_back(adatNumber(52, 1, 1));
    fields.push_back(adatNumber(53, clock + length + 5, 8));
    fields.push_back(adatText(63, "DDJ-SB3"));
    // "adat" is not a container tag to the encoder: its payload is the encoded fields as raw bytes.
    const std::string adat = encodeOrDie(fields);
    entries.push_back(Entry{"oent", EntryList{Entry{"adat", quillmix::seratowriter::ByteList(adat.begin(), adat.end())}}});
    // The clock advances by the play length plus a gap of 0–29 seconds, so start times within a
    // session only increase.
    clock += length + g.below(30);
  }
  return encodeOrDie(entries);
}

}  // namespace

// Exits with 2 on bad arguments, 1 when folders or files cannot be made, and 0 otherwise.
int main(int argc, char** argv) {
  Options o;
  if (!parseOptions(argc, argv, o)) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::create_directories(fs::path(o.dir) / "Subcrates", ec);
  fs::create_directories(fs::path(o.dir) / "History" / "Sessions", ec);
  if (ec) {
    std::fprintf(stderr, "quillmix-mklib: %s\n", ec.message().c_str());
    return 1;
  }

  // One generator is used in a fixed sequence (tracks, database, crates, sessions), which is what
  // makes a seed reproduce the same bytes.
  Generator g(o.seed);
  const std::vector<Track> tracks = makeTracks(g, o.tracks);
  bool ok = writeFile(fs::path(o.dir) / "database V2", databaseBytes(g, tracks));
  for (int64_t c = 0; c < o.crates; ++c) {
    std::string name = g.pick(kGenres) + " " + std::to_string(c);
    // Indexes 2, 5, 8 and so on get the "Sets%%" prefix.
    if (c % 3 == 2) name = "Sets%%" + name;  // nested below a parent crate
    // Because of the short-circuit, no further files are written after the first write that fails.
    ok = ok && writeFile(fs::path(o.dir) / "Subcrates" / (name + ".crate"), crateBytes(g, tracks, o.crateSize));
  }
  for (int64_t s = 0; s < o.sessions; ++s) {
    ok = ok && writeFile(fs::path(o.dir) / "History" / "Sessions" / (std::to_string(s + 1) + ".session"),
                         sessionBytes(g, tracks, s + 1, o.sessionSize));
  }
  if (!ok) {
    std::fprintf(stderr, "quillmix-mklib: cannot write into %s\n", o.dir.c_str());
    return 1;
  }
  // On success the program prints the folder and the requested counts.
  std::printf("%s: %lld tracks, %lld crates, %lld sessions\n", o.dir.c_str(), static_cast<long long>(o.tracks),
              static_cast<long long>(o.crates), static_cast<long long>(o.sessions));
  return 0;
}
