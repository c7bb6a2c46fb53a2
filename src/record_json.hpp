// JSON forms of the library reader's results: file-info records (members in key
// order), media entities and history entities (members in declaration order).
#pragma once

#include <vector>

#include "json_writer.hpp"
#include "seratoreader/entities.hpp"
#include "seratoreader/seratoreader.hpp"

namespace quillmix {

// An array of file-info records; false when a modification time cannot be rendered.
bool writeFileInfos(JsonWriter& w, const std::vector<seratoreader::FileInfoRecord>& files);

// The records of a reader; an empty list means the reader found none and renders null.
void writeMediaEntities(JsonWriter& w, const std::vector<seratoreader::MediaEntity>& records);
// The same, straight from a reader, one record at a time.
void writeMediaEntities(JsonWriter& w, seratoreader::MediaEntityReader& reader);
void writeHistoryEntities(JsonWriter& w, const std::vector<seratoreader::HistoryEntity>& records);

// A close estimate of the rendered size of the records (exact unless texts need escapes).
size_t estimateJsonSize(const std::vector<seratoreader::MediaEntity>& records);
size_t estimateJsonSize(const std::vector<seratoreader::HistoryEntity>& records);

}  // namespace quillmix
