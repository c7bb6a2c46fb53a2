// Creating a new crate file in a library's Subcrates folder. Nesting below parent
// crates lives only in the file name (sanitised names joined with "%%", then
// ".crate"). The file holds fixed leading entries (version, sort order, nine
// columns) and one track entry per distinct path. An existing crate is never
// replaced: the file appears whole or not at all, and of two simultaneous
// requests for one name exactly one succeeds.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"
#include "seratowriter/entry.hpp"
#include "seratowriter/track_payload.hpp"

namespace quillmix::seratowriter {

struct CrateWriteOptions {
  std::string RootPath;                         // the library folder that holds Subcrates
  std::string CrateName;
  std::vector<std::string> ParentPathSegments;  // enclosing crates, outermost first
  std::vector<TrackPayload> Tracks;             // in crate order
};

// Writes the crate and returns the new file's path.
Result<std::string> WriteCrate(const CrateWriteOptions& options);

// The eleven entries every written crate begins with; built once, read-only.
const std::vector<Entry>& defaultCrateEntries();

// White space trimmed, the characters % \ / : * ? " < > | removed, inner runs of
// white space collapsed to one space.
std::string sanitizeSegment(std::string_view value);

// The sanitised parent segments that are not empty, then the sanitised crate name.
Result<std::vector<std::string>> buildCrateSegments(const std::vector<std::string>& parent,
                                                    std::string_view crateName);

// The whole crate tree: the default entries, then one "otrk" per distinct
// crate-form path (first occurrence wins, letter case significant).
Result<std::vector<Entry>> buildCrateEntries(const std::vector<TrackPayload>& tracks);

}  // namespace quillmix::seratowriter
