// ReadHistorySession: a history session file to one HistoryEntity per adat chunk
// inside its oent chunks. After the version check the file is scanned for the tags
// that open entry chunks rather than walked chunk by chunk.

#include <cstring>

#include "chunkreader/hydrate.hpp"
#include "chunkreader/numbers.hpp"
#include "chunkreader/primitives.hpp"
#include "platform/files.hpp"
#include "platform/path_lexical.hpp"
#include "seratoreader/decoding.hpp"
#include "seratoreader/diagnostics.hpp"
#include "seratoreader/library_path.hpp"
#include "seratoreader/seratoreader.hpp"

namespace quillmix::seratoreader {

using chunkreader::ByteSource;
using chunkreader::Tag;

namespace {

// For each adat field number below 64, the index of the HistoryEntity member its
// table name (upper-cased) names, or -1: the table lookup and the member lookup
// done once, at compile time.
constexpr std::array<int8_t, 64> kMemberByNumber = [] {
  std::array<int8_t, 64> idx{};
  idx.fill(-1);
  for (const AdatField& row : AdatFieldTable::rows) {
    for (size_t m = 0; m < HistoryEntity::members.size(); ++m) {
      if (HistoryEntity::members[m].name == row.name) idx[static_cast<size_t>(row.number)] = static_cast<int8_t>(m);
    }
  }
  return idx;
}();

// The table's names are upper case already, so upper-casing them changes nothing;
// the check keeps kMemberByNumber honest if the table ever changes.
static_assert([] {
  for (const AdatField& row : AdatFieldTable::rows) {
    for (char c : row.name) {
      if (c >= 'a' && c <= 'z') return false;
    }
  }
  return true;
}());

bool isEntryTag(uint32_t tag) { return tag == Tag("otrk") || tag == Tag("oent"); }

// Offset of the first place in `bytes` where one of the tags starts, or npos.
template <class Accept>
size_t findTag(std::string_view bytes, Accept accept) {
  if (bytes.size() < 4) return std::string_view::npos;
  const char* p = bytes.data();
  const char* last = p + bytes.size() - 4;  // last place with four bytes
  while (p <= last) {
    const void* o = std::memchr(p, 'o', static_cast<size_t>(last - p) + 1);
    if (o == nullptr) return std::string_view::npos;
    p = static_cast<const char*>(o);
    if (accept(chunkreader::Be32(p))) return static_cast<size_t>(p - bytes.data());
    ++p;
  }
  return std::string_view::npos;
}

// Moves the cursor over the buffered bytes that cannot start one of the tags, which
// the byte-wise walk would pass over one at a time. The last three buffered bytes
// are left to that walk, since a tag may start there and end in the next block.
template <class Accept>
void skipToCandidate(ByteSource& source, Accept accept) {
  const std::string_view window = source.buffered();
  if (window.size() < 4) return;
  const size_t at = findTag(window, accept);
  source.skipBuffered(at != std::string_view::npos ? at : window.size() - 3);
}

// Reads entry chunks while they come; the first chunk that is not one (or fails)
// is consumed and ends the run.
void entryLoop(ByteSource& fileBuffer, std::vector<HistoryEntity>& out) {
  for (;;) {
    Result<chunkreader::FieldView> field = chunkreader::Field(fileBuffer);
    if (!field) return;
    if (field->tag == Tag("otrk")) continue;  // the payload is not used
    if (field->tag != Tag("oent")) return;
    ByteSource payload(field->data);
    for (;;) {
      Result<chunkreader::FieldView> child = chunkreader::Field(payload);
      if (!child || child->tag != Tag("adat")) break;
      Adat(child->data, out.emplace_back());
    }
  }
}

}  // namespace

void Adat(std::string_view dataValue, HistoryEntity& newEntity) {
  ByteSource source(dataValue);
  for (;;) {
    Result<chunkreader::FieldView> field = chunkreader::Field(source);
    if (!field) return;  // end of the payload, or a field running past it
    const int64_t number = field->tag;  // HexBin2Int of four bytes: the unsigned value
    if (number >= static_cast<int64_t>(kMemberByNumber.size())) continue;
    const int8_t index = kMemberByNumber[static_cast<size_t>(number)];
    if (index < 0) continue;  // not in the table, or a name no member bears (54)
    const auto& member = HistoryEntity::members[static_cast<size_t>(index)];
    (void)chunkreader::Hydrate(chunkreader::MemberHandle<HistoryEntity>{&newEntity, &member}, field->data);
    // Session texts end with a U+0000 unit, one 0x00 byte once decoded: drop the
    // last byte, whatever it is.
    if (auto* text = std::get_if<std::string HistoryEntity::*>(&member.field)) {
      std::string& s = newEntity.*(*text);
      if (!s.empty()) s.pop_back();
    }
  }
}

void fileCrateColumns(ByteSource& fileBuffer) {
  for (;;) {
    skipToCandidate(fileBuffer, isEntryTag);
    Result<std::string_view> next = chunkreader::FieldPeek(fileBuffer, 4);
    if (!next) {
      if (!next.error().is(chunkreader::endOfInput())) printLine("Error reading next tag: " + next.error().text());
      return;
    }
    if (isEntryTag(chunkreader::Be32(next->data()))) return;
    (void)chunkreader::FileLen(fileBuffer, 1);
  }
}

std::vector<HistoryEntity> scanHistorySession(ByteSource& fileBuffer) {
  std::vector<HistoryEntity> entities;
  const auto opensSomething = [](uint32_t tag) { return tag == Tag("osrt") || isEntryTag(tag); };
  for (;;) {
    skipToCandidate(fileBuffer, opensSomething);
    if (!chunkreader::FieldPeek(fileBuffer, 1)) break;  // end of input or read error
    Result<std::string_view> next = chunkreader::FieldPeek(fileBuffer, 4);
    if (next) {
      const uint32_t tag = chunkreader::Be32(next->data());
      if (tag == Tag("osrt")) {
        fileCrateColumns(fileBuffer);
        continue;
      }
      if (isEntryTag(tag)) {
        entryLoop(fileBuffer, entities);
        continue;
      }
    }
    (void)chunkreader::FileLen(fileBuffer, 1);
  }
  return entities;
}

Result<std::vector<HistoryEntity>> Parser::ReadHistorySession() const {
  Result<std::string> abs = absolutePath(FilePath);
  if (!abs) return std::unexpected(Error("Error getting absolute path: " + abs.error().text() + "\n"));

  if (Status exists = platform::statFollow(*abs); !exists && platform::isNotExist(exists.error())) {
    return std::unexpected(Error("File does not exist: " + exists.error().text() + "\n"));
  }

  Result<platform::File> file = platform::openRead(*abs);
  if (!file) return std::unexpected(Error("Error opening file: " + file.error().text() + "\n"));
  ByteSource source(*file);

  // Only a ".session" name is checked; other files are scanned from their first byte.
  if (path::ext(*abs) == ".session") {
    if (Status checked = fileHeader(source, kReviewHeader.key, kReviewHeader.value); !checked) {
      return std::unexpected(Error::wrap("Error reading file header: ", checked.error()));
    }
  }
  return scanHistorySession(source);
}

}  // namespace quillmix::seratoreader
