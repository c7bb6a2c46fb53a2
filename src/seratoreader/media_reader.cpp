// ReadMediaEntities: a database, crate or history file to one MediaEntity per
// top-level track chunk.

#include <algorithm>

#include "chunkreader/hydrate.hpp"
#include "chunkreader/primitives.hpp"
#include "platform/files.hpp"
#include "platform/memory.hpp"
#include "platform/path_lexical.hpp"
#include "seratoreader/decoding.hpp"
#include "seratoreader/library_path.hpp"
#include "seratoreader/seratoreader.hpp"

namespace quillmix::seratoreader {

using chunkreader::Tag;

void Otrk(chunkreader::ByteSource& dataBuffer, MediaEntity& newEntity) {
  for (;;) {
    Result<chunkreader::FieldView> child = chunkreader::Field(dataBuffer);
    if (!child) return;  // end of the payload, or a child running past it
    auto member = chunkreader::FindMemberByTag(newEntity, chunkreader::UpperTag(child->tag));
    // A payload that does not decode leaves the member as it was; nothing to report.
    if (member) (void)chunkreader::Hydrate(member, child->data);
  }
}

namespace {

// Every member back to its initial value; texts keep their capacity for the next record.
void resetRecord(MediaEntity& e) {
  for (const auto& member : MediaEntity::members) {
    std::visit(
        [&](auto pointer) {
          auto& value = e.*pointer;
          using T = std::remove_cvref_t<decltype(value)>;
          if constexpr (std::is_same_v<T, std::string>) {
            value.clear();
          } else {
            value = T{};
          }
        },
        member.field);
  }
}

// The payload of the next top-level track chunk, or nothing at the end of the chunks
// (the end of the file, a last chunk cut short, or a read error).
std::optional<std::string_view> nextTrackChunk(chunkreader::ByteSource& fileBuffer) {
  for (;;) {
    Result<chunkreader::FieldView> field = chunkreader::Field(fileBuffer);
    if (!field) return std::nullopt;
    if (field->tag == Tag("otrk") || field->tag == Tag("oent")) return field->data;
  }
}

}  // namespace

std::vector<MediaEntity> readMediaEntityChunks(chunkreader::ByteSource& fileBuffer, int64_t fileSize) {
  std::vector<MediaEntity> entities;
  // Database track chunks take about 670 bytes each; a file of smaller chunks simply
  // grows the list further. The size comes from the file system, never from a chunk.
  constexpr int64_t kTypicalTrackBytes = 512;
  constexpr int64_t kMaxReservedTracks = int64_t{1} << 21;  // a huge sparse file costs nothing up front
  if (fileSize >= (int64_t{1} << 20)) {
    entities.reserve(static_cast<size_t>(std::min(fileSize / kTypicalTrackBytes, kMaxReservedTracks)));
    platform::adviseHugePages(entities.data(), entities.capacity() * sizeof(MediaEntity));
  }
  while (const std::optional<std::string_view> data = nextTrackChunk(fileBuffer)) {
    chunkreader::ByteSource payload(*data);
    Otrk(payload, entities.emplace_back());
  }
  return entities;
}

MediaEntityReader::MediaEntityReader(platform::File file) : file_(std::move(file)), source_(file_) {}

bool MediaEntityReader::next(MediaEntity& into) {
  const std::optional<std::string_view> data = nextTrackChunk(source_);
  if (!data) return false;
  resetRecord(into);
  chunkreader::ByteSource payload(*data);
  Otrk(payload, into);
  return true;
}

bool MediaEntityReader::nextFilePath(std::string& into) {
  const std::optional<std::string_view> data = nextTrackChunk(source_);
  if (!data) return false;
  // As Otrk sees them: children up to the first that fails to read; the last PFIL wins.
  chunkreader::ByteSource payload(*data);
  std::optional<std::string_view> last;
  for (;;) {
    Result<chunkreader::FieldView> child = chunkreader::Field(payload);
    if (!child) break;
    if (chunkreader::UpperTag(child->tag) == Tag("PFIL")) last = child->data;
  }
  into.clear();
  if (last) chunkreader::AppendUtf16BytesAsUtf8(into, *last);
  return true;
}

Result<std::unique_ptr<MediaEntityReader>> Parser::OpenMediaEntities() const {
  Result<std::string> abs = absolutePath(FilePath);
  if (!abs) return std::unexpected(abs.error());

  // Only "nothing there" stops here; any other stat failure is left to open to report.
  if (Status exists = platform::statFollow(*abs); !exists && platform::isNotExist(exists.error())) {
    return std::unexpected(Error("File does not exist: " + *abs));
  }

  Result<platform::File> file = platform::openRead(*abs);
  if (!file) return std::unexpected(file.error());
  auto reader = std::make_unique<MediaEntityReader>(std::move(*file));

  const std::optional<VersionHeader> header = versionHeaderFor(*abs);
  if (!header) return std::unexpected(Error("Filetype not supported: " + path::base(*abs)));
  if (Status checked = fileHeader(reader->source(), header->key, header->value); !checked) {
    return std::unexpected(checked.error());
  }
  return reader;
}

Result<std::vector<MediaEntity>> Parser::ReadMediaEntities() const {
  auto reader = OpenMediaEntities();
  if (!reader) return std::unexpected(reader.error());
  return readMediaEntityChunks((*reader)->source(), (*reader)->fileSize());
}

Status Parser::VisitTrackFilePaths(const std::function<void(std::string_view)>& visit) const {
  auto reader = OpenMediaEntities();
  if (!reader) return std::unexpected(reader.error());
  std::string filePath;
  while ((*reader)->nextFilePath(filePath)) visit(filePath);
  return {};
}

}  // namespace quillmix::seratoreader
