/*
 * Turns a request's raw path into a Parser's FilePath by expanding a leading "~/" through a
 * home-folder lookup cached for the process, and makes FilePath absolute against the working
 * folder.
 */
#include "seratoreader/library_path.hpp"

#include "platform/path_lexical.hpp"
#include "platform/process_env.hpp"
#include "seratoreader/seratoreader.hpp"

namespace quillmix::seratoreader {

std::string formFilePath(std::string_view path, const std::function<Result<std::string>()>& home) {
  std::string out;
  if (path.size() >= 2 && path.starts_with("~/")) {
    // home() runs only on this branch, so a path without "~/" never touches the user database and
    // never throws.
    const Result<std::string> folder = home();
    if (!folder) throw CannotGetCurrentUser();
    out = path::join({*folder, path.substr(2)});
  } else {
    out.assign(path);
  }
  // Only one slash is dropped, and the plain branch is not cleaned, so "/lib//" becomes "/lib/".
  if (!out.empty() && out.back() == '/') out.pop_back();
  return out;
}

Result<std::string> cachedHomeFolder() {
  // A function-local static: initialised once, thread-safe, first outcome sticks.
  static const Result<std::string> home = platform::lookupRealUserHome();
  return home;
}

Result<std::string> absolutePath(std::string_view p) {
  if (path::isAbs(p)) return path::clean(p);
  Result<std::string> cwd = platform::currentDir();
  if (!cwd) return std::unexpected(cwd.error());
  return path::join({*cwd, p});
}

Parser New(std::string_view path) { return Parser{formFilePath(path, cachedHomeFolder)}; }

}  // namespace quillmix::seratoreader
