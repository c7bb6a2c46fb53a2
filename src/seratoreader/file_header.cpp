// The version check that opens every library file, and the choice of the version
// a file's name calls for.
#include "chunkreader/primitives.hpp"
#include "platform/path_lexical.hpp"
#include "seratoreader/decoding.hpp"

namespace quillmix::seratoreader {

std::optional<VersionHeader> versionHeaderFor(std::string_view absPath) {
  const std::string_view ext = path::ext(absPath);
  const std::string base = path::base(absPath);
  if (ext == ".crate") return kCrateHeader;
  if (base == "database V2") return kDatabaseHeader;
  if (base == "history.database" || ext == ".session") return kReviewHeader;
  return std::nullopt;
}

Status fileHeader(chunkreader::ByteSource& fileBuffer, std::string_view key, std::string_view value) {
  // The NUL-delimited runs consume the tag "vrsn" and the two high bytes of the
  // length; the key then starts at the length's low byte (a character whose code is
  // the length) followed by the version digits, all as UTF-16 code units.
  Result<std::string_view> run = chunkreader::CString(fileBuffer);
  if (!run) return std::unexpected(run.error());
  if (*run == "vrsn") {
    if (Result<std::string_view> again = chunkreader::CString(fileBuffer); !again) {
      return std::unexpected(again.error());
    }
  }
  if (!chunkreader::MatchUtf16(fileBuffer, key)) {
    return std::unexpected(Error("fileHeader: vrsn value mismatch | " + std::string(key)));
  }
  if (!chunkreader::MatchUtf16(fileBuffer, value)) {
    return std::unexpected(Error("fileHeader: vrsn type mismatch | " + std::string(value)));
  }
  return {};
}

}  // namespace quillmix::seratoreader
