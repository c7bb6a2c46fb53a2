#include "seratoreader/listing_rules.hpp"

#include <sys/stat.h>

#include <algorithm>

namespace quillmix::seratoreader {

uint32_t FileModeBits(uint32_t stMode) {
  uint32_t mode = stMode & 0777;
  switch (stMode & S_IFMT) {
    case S_IFBLK: mode |= kModeDevice; break;
    case S_IFCHR: mode |= kModeDevice | kModeCharDevice; break;
    case S_IFDIR: mode |= kModeDir; break;
    case S_IFIFO: mode |= kModeNamedPipe; break;
    case S_IFLNK: mode |= kModeSymlink; break;
    case S_IFSOCK: mode |= kModeSocket; break;
    default: break;
  }
  if (stMode & S_ISUID) mode |= kModeSetuid;
  if (stMode & S_ISGID) mode |= kModeSetgid;
  if (stMode & S_ISVTX) mode |= kModeSticky;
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
    if (a.modTime.tv_sec != b.modTime.tv_sec) return a.modTime.tv_sec > b.modTime.tv_sec;
    return a.modTime.tv_nsec > b.modTime.tv_nsec;
  });
}

}  // namespace quillmix::seratoreader
