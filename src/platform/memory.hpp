// Large buffers: reserving tens of megabytes for an answer at once, and asking the
// kernel to back them with transparent huge pages, makes the first touch of that
// memory far cheaper than growing a buffer step by step.
#pragma once

#include <cstddef>
#include <string>

namespace quillmix::platform {

// Reserves room for `bytes` in `buffer` (which must be empty); huge pages are requested
// for large reservations where the system supports them.
void reserveLarge(std::string& buffer, size_t bytes);

// Asks for huge pages on the whole 2 MiB pages inside [data, data + bytes), before they
// are first touched. Advice only; ignored where unsupported.
void adviseHugePages(void* data, size_t bytes);

}  // namespace quillmix::platform
