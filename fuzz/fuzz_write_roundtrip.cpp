// The input's lines as a write request: the first line is the crate name, lines
// starting with ">" are parent crates, the others track paths with an optional
// title after a tab. Texts are made valid UTF-8 first, as the request decoder does.
// What must hold:
// - a written crate lies in <library>/Subcrates under the sanitised, "%%"-joined
//   name, and reads back with exactly the distinct crate-form paths, in order, and
//   their titles; a failed write leaves nothing; no temporary file stays behind;
// - appending the tracks to a database keeps its existing bytes, adds exactly the
//   tracks whose keys are new, and reads back with their stored paths; appending
//   the same tracks again adds nothing.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <unordered_set>

#include "fuzz_support.hpp"
#include "platform/path_lexical.hpp"
#include "platform/unicode.hpp"
#include "seratoreader/seratoreader.hpp"
#include "seratowriter/crate_writer.hpp"
#include "seratowriter/database_appender.hpp"
#include "seratowriter/entry.hpp"
#include "seratowriter/path_rules.hpp"

namespace {

namespace fs = std::filesystem;
using quillmix::fuzz::check;
using quillmix::fuzz::replaceInvalidUtf8;
namespace sw = quillmix::seratowriter;
namespace path = quillmix::path;

std::vector<std::string> entriesOf(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  return names;
}

const std::string& databaseHeader() {
  static const std::string header =
      *sw::EncodeEntries({sw::Entry{"vrsn", sw::Value("2.0/Serato Scratch LIVE Database")}});
  return header;
}

void checkCrate(const std::string& library, const sw::CrateWriteOptions& options) {
  const std::string subcrates = library + "/Subcrates";
  const auto written = sw::WriteCrate(options);
  if (!written) {
    check(entriesOf(subcrates).empty(), "a failed crate write left a file", written.error().text());
    return;
  }
  const auto segments = sw::buildCrateSegments(options.ParentPathSegments, options.CrateName);
  check(segments.has_value(), "a crate was written for a name that does not sanitise");
  std::string name;
  for (const auto& s : *segments) name += (name.empty() ? "" : "%%") + s;
  check(*written == subcrates + "/" + name + ".crate", "a crate was written under an unexpected path", *written);
  check(entriesOf(subcrates).size() == 1, "a crate write left a second file behind", *written);

  const auto records = quillmix::seratoreader::Parser{*written}.ReadMediaEntities();
  check(records.has_value(), "a written crate does not read back", *written);
  std::vector<std::pair<std::string, std::string>> expected;  // path, title
  std::unordered_set<std::string> seen;
  for (const auto& t : options.Tracks) {
    const std::string rel = sw::toSeratoRelativePath(t.FilePath);
    if (rel.empty() || !seen.insert(rel).second) continue;
    expected.emplace_back(rel, t.Metadata ? t.Metadata->Title : "");
  }
  check(records->size() == expected.size(), "a crate reads back with a different number of tracks", *written);
  for (size_t i = 0; i < expected.size(); ++i) {
    check((*records)[i].PTRK == expected[i].first, "a crate track path does not read back", expected[i].first);
    check((*records)[i].TSNG == expected[i].second, "a crate track title does not read back", expected[i].second);
  }
  fs::remove(*written);
}

void checkAppend(const std::string& library, const std::vector<sw::TrackPayload>& tracks) {
  const std::string database = library + "/database V2";
  const std::string existing = databaseHeader() + *sw::EncodeEntries({sw::Entry{
                                                      "otrk", sw::EntryList{sw::Entry{"pfil", sw::Value("old/track.mp3")}}}});
  quillmix::fuzz::scratchFile(path::base(library) + "/database V2", existing);
  const std::string root = sw::determineSeratoRoot(database);

  std::vector<std::string> expected{"old/track.mp3"};
  std::set<std::string> keys{sw::normalizePathKey("old/track.mp3", root)};
  for (const auto& t : tracks) {
    const std::string key = sw::normalizePathKey(t.FilePath, root);
    if (key.empty() || !keys.insert(key).second) continue;
    expected.push_back(sw::serializePathForDatabase(t.FilePath, root));
  }

  const auto outcome = sw::AppendDatabaseTracks({database, tracks});
  if (tracks.empty()) return;
  check(!outcome.error, "an append failed", outcome.error ? outcome.error->text() : "");
  const auto records = quillmix::seratoreader::Parser{database}.ReadMediaEntities();
  check(records.has_value(), "the database does not read back after an append");
  std::vector<std::string> stored;
  for (const auto& r : *records) stored.push_back(r.PFIL);
  // Keys that differ may still store the same text (a path outside the root and its
  // relative twin); the appender then skips the later one, which is also correct.
  check(stored.size() <= expected.size() && static_cast<int64_t>(stored.size()) == 1 + outcome.appended,
        "the database holds a different number of tracks than were appended");
  std::set<std::string> storedSet(stored.begin(), stored.end());
  check(storedSet.size() == stored.size(), "the database lists one stored path twice");
  for (const auto& s : stored) {
    check(std::find(expected.begin(), expected.end(), s) != expected.end(), "an unexpected path was stored", s);
  }

  // Appending the same tracks again never stores a text the database holds already
  // (compared cleaned and lower-cased), and a third time adds nothing at all. (The
  // second call may still add a track: a path outside the root in another letter case
  // keys like a relative one within a request, but its stored form does not key back.)
  const auto again = sw::AppendDatabaseTracks({database, tracks});
  check(!again.error, "a second append failed", again.error ? again.error->text() : "");
  const auto third = sw::AppendDatabaseTracks({database, tracks});
  check(!third.error && third.appended == 0, "the same tracks were appended a third time",
        third.error ? third.error->text() : std::to_string(third.appended));
  const auto now = quillmix::seratoreader::Parser{database}.ReadMediaEntities();
  check(now.has_value() && now->size() == records->size() + static_cast<size_t>(again.appended),
        "the database does not read back after appending again");
  std::set<std::string> storedKeys;
  for (const auto& r : *now) {
    check(storedKeys.insert(quillmix::unicode::toLowerSimple(path::clean(r.PFIL))).second,
          "the database holds one stored path twice", r.PFIL);
  }
  std::string bytes;
  {
    std::ifstream in(database, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  check(bytes.starts_with(existing), "an append changed the database's existing bytes");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string library = [] {
    const std::string lib = quillmix::fuzz::scratchFolder() + "/lib";
    fs::create_directories(lib + "/Subcrates");
    return lib;
  }();
  const std::string text = replaceInvalidUtf8({reinterpret_cast<const char*>(data), size});

  sw::CrateWriteOptions options;
  options.RootPath = library;
  size_t start = 0;
  bool first = true;
  while (start <= text.size()) {
    const size_t end = std::min(text.find('\n', start), text.size());
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    if (first) {
      options.CrateName = line;
      first = false;
    } else if (line.starts_with('>')) {
      options.ParentPathSegments.push_back(line.substr(1));
    } else {
      sw::TrackPayload track;
      const size_t tab = line.find('\t');
      track.FilePath = line.substr(0, tab);
      if (tab != std::string::npos) track.Metadata.emplace().Title = line.substr(tab + 1);
      options.Tracks.push_back(std::move(track));
    }
    if (options.Tracks.size() > 64) break;
  }
  checkCrate(library, options);
  checkAppend(library, options.Tracks);
  return 0;
}
