/*
 * Writes a new crate: WriteCrate checks the options, makes Subcrates, joins sanitised segments
 * with "%%" into the file name, rejects any existing entry at that name, then encodes the shared
 * fixed entries plus one otrk per distinct relative track path and creates the file exclusively.
 * Duplicate tracks are dropped by their relative form, and the first occurrence is kept.
 */
#include "seratowriter/crate_writer.hpp"

#include <unordered_set>

#include "platform/path_lexical.hpp"
#include "platform/unicode.hpp"
#include "platform/writes.hpp"
#include "seratowriter/metadata_entries.hpp"
#include "seratowriter/path_rules.hpp"

namespace quillmix::seratowriter {

namespace {

constexpr std::string_view kColumns[] = {"song", "playCount", "artist", "bpm",  "key",
                                         "album", "length",   "comment", "added"};

// These characters are removed, not replaced; removing '%' keeps a segment from containing the
// "%%" separator, and removing '/' keeps a segment from adding a folder level.
bool isFilteredChar(char c) {
  switch (c) {
    case '%': case '\\': case '/': case ':': case '*':
    case '?': case '"': case '<': case '>': case '|':
      return true;
    default:
      return false;
  }
}

// payload points into the tracks vector given to buildCrateEntries and is read only before that
// call returns.
struct OrderedTrack {
  std::string relativePath;
  const TrackPayload* payload;
};

Entry text(std::string_view tag, std::string value) { return textEntry(tag, std::move(value)); }

EntryList trackChildren(const OrderedTrack& track) {
  EntryList children;
  children.reserve(10);  // ptrk and at most nine metadata texts
  children.push_back(text("ptrk", track.relativePath));
  if (track.payload->Metadata) appendMetadataEntries(children, *track.payload->Metadata, LabelEntry::Written);
  return children;
}

std::vector<Entry> makeDefaultCrateEntries() {
  std::vector<Entry> entries;
  entries.push_back(text("vrsn", "1.0/Serato ScratchLive Crate"));
  entries.push_back(Entry{"osrt", EntryList{text("tvcn", "key"), Entry{"brev", false}}});
  // Each of the nine columns gets a width text of "0"; with vrsn and osrt, this gives the eleven
  // fixed entries.
  for (std::string_view column : kColumns) {
    entries.push_back(Entry{"ovct", EntryList{text("tvcn", std::string(column)), text("tvcw", "0")}});
  }
  return entries;
}

}  // namespace

const std::vector<Entry>& defaultCrateEntries() {
  static const std::vector<Entry> entries = makeDefaultCrateEntries();
  return entries;
}

std::string sanitizeSegment(std::string_view value) {
  const std::string_view trimmed = unicode::trimSpace(value);
  // An all-space value comes back empty; buildCrateSegments skips such a parent but rejects such a
  // crate name.
  if (trimmed.empty()) return "";
  std::string filtered;
  filtered.reserve(trimmed.size());
  for (char c : trimmed) {
    if (!isFilteredChar(c)) filtered.push_back(c);
  }
  std::string joined;
  // Filtering can leave doubled spaces, so the text is re-split: "a : b" filters to "a  b", then
  // joins to "a b".
  for (std::string_view piece : unicode::splitFields(filtered)) {
    if (!joined.empty()) joined.push_back(' ');
    joined.append(piece);
  }
  return std::string(unicode::trimSpace(joined));
}

Result<std::vector<std::string>> buildCrateSegments(const std::vector<std::string>& parent,
                                                    std::string_view crateName) {
  std::vector<std::string> segments;
  for (const std::string& p : parent) {
    std::string s = sanitizeSegment(p);
    if (!s.empty()) segments.push_back(std::move(s));
  }
  std::string name = sanitizeSegment(crateName);
  if (name.empty()) return std::unexpected(Error("crate name cannot be empty after sanitization"));
  segments.push_back(std::move(name));
  return segments;
}

Result<std::vector<Entry>> buildCrateEntries(const std::vector<TrackPayload>& tracks) {
  if (tracks.empty()) return std::unexpected(Error("no tracks were provided"));
  std::vector<OrderedTrack> ordered;
  std::unordered_set<std::string> seen;
  ordered.reserve(tracks.size());
  seen.reserve(tracks.size());
  for (const TrackPayload& track : tracks) {
    if (track.FilePath.empty()) continue;
    std::string rel = toSeratoRelativePath(track.FilePath);
    // A track is skipped if it has no path, or if its relative form is empty or already seen; the
    // set compares exact bytes, so letter case counts.
    if (rel.empty() || !seen.insert(rel).second) continue;
    ordered.push_back(OrderedTrack{std::move(rel), &track});
  }
  std::vector<Entry> entries = defaultCrateEntries();
  entries.reserve(entries.size() + ordered.size());
  for (const OrderedTrack& t : ordered) entries.push_back(Entry{"otrk", trackChildren(t)});
  return entries;
}

Result<std::string> WriteCrate(const CrateWriteOptions& options) {
  if (options.RootPath.empty()) return std::unexpected(Error("serato root path is required"));
  // A name made only of filtered characters passes here and fails later in buildCrateSegments.
  if (unicode::trimSpace(options.CrateName).empty()) return std::unexpected(Error("crate name is required"));
  if (options.Tracks.empty()) return std::unexpected(Error("at least one track must be provided"));

  const std::string subcratesPath = path::join({options.RootPath, "Subcrates"});
  // Subcrates and any missing parents are created before the name checks, so a request that fails
  // later can still leave this folder behind.
  if (auto st = writes::makeDirAll(subcratesPath, 0755); !st) return std::unexpected(st.error());

  auto segments = buildCrateSegments(options.ParentPathSegments, options.CrateName);
  if (!segments) return std::unexpected(segments.error());
  std::string fileName;
  // For example, parents "Gigs" and "Club" with the name "Warm Up" give "Gigs%%Club%%Warm
  // Up.crate".
  for (size_t i = 0; i < segments->size(); ++i) {
    if (i > 0) fileName.append("%%");
    fileName.append((*segments)[i]);
  }
  fileName.append(".crate");
  const std::string targetPath = path::join({subcratesPath, fileName});
  const Error exists("crate " + fileName + " already exists");

  // A link at the name, even one pointing nowhere, counts as taken: writing
  // through it would create a file outside the library.
  if (writes::existsNoFollow(targetPath)) return std::unexpected(exists);

  auto entries = buildCrateEntries(options.Tracks);
  if (!entries) return std::unexpected(entries.error());
  auto bytes = EncodeEntries(*entries);
  if (!bytes) return std::unexpected(bytes.error());

  // Another writer can take the name after the check above; exclusive creation settles that race,
  // and NameTaken reports the same error as the early check.
  auto created = writes::createFileExclusive(targetPath, *bytes, 0644);
  if (!created) return std::unexpected(created.error());
  if (*created == writes::CreateOutcome::NameTaken) return std::unexpected(exists);
  return targetPath;
}

}  // namespace quillmix::seratowriter
