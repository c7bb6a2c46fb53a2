/*
 * Converts an OS st_mode into the listing's own bit layout and supplies the name filter and
 * newest-first order that the crate and session listings apply; toDirEntry ties these together by
 * deriving isDir from the converted mode rather than from the raw stat.
 */
#include "seratoreader/listing_rules.hpp"

#include <algorithm>

namespace quillmix::seratoreader {

uint32_t FileModeBits(uint32_t stMode) {
  using platform::EntryKind;
  const platform::ModeFacts facts = platform::modeFacts(stMode);
  uint32_t mode = facts.permissions;
  switch (facts.kind) {
    case EntryKind::BlockDevice: mode |= kModeDevice; break;
    // A character device carries both device bits, so a test on kModeDevice alone matches block
    // and character devices alike.
    case EntryKind::CharDevice: mode |= kModeDevice | kModeCharDevice; break;
    case EntryKind::Dir: mode |= kModeDir; break;
    case EntryKind::NamedPipe: mode |= kModeNamedPipe; break;
    case EntryKind::Symlink: mode |= kModeSymlink; break;
    case EntryKind::Socket: mode |= kModeSocket; break;
    default: break;
  }
  if (facts.setuid) mode |= kModeSetuid;
  if (facts.setgid) mode |= kModeSetgid;
  if (facts.sticky) mode |= kModeSticky;
  return mode;
}

DirEntry toDirEntry(platform::EntryStat&& st) {
  DirEntry e;
  e.name = std::move(st.name);
  e.size = st.size;
  e.mode = FileModeBits(st.mode);
  e.modTime = st.modTime;
  e.isDir = (e.mode & kModeDir) != 0;
  return e;
}

std::vector<DirEntry> keepWithSuffix(std::vector<DirEntry> entries, std::string_view suffix) {
  std::erase_if(entries, [&](const DirEntry& e) { return !std::string_view(e.name).ends_with(suffix); });
  return entries;
}

void sortNewestFirst(std::vector<DirEntry>& entries) {
  std::sort(entries.begin(), entries.end(), [](const DirEntry& a, const DirEntry& b) {
    // Seconds decide first and nanoseconds only break ties, so 5.2 s sorts before 5.1 s; equal
    // times have no fixed order because std::sort is not stable.
    if (a.modTime.tv_sec != b.modTime.tv_sec) return a.modTime.tv_sec > b.modTime.tv_sec;
    return a.modTime.tv_nsec > b.modTime.tv_nsec;
  });
}

}  // namespace quillmix::seratoreader
