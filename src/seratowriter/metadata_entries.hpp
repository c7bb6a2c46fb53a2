// The text entries both writers make from a track's metadata, in the order the
// library files keep them: tsng, tart, talb, tgen, tbpm, tkey, ttyr, then tlbl (crates
// only) and tcom. Each is written only when it has a value.
#pragma once

#include "seratowriter/entry.hpp"
#include "seratowriter/track_payload.hpp"

namespace quillmix::seratowriter {

enum class LabelEntry { Written, Left };

void appendMetadataEntries(EntryList& children, const TrackMetadata& metadata, LabelEntry label);

// A text entry.
inline Entry textEntry(std::string_view tag, std::string value) {
  return Entry{std::string(tag), Value(std::move(value))};
}

}  // namespace quillmix::seratowriter
