// The Parser's folder listings: crate files and history session files.
#include "platform/files.hpp"
#include "platform/path_lexical.hpp"
#include "seratoreader/diagnostics.hpp"
#include "seratoreader/listing_rules.hpp"
#include "seratoreader/seratoreader.hpp"

namespace quillmix::seratoreader {

namespace {

// The entries of `dir` ending in `suffix`; empty, with one diagnostic line, when the
// folder cannot be listed or holds none.
std::vector<DirEntry> listWithSuffix(const std::string& dir, std::string_view suffix, std::string_view noneFound) {
  Result<std::vector<platform::EntryStat>> listed = platform::listFolder(dir);
  if (!listed) {
    printLine("Failed to read directory: " + listed.error().text());
    return {};
  }
  std::vector<DirEntry> entries;
  entries.reserve(listed->size());
  for (platform::EntryStat& st : *listed) entries.push_back(toDirEntry(std::move(st)));
  entries = keepWithSuffix(std::move(entries), suffix);
  if (entries.empty()) printLine(std::string(noneFound) + dir);
  return entries;
}

}  // namespace

std::vector<DirEntry> Parser::GetCrates() const {
  return listWithSuffix(path::join({FilePath, "/Subcrates"}), ".crate", "No crate files found in: ");
}

std::vector<DirEntry> Parser::GetHistorySessions() const {
  std::vector<DirEntry> sessions =
      listWithSuffix(path::join({FilePath, "/History/Sessions"}), ".session", "No session files found in: ");
  sortNewestFirst(sessions);
  return sessions;
}

std::vector<FileInfoRecord> Parser::GetFileInfoInJson(const std::vector<DirEntry>& files) const { return files; }

}  // namespace quillmix::seratoreader
