// The pure rules of the folder listings: the mode-bit layout of a listed entry, the
// name filter and the newest-first order of sessions.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/files.hpp"
#include "seratoreader/seratoreader.hpp"

namespace quillmix::seratoreader {

// Type and special bits of a listed entry's mode; the low 9 bits are the permissions.
inline constexpr uint32_t kModeDir = 1u << 31;
inline constexpr uint32_t kModeSymlink = 1u << 27;
inline constexpr uint32_t kModeDevice = 1u << 26;
inline constexpr uint32_t kModeNamedPipe = 1u << 25;
inline constexpr uint32_t kModeSocket = 1u << 24;
inline constexpr uint32_t kModeSetuid = 1u << 23;
inline constexpr uint32_t kModeSetgid = 1u << 22;
inline constexpr uint32_t kModeCharDevice = 1u << 21;
inline constexpr uint32_t kModeSticky = 1u << 20;

// The listing's mode for an OS st_mode: permissions in the low 9 bits, type and
// special flags at the top.
uint32_t FileModeBits(uint32_t stMode);

// The listing entry for one examined folder entry.
DirEntry toDirEntry(platform::EntryStat&& st);

// The entries whose name ends with `suffix` (byte compare, case-sensitive), in order.
std::vector<DirEntry> keepWithSuffix(std::vector<DirEntry> entries, std::string_view suffix);

// Newest modification time first, compared to the nanosecond.
void sortNewestFirst(std::vector<DirEntry>& entries);

}  // namespace quillmix::seratoreader
