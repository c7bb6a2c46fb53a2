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
void writeRecords(JsonWriter& w, const std::vector<Record>& records) {
  if (records.empty()) {
    w.null();
    return;
  }
  w.beginArray();
  for (const Record& record : records) {
    w.beginObject();
    for (const auto& member : Record::members) {
      w.key(member.name);
      std::visit([&](auto pointer) { writeValue(w, record.*pointer); }, member.field);
    }
    w.endObject();
  }
  w.endArray();
}

}  // namespace

bool writeFileInfos(JsonWriter& w, const std::vector<FileInfoRecord>& files) {
  w.beginArray();
  for (const FileInfoRecord& f : files) {
    // Keys in byte order: isDir, modTime, mode, name, size.
    w.beginObject();
    w.key("isDir");
    w.boolean(f.isDir);
    w.key("modTime");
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
