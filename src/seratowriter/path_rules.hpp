// How a track's file path becomes the texts stored in library files. Crates store
// the cleaned path from the file system's root without its leading "/"; the track
// database stores it relative to the library's root folder and recognises a file it
// already lists by a lower-cased absolute key. All pure except that
// determineSeratoRoot reads $HOME. An empty result means "no usable path".
#pragma once

#include <string>
#include <string_view>

namespace quillmix::seratowriter {

// The form stored in crate files: cleaned, every leading "/" removed.
std::string toSeratoRelativePath(std::string_view filePath);

// True for paths that are kept as given because they look like another system's
// absolute form: a second byte ':' ("C:...") or a leading backslash, 2+ bytes.
bool hasWindowsDrivePrefix(std::string_view path);

// NULs removed and white space trimmed; an absolute or drive-prefixed path is
// returned as is (uncleaned), anything else is joined to the root ("/" when the
// root is not absolute).
std::string canonicalAbsolutePath(std::string_view path, std::string_view seratoRoot);

// The case-insensitive duplicate key of the database: absolute, cleaned, lower-cased.
std::string normalizePathKey(std::string_view path, std::string_view seratoRoot);

// The form stored in the database: relative to the root when the path lies below
// it, otherwise the cleaned absolute path without its leading "/".
std::string serializePathForDatabase(std::string_view path, std::string_view seratoRoot);

// The folder that database paths are measured from: "/" when the folder holding
// the library lies under the home folder (a plain text-prefix test) or is "."/empty,
// otherwise that folder.
std::string determineSeratoRoot(std::string_view databasePath);

}  // namespace quillmix::seratowriter
