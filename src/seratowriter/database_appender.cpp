#include "seratowriter/database_appender.hpp"

#include <ctime>
#include <unordered_set>

#include "platform/path_lexical.hpp"
#include "platform/unicode.hpp"
#include "platform/writes.hpp"
#include "seratoreader/seratoreader.hpp"
#include "seratowriter/metadata_entries.hpp"
#include "seratowriter/path_rules.hpp"

namespace quillmix::seratowriter {

namespace {

constexpr std::string_view kFalseFlags[] = {"bhrt", "bmis", "bply", "blop", "bitu", "bovc", "bcrt",
                                            "biro", "bwlb", "bwll", "buns", "bbgl", "bkrk"};
constexpr std::string_view kZeroNumbers[] = {"ulbl", "utme", "ufsb", "utpc"};

Entry text(std::string_view tag, std::string value) { return textEntry(tag, std::move(value)); }

Entry entryWithStoredPath(const TrackPayload& track, std::string storedPath, int64_t nowSeconds) {
  EntryList children;
  children.reserve(28);
  children.push_back(text("ttyp", getSeratoFileType(track.FilePath)));
  children.push_back(text("pfil", std::move(storedPath)));
  // The database keeps no label.
  if (track.Metadata) appendMetadataEntries(children, *track.Metadata, LabelEntry::Left);
  children.push_back(Entry{"uadd", static_cast<uint32_t>(nowSeconds)});
  for (std::string_view tag : kZeroNumbers) children.push_back(Entry{std::string(tag), uint32_t{0}});
  for (std::string_view tag : kFalseFlags) children.push_back(Entry{std::string(tag), false});
  return Entry{"otrk", std::move(children)};
}

// The stored path text as the duplicate test compares it: cleaned, lower-cased.
std::string storedPathKey(std::string_view stored) { return unicode::toLowerSimple(path::clean(stored)); }

// A stored path that every path rule leaves as it is: relative, no empty, "." or ".."
// elements, no trailing "/", no NUL, no white space or non-ASCII byte at either end,
// no drive prefix. Real databases hold almost only such paths.
bool isPlainStoredPath(std::string_view p) {
  if (p.empty() || hasWindowsDrivePrefix(p)) return false;
  const auto edgeOk = [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u > 0x20 && u < 0x80;
  };
  if (!edgeOk(p.front()) || !edgeOk(p.back()) || p.front() == '/' || p.back() == '/') return false;
  if (p.find('\0') != std::string_view::npos) return false;
  size_t start = 0;
  for (;;) {
    const size_t slash = p.find('/', start);
    const std::string_view element = p.substr(start, slash == std::string_view::npos ? p.npos : slash - start);
    if (element.empty() || element == "." || element == "..") return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

}  // namespace

StoredPathKeyer::StoredPathKeyer(std::string_view seratoRoot) : root_(seratoRoot) {
  // Joining a plain path to the root and cleaning only puts the cleaned root before it.
  std::string prefix = path::clean(path::isAbs(seratoRoot) ? seratoRoot : "/");
  if (prefix != "/") prefix.push_back('/');
  loweredPrefix_ = unicode::toLowerSimple(prefix);
}

bool StoredPathKeyer::isPlain(std::string_view pfil) { return isPlainStoredPath(pfil); }

StoredPathKeys StoredPathKeyer::keys(std::string_view pfil) const {
  if (isPlainStoredPath(pfil)) {
    std::string storedKey = unicode::toLowerSimple(pfil);
    std::string key;
    key.reserve(loweredPrefix_.size() + storedKey.size());
    key.append(loweredPrefix_).append(storedKey);
    return {std::move(key), std::move(storedKey)};
  }
  return {normalizePathKey(pfil, root_), storedPathKey(pfil)};
}

StoredPathKeys storedPathKeys(std::string_view pfil, std::string_view seratoRoot) {
  return StoredPathKeyer(seratoRoot).keys(pfil);
}

namespace {

AppendOutcome failure(int64_t appended, Error error) { return AppendOutcome{appended, std::move(error)}; }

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
  if (auto locked = writes::lockExclusive(*lock, dbPath); !locked && !writes::isLockingUnsupported(locked.error())) {
    return failure(0, locked.error());
  }

  const std::string root = determineSeratoRoot(dbPath);

  // The keys of the requested tracks first, so the pass over a large database only
  // looks each stored path up in these few sets.
  struct Wanted {
    std::string key;        // normalizePathKey of the request's path
    std::string stored;     // the form the entry would store
    std::string storedKey;  // that form, cleaned and lower-cased
  };
  std::vector<std::optional<Wanted>> wanted;
  wanted.reserve(options.Tracks.size());
  std::unordered_set<std::string_view> wantedKeys;
  std::unordered_set<std::string_view> wantedStored;
  for (const TrackPayload& track : options.Tracks) {
    std::string key = normalizePathKey(track.FilePath, root);
    if (key.empty()) {
      wanted.emplace_back();
      continue;
    }
    std::string stored = serializePathForDatabase(track.FilePath, root);
    std::string storedKey = storedPathKey(stored);
    wanted.emplace_back(Wanted{std::move(key), std::move(stored), std::move(storedKey)});
  }
  for (const auto& w : wanted) {
    if (!w) continue;
    wantedKeys.insert(w->key);
    wantedStored.insert(w->storedKey);
  }

  // Which of them the database lists already, by key or, for a track stored outside
  // the root in its absolute form (which no longer keys to the same text relative to
  // the root), by the stored text itself.
  std::unordered_set<std::string> knownKeys;
  std::unordered_set<std::string> knownStored;
  const StoredPathKeyer keyer(root);
  // A plain stored path's key is the root's prefix and the lowered path, so the wanted
  // keys under that prefix are matched by their rest without building each key.
  std::unordered_set<std::string_view> wantedKeyRests;
  for (const std::string_view key : wantedKeys) {
    if (key.starts_with(keyer.loweredPrefix())) wantedKeyRests.insert(key.substr(keyer.loweredPrefix().size()));
  }
  std::string lowered;
  // Read exactly the file that is locked and appended to: no "~/" expansion here, which
  // could otherwise read the home folder's database and append to a folder named "~".
  // An empty PFIL is looked at too: a path that names the file system's root outside
  // the library root is stored as empty text, and must be recognised next time.
  const Status read = seratoreader::Parser{dbPath}.VisitTrackFilePaths([&](std::string_view pfil) {
    if (StoredPathKeyer::isPlain(pfil)) {
      unicode::toLowerSimpleInto(lowered, pfil);
      if (wantedKeyRests.contains(lowered)) knownKeys.insert(keyer.loweredPrefix() + lowered);
      if (wantedStored.contains(lowered)) knownStored.insert(lowered);
      return;
    }
    StoredPathKeys keys = keyer.keys(pfil);
    if (!keys.key.empty() && wantedKeys.contains(keys.key)) knownKeys.insert(std::move(keys.key));
    if (wantedStored.contains(keys.storedKey)) knownStored.insert(std::move(keys.storedKey));
  });
  if (!read) return failure(0, Error::wrap("failed to read existing database: ", read.error()));

  auto file = writes::openAppend(dbPath);
  if (!file) return failure(0, file.error());

  int64_t appended = 0;
  for (size_t i = 0; i < options.Tracks.size(); ++i) {
    if (!wanted[i] || knownKeys.contains(wanted[i]->key) || knownStored.contains(wanted[i]->storedKey)) continue;
    Wanted& w = *wanted[i];
    const TrackPayload& track = options.Tracks[i];

    // One entry encodes to the same bytes alone as in a list of one.
    auto bytes = encodeEntry(entryWithStoredPath(track, w.stored, static_cast<int64_t>(std::time(nullptr))));
    if (!bytes) return failure(appended, bytes.error());

    size_t written = 0;
    if (auto ok = writes::writeAll(*file, *bytes, dbPath, written); !ok) {
      // Cut a partly written entry off again: a chunk that runs past the end of the
      // file would hide every entry appended after it. Appending puts those bytes last.
      if (written > 0) {
        if (auto size = writes::fileSize(*file, dbPath)) {
          (void)writes::truncateTo(*file, *size - static_cast<int64_t>(written), dbPath);
        }
      }
      return failure(appended, ok.error());
    }
    ++appended;
    // A file named twice in one request is appended once.
    knownKeys.insert(std::move(w.key));
    knownStored.insert(std::move(w.storedKey));
  }

  if (appended > 0) {
    if (auto synced = writes::syncFile(*file, dbPath); !synced) return failure(appended, synced.error());
  }
  return AppendOutcome{appended, std::nullopt};
}

}  // namespace quillmix::seratowriter
