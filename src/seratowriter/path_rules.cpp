/*
 * Derives the stored and key forms of a track path using lexical path operations only, never
 * touching the file system. Database forms pass through canonicalAbsolutePath first, so NULs and
 * surrounding white space are removed and relative input is placed under the root before cleaning,
 * relativising or lower-casing.
 */
#include "seratowriter/path_rules.hpp"


#include "platform/path_lexical.hpp"
#include "platform/process_env.hpp"
#include "platform/unicode.hpp"

namespace quillmix::seratowriter {

namespace {

std::string withoutNul(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (c != '\0') out.push_back(c);
  }
  return out;
}

}  // namespace

std::string toSeratoRelativePath(std::string_view filePath) {
  if (filePath.empty()) return "";
  const std::string cleaned = path::clean(filePath);
  // After cleaning, "/Music//a.mp3" becomes "Music/a.mp3"; a path made only of slashes yields an
  // empty string.
  const size_t first = cleaned.find_first_not_of('/');
  return first == std::string::npos ? std::string() : cleaned.substr(first);
}

bool hasWindowsDrivePrefix(std::string_view path) {
  return path.size() >= 2 && (path[1] == ':' || path[0] == '\\');
}

std::string canonicalAbsolutePath(std::string_view path, std::string_view seratoRoot) {
  const std::string stripped = withoutNul(path);
  const std::string_view trimmed = unicode::trimSpace(stripped);
  if (trimmed.empty()) return "";
  if (path::isAbs(trimmed) || hasWindowsDrivePrefix(trimmed)) return std::string(trimmed);
  // A non-absolute root, including an empty one, would leave the join relative, so "/" is used
  // instead.
  const std::string_view root = path::isAbs(seratoRoot) ? seratoRoot : std::string_view("/");
  return path::join({root, trimmed});
}

std::string normalizePathKey(std::string_view path, std::string_view seratoRoot) {
  const std::string absolute = canonicalAbsolutePath(path, seratoRoot);
  if (absolute.empty()) return "";
  return unicode::toLowerSimple(path::clean(absolute));
}

std::string serializePathForDatabase(std::string_view path, std::string_view seratoRoot) {
  const std::string absolute = canonicalAbsolutePath(path, seratoRoot);
  if (absolute.empty()) return "";
  const std::string cleaned = path::clean(absolute);
  const std::string base = seratoRoot.empty() ? std::string("/") : path::clean(seratoRoot);
  std::string result;
  // With root "/Users/ab", the path "/Users/ab/Music/a.mp3" gives "Music/a.mp3". An empty or
  // failed result, or one starting with "..", falls back to the absolute form, so
  // "/Volumes/D/a.mp3" gives "Volumes/D/a.mp3".
  if (auto rel = path::relative(base, cleaned); rel && !rel->empty() && !rel->starts_with("..")) {
    result = std::move(*rel);
  } else {
    result = cleaned.starts_with('/') ? cleaned.substr(1) : cleaned;
  }
  return withoutNul(result);
}

std::string determineSeratoRoot(std::string_view databasePath) {
  // Takes two parent steps up from the database file.
  const std::string candidate = path::clean(path::parent(path::parent(databasePath)));
  if (const std::string home = platform::homeFromEnvironment(); !home.empty()) {
    if (candidate.starts_with(path::clean(home))) return "/";
  }
  if (candidate.empty() || candidate == ".") return "/";
  return candidate;
}

}  // namespace quillmix::seratowriter
