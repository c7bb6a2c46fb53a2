#include "seratowriter/database_appender.hpp"

#include <cerrno>
#include <ctime>
#include <unordered_set>

#include "platform/path_lexical.hpp"
#include "platform/unicode.hpp"
#include "platform/writes.hpp"
#include "seratoreader/seratoreader.hpp"
#include "seratowriter/format_number.hpp"
#include "seratowriter/path_rules.hpp"

namespace quillmix::seratowriter {

namespace {

constexpr std::string_view kFalseFlags[] = {"bhrt", "bmis", "bply", "blop", "bitu", "bovc", "bcrt",
                                            "biro", "bwlb", "bwll", "buns", "bbgl", "bkrk"};
constexpr std::string_view kZeroNumbers[] = {"ulbl", "utme", "ufsb", "utpc"};

Entry text(std::string_view tag, std::string value) { return Entry{std::string(tag), Value(std::move(value))}; }

std::string joinGenre(const std::vector<std::string>& items) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out.append(", ");
    out.append(items[i]);
  }
  return out;
}

Entry entryWithStoredPath(const TrackPayload& track, std::string storedPath, int64_t nowSeconds) {
  EntryList children;
  children.reserve(28);
  children.push_back(text("ttyp", getSeratoFileType(track.FilePath)));
  children.push_back(text("pfil", std::move(storedPath)));
  if (track.Metadata) {
    const TrackMetadata& m = *track.Metadata;
    if (!m.Title.empty()) children.push_back(text("tsng", m.Title));
    if (!m.Artist.empty()) children.push_back(text("tart", m.Artist));
    if (!m.Album.empty()) children.push_back(text("talb", m.Album));
    if (!m.Genre.empty()) children.push_back(text("tgen", joinGenre(m.Genre)));
    if (m.BPM) children.push_back(text("tbpm", formatNumber(*m.BPM)));
    if (!m.Key.empty()) children.push_back(text("tkey", m.Key));
    if (m.Year) children.push_back(text("ttyr", std::to_string(*m.Year)));
    if (!m.Comment.empty()) children.push_back(text("tcom", m.Comment));
  }
  children.push_back(Entry{"uadd", static_cast<uint32_t>(nowSeconds)});
  for (std::string_view tag : kZeroNumbers) children.push_back(Entry{std::string(tag), uint32_t{0}});
  for (std::string_view tag : kFalseFlags) children.push_back(Entry{std::string(tag), false});
  return Entry{"otrk", std::move(children)};
}

// The stored path text as the duplicate test compares it: cleaned, lower-cased.
std::string storedPathKey(std::string_view stored) { return unicode::toLowerSimple(path::clean(stored)); }

AppendOutcome failure(int64_t appended, Error error) { return AppendOutcome{appended, std::move(error)}; }

bool locksUnsupported(int errnum) {
  return errnum == ENOLCK || errnum == EOPNOTSUPP || errnum == ENOSYS || errnum == EINVAL;
}

}  // namespace

std::string getSeratoFileType(std::string_view filePath) {
  std::string_view ext = path::ext(filePath);
  if (!ext.empty()) ext.remove_prefix(1);
  std::string lower = unicode::toLowerSimple(ext);
  if (lower == "aif" || lower == "aiff") return "aiff";
  if (lower == "mov" || lower == "mp4" || lower == "m4a" || lower == "m4v") return "quicktime";
  if (lower == "wav") return "wave";
  return lower;
}

Entry buildDatabaseEntry(const TrackPayload& track, std::string_view seratoRoot, int64_t nowSeconds) {
  return entryWithStoredPath(track, serializePathForDatabase(track.FilePath, seratoRoot), nowSeconds);
}

Entry buildDatabaseEntry(const TrackPayload& track, std::string_view seratoRoot) {
  return buildDatabaseEntry(track, seratoRoot, static_cast<int64_t>(std::time(nullptr)));
}

AppendOutcome AppendDatabaseTracks(const DatabaseWriteOptions& options) {
  const std::string& dbPath = options.DatabasePath;
  if (dbPath.empty()) return failure(0, Error("database path is required"));
  if (options.Tracks.empty()) return failure(0, Error("no tracks supplied"));
  if (!writes::statPath(dbPath)) return failure(0, Error("database not found at " + dbPath));

  // Hold the lock across read and append, so a second appender (another request or
  // another process) sees this call's entries before deciding what is new.
  auto lock = writes::openForLock(dbPath);
  if (!lock) return failure(0, Error::wrap("failed to read existing database: ", lock.error()));
  if (auto locked = writes::lockExclusive(*lock, dbPath); !locked && !locksUnsupported(locked.error().errnum())) {
    return failure(0, locked.error());
  }

  // Read exactly the file that is locked and appended to: no "~/" expansion here, which
  // could otherwise read the home folder's database and append to a folder named "~".
  auto records = seratoreader::Parser{dbPath}.ReadMediaEntities();
  if (!records) return failure(0, Error::wrap("failed to read existing database: ", records.error()));

  const std::string root = determineSeratoRoot(dbPath);
  std::unordered_set<std::string> knownKeys;
  // A track stored outside the root keeps its absolute form, which no longer keys
  // to the same text relative to the root; comparing the stored texts as well
  // stops such a track from being appended again on every request.
  std::unordered_set<std::string> knownStored;
  knownKeys.reserve(records->size());
  knownStored.reserve(records->size());
  for (const auto& record : *records) {
    if (record.PFIL.empty()) continue;
    if (std::string key = normalizePathKey(record.PFIL, root); !key.empty()) knownKeys.insert(std::move(key));
    knownStored.insert(storedPathKey(record.PFIL));
  }
  records->clear();
  records->shrink_to_fit();

  auto file = writes::openAppend(dbPath);
  if (!file) return failure(0, file.error());

  int64_t appended = 0;
  for (const TrackPayload& track : options.Tracks) {
    std::string key = normalizePathKey(track.FilePath, root);
    if (key.empty() || knownKeys.contains(key)) continue;
    std::string stored = serializePathForDatabase(track.FilePath, root);
    std::string storedKey = storedPathKey(stored);
    if (knownStored.contains(storedKey)) continue;

    // One entry encodes to the same bytes alone as in a list of one.
    auto bytes = encodeEntry(entryWithStoredPath(track, std::move(stored), static_cast<int64_t>(std::time(nullptr))));
    if (!bytes) return failure(appended, bytes.error());

    auto sizeBefore = writes::fileSize(*file, dbPath);
    if (!sizeBefore) return failure(appended, sizeBefore.error());
    if (auto written = writes::writeAll(*file, *bytes, dbPath); !written) {
      // Cut a partly written entry off again: a chunk that runs past the end of
      // the file would hide every entry appended after it.
      (void)writes::truncateTo(*file, *sizeBefore, dbPath);
      return failure(appended, written.error());
    }
    ++appended;
    knownKeys.insert(std::move(key));
    knownStored.insert(std::move(storedKey));
  }

  if (appended > 0) {
    if (auto synced = writes::syncFile(*file, dbPath); !synced) return failure(appended, synced.error());
  }
  return AppendOutcome{appended, std::nullopt};
}

}  // namespace quillmix::seratowriter
