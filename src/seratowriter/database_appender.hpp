// Appending tracks to a library's track database ("database V2"). The file only
// grows at its end: its header and existing entries stay byte for byte. A track
// whose file the database already lists (compared case-insensitively) is left
// alone. Appenders of one database take turns through an advisory lock held from
// before the existing entries are read until the last append, and a failed append
// never leaves a cut-off entry behind.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"
#include "seratowriter/entry.hpp"
#include "seratowriter/track_payload.hpp"

namespace quillmix::seratowriter {

struct DatabaseWriteOptions {
  std::string DatabasePath;          // the "database V2" file
  std::vector<TrackPayload> Tracks;  // in the order they are to be appended
};

struct AppendOutcome {
  int64_t appended = 0;         // entries appended by this call, also on failure
  std::optional<Error> error;
};

AppendOutcome AppendDatabaseTracks(const DatabaseWriteOptions& options);

// The "otrk" entry for one track, stamped with the current time.
Entry buildDatabaseEntry(const TrackPayload& track, std::string_view seratoRoot);

// The same with a given time (seconds since 1970; its low 32 bits are stored).
Entry buildDatabaseEntry(const TrackPayload& track, std::string_view seratoRoot, int64_t nowSeconds);

// The two texts by which a stored PFIL is recognised: its normalizePathKey against the
// root, and its own text cleaned and lower-cased.
struct StoredPathKeys {
  std::string key;
  std::string storedKey;
};
StoredPathKeys storedPathKeys(std::string_view pfil, std::string_view seratoRoot);

// The same for many paths against one root, with the root's part worked out once.
class StoredPathKeyer {
 public:
  explicit StoredPathKeyer(std::string_view seratoRoot);
  StoredPathKeys keys(std::string_view pfil) const;

  // For a path that every path rule leaves as it is, the key is this prefix followed by
  // the path lower-cased, and the stored key is the path lower-cased.
  static bool isPlain(std::string_view pfil);
  const std::string& loweredPrefix() const { return loweredPrefix_; }

 private:
  std::string root_;
  std::string loweredPrefix_;
};

// The "ttyp" value: the file's extension lower-cased, with aif/aiff -> "aiff",
// mov/mp4/m4a/m4v -> "quicktime", wav -> "wave"; empty when there is none.
std::string getSeratoFileType(std::string_view filePath);

}  // namespace quillmix::seratowriter
