// The chunk-walking steps of the readers, apart from opening files, so they can be
// run (and tested) on any byte source: the version check, the track-record decoder
// and the history session scan.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "chunkreader/byte_source.hpp"
#include "platform/error.hpp"
#include "seratoreader/entities.hpp"

namespace quillmix::seratoreader {

// A version chunk that passes the check, as the two texts fileHeader compares: the
// key (a character whose code is the chunk's length, then the format version) and
// the product text with its leading "/".
struct VersionHeader {
  std::string_view key;
  std::string_view value;
};

inline constexpr VersionHeader kCrateHeader{"81.0", "/Serato ScratchLive Crate"};
inline constexpr VersionHeader kDatabaseHeader{"@2.0", "/Serato Scratch LIVE Database"};
inline constexpr VersionHeader kReviewHeader{"<1.0", "/Serato Scratch LIVE Review"};

// The version header a file's absolute path calls for, or nothing when its name is
// not a supported kind.
std::optional<VersionHeader> versionHeaderFor(std::string_view absPath);

// Checks the version chunk at the start of `fileBuffer` and leaves the source after
// it. Errors: ErrReadFailure, "fileHeader: vrsn value mismatch | <key>",
// "fileHeader: vrsn type mismatch | <value>".
Status fileHeader(chunkreader::ByteSource& fileBuffer, std::string_view key, std::string_view value);

// Fills `newEntity` from the child chunks in `dataBuffer`, by upper-cased tag.
void Otrk(chunkreader::ByteSource& dataBuffer, MediaEntity& newEntity);

// One record per top-level otrk/oent chunk from the source's position to the end.
// `fileSize`, when known, lets the record list be laid out once for a typical database
// instead of being regrown and copied many times on a large file.
std::vector<MediaEntity> readMediaEntityChunks(chunkreader::ByteSource& fileBuffer, int64_t fileSize = 0);

// Fills `newEntity` from the numbered chunks of one adat payload.
void Adat(std::string_view dataValue, HistoryEntity& newEntity);

// Moves the source forward to the next "otrk" or "oent" tag, or to its end.
void fileCrateColumns(chunkreader::ByteSource& fileBuffer);

// Scans the rest of the source for runs of entry chunks and returns one record per
// adat found in their oent chunks.
std::vector<HistoryEntity> scanHistorySession(chunkreader::ByteSource& fileBuffer);

}  // namespace quillmix::seratoreader
