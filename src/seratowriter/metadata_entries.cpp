/*
 * Turns a track's metadata into text child entries, skipping empty strings and absent numbers, so
 * a track with only a title yields a single tsng entry.
 */
#include "seratowriter/metadata_entries.hpp"

#include "seratowriter/format_number.hpp"

namespace quillmix::seratowriter {
namespace {

std::string joinGenre(const std::vector<std::string>& items) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    // Genres are joined with ", ", so [House, Techno] gives "House, Techno".
    if (i > 0) out.append(", ");
    out.append(items[i]);
  }
  return out;
}

}  // namespace

void appendMetadataEntries(EntryList& children, const TrackMetadata& m, LabelEntry label) {
  if (!m.Title.empty()) children.push_back(textEntry("tsng", m.Title));
  if (!m.Artist.empty()) children.push_back(textEntry("tart", m.Artist));
  if (!m.Album.empty()) children.push_back(textEntry("talb", m.Album));
  if (!m.Genre.empty()) children.push_back(textEntry("tgen", joinGenre(m.Genre)));
  if (m.BPM) children.push_back(textEntry("tbpm", formatNumber(*m.BPM)));
  if (!m.Key.empty()) children.push_back(textEntry("tkey", m.Key));
  // The year is stored as its decimal text, since its tag is a text tag rather than a numeric one.
  if (m.Year) children.push_back(textEntry("ttyr", std::to_string(*m.Year)));
  if (label == LabelEntry::Written && !m.Label.empty()) children.push_back(textEntry("tlbl", m.Label));
  if (!m.Comment.empty()) children.push_back(textEntry("tcom", m.Comment));
}

}  // namespace quillmix::seratowriter
