/*
 * Renders the library reader's records as JSON through a JsonWriter. Each media or history record
 * type lists its members as name and member-pointer pairs, and writeRecord visits each pointer to
 * pick the matching writeValue overload. estimateRecords repeats the same walk with valueSize to
 * predict the output length for a buffer reservation. File-info records are written by hand under
 * fixed keys, and an empty record list renders null.
 */
#include "record_json.hpp"

#include <variant>

namespace quillmix {
namespace {

using seratoreader::FileInfoRecord;

void writeValue(JsonWriter& w, const std::string& v) { w.string(v); }
void writeValue(JsonWriter& w, bool v) { w.boolean(v); }
void writeValue(JsonWriter& w, int64_t v) { w.integer(v); }
void writeValue(JsonWriter& w, const std::optional<std::vector<uint8_t>>& v) {
  if (v) {
    w.base64(*v);
  } else {
    w.null();
  }
}

// Every member, in declaration order, under its own name.
template <class Record>
void writeRecord(JsonWriter& w, const Record& record) {
  w.beginObject();
  for (const auto& member : Record::members) {
    w.key(member.name);
    // std::visit resolves the pointer's type, so record.*pointer selects the writeValue overload
    // for that member's type.
    std::visit([&](auto pointer) { writeValue(w, record.*pointer); }, member.field);
  }
  w.endObject();
}

template <class Record>
void writeRecords(JsonWriter& w, const std::vector<Record>& records) {
  if (records.empty()) {
    w.null();
    return;
  }
  w.beginArray();
  for (const Record& record : records) writeRecord(w, record);
  w.endArray();
}

// Each size counts the JSON text: a string plus two quotes, "false" as 5, 20 characters for the
// longest int64, and base64 plus quotes (5 bytes: (5+2)/3*4 = 8, plus 2 gives 10) or 4 for "null".
size_t valueSize(const std::string& v) { return v.size() + 2; }
size_t valueSize(bool) { return 5; }
size_t valueSize(int64_t) { return 20; }
size_t valueSize(const std::optional<std::vector<uint8_t>>& v) { return v ? (v->size() + 2) / 3 * 4 + 2 : 4; }

template <class Record>
size_t estimateRecords(const std::vector<Record>& records) {
  // Starts at 2 for the array brackets; each record adds 2 for its braces.
  size_t total = 2;
  for (const Record& record : records) {
    total += 2;
    for (const auto& member : Record::members) {
      // Adds the name plus its two quotes, the colon and a separator.
      total += member.name.size() + 4;
      std::visit([&](auto pointer) { total += valueSize(record.*pointer); }, member.field);
    }
  }
  return total;
}

}  // namespace

void writeMediaEntities(JsonWriter& w, seratoreader::MediaEntityReader& reader) {
  // A file without records answers null, like an absent list.
  seratoreader::MediaEntity record;
  // The first read decides between null and an array, so the array is opened only once a record
  // exists; the do-while then writes that record first.
  if (!reader.next(record)) {
    w.null();
    return;
  }
  w.beginArray();
  do {
    writeRecord(w, record);
  } while (reader.next(record));
  w.endArray();
}

size_t estimateJsonSize(const std::vector<seratoreader::MediaEntity>& records) { return estimateRecords(records); }
size_t estimateJsonSize(const std::vector<seratoreader::HistoryEntity>& records) { return estimateRecords(records); }

bool writeFileInfos(JsonWriter& w, const std::vector<FileInfoRecord>& files) {
  w.beginArray();
  for (const FileInfoRecord& f : files) {
    // Keys in byte order: isDir, modTime, mode, name, size.
    w.beginObject();
    w.key("isDir");
    w.boolean(f.isDir);
    w.key("modTime");
    // Returns at once, leaving this object and the array open.
    if (!w.time(f.modTime)) return false;
    w.key("mode");
    w.unsignedInteger(f.mode);
    w.key("name");
    w.string(f.name);
    w.key("size");
    w.integer(f.size);
    w.endObject();
  }
  w.endArray();
  return true;
}

void writeMediaEntities(JsonWriter& w, const std::vector<seratoreader::MediaEntity>& records) {
  writeRecords(w, records);
}

void writeHistoryEntities(JsonWriter& w, const std::vector<seratoreader::HistoryEntity>& records) {
  writeRecords(w, records);
}

}  // namespace quillmix
