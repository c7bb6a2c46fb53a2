// The library reader: the Parser handle that a request makes for the library path it
// names, the folder listings of crates and history sessions, and the readers that
// decode the track database, crate files and history files into records.
// Operations return errors as values; the only exception is New's failed home-folder
// lookup. A few diagnostics go to the standard output, one whole line each.
#pragma once

#include <time.h>

#include <cstdint>
#include <stdexcept>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "chunkreader/byte_source.hpp"
#include "platform/error.hpp"
#include "platform/files.hpp"
#include "seratoreader/entities.hpp"

namespace quillmix::seratoreader {

// The records of one database, crate or history file, read one at a time after the
// file's version chunk has passed: an answer can be rendered as the file is read,
// without holding every record. Made by Parser::OpenMediaEntities.
class MediaEntityReader {
 public:
  explicit MediaEntityReader(platform::File file);
  MediaEntityReader(const MediaEntityReader&) = delete;
  MediaEntityReader& operator=(const MediaEntityReader&) = delete;

  // The byte source standing at the file's first byte.
  chunkreader::ByteSource& source() { return source_; }
  // The file's size as the file system reports it (0 when unknown).
  int64_t fileSize() const { return file_.sizeHint(); }

  // Fills `into` with the next top-level otrk/oent record, every member first reset
  // to its initial value (text capacity is kept); false at the end of the chunks.
  bool next(MediaEntity& into);
  // Only the PFIL value of the next record (empty when it has none).
  bool nextFilePath(std::string& into);

 private:
  platform::File file_;
  chunkreader::ByteSource source_;
};

// One folder entry, examined without following a symbolic link.
struct DirEntry {
  std::string name;
  int64_t size = 0;          // for a symbolic link, the length of its text
  uint32_t mode = 0;         // permission bits plus type bits, see FileModeBits
  struct timespec modTime {};  // to the nanosecond; render in local time
  bool isDir = false;
};

// The JSON-ready facts of one listed file: "name", "size", "mode", "modTime", "isDir".
using FileInfoRecord = DirEntry;

// Thrown by New when "~/" must be expanded and the user database has no home folder
// for the process's user. what() is "Cannot get current user!".
class CannotGetCurrentUser : public std::runtime_error {
 public:
  CannotGetCurrentUser() : std::runtime_error("Cannot get current user!") {}
};

struct Parser {
  // The library folder, or one file inside it, as the request named it (after New).
  std::string FilePath;

  // The "*.crate" entries of FilePath/Subcrates in byte order of their names. Empty
  // when there are none or the folder cannot be listed (a line on stdout says which).
  std::vector<DirEntry> GetCrates() const;

  // The "*.session" entries of FilePath/History/Sessions, newest first. Empty as above.
  std::vector<DirEntry> GetHistorySessions() const;

  // One record per entry, in order. Does not look at FilePath.
  std::vector<FileInfoRecord> GetFileInfoInJson(const std::vector<DirEntry>& files) const;

  // One record per top-level otrk or oent chunk of the file FilePath, in file order.
  // An empty vector means the file held none (rendered as null).
  Result<std::vector<MediaEntity>> ReadMediaEntities() const;

  // The same file and the same errors, as a reader of one record at a time.
  Result<std::unique_ptr<MediaEntityReader>> OpenMediaEntities() const;

  // The PFIL value of every record ReadMediaEntities would return, in the same order
  // and with the same errors, handed to `visit` one at a time (the view lives until
  // the next call) without building the records: the database appender needs only
  // the file paths of a database that may hold a hundred thousand tracks.
  Status VisitTrackFilePaths(const std::function<void(std::string_view)>& visit) const;

  // One record per adat chunk inside the oent chunks of the session file FilePath.
  // An empty vector means the file held none (rendered as null).
  Result<std::vector<HistoryEntity>> ReadHistorySession() const;
};

// A Parser for a request's raw path: a leading "~/" becomes the user's home folder
// (looked up once per process), then one trailing "/" is removed.
// Throws CannotGetCurrentUser when the home folder is needed and unknown.
Parser New(std::string_view path);

}  // namespace quillmix::seratoreader
