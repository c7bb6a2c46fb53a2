// How a request's raw path becomes the Parser's FilePath, and how FilePath becomes
// the absolute path that the readers open. Pure except for the lookups passed in or
// named (home folder, working folder).
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "platform/error.hpp"

namespace quillmix::seratoreader {

// The FilePath for `path`: a leading "~/" replaced by home() joined with the rest
// (cleaned), then one trailing "/" removed. home() is called only when "~/" leads;
// its failure throws CannotGetCurrentUser.
std::string formFilePath(std::string_view path, const std::function<Result<std::string>()>& home);

// The process's home folder from the user database, looked up on first call only;
// that first outcome, folder or failure, holds for the life of the process.
Result<std::string> cachedHomeFolder();

// `p` made absolute against the working folder and cleaned; an absolute `p` is only
// cleaned and the working folder is not asked.
Result<std::string> absolutePath(std::string_view p);

}  // namespace quillmix::seratoreader
