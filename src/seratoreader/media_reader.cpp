// ReadMediaEntities: a database, crate or history file to one MediaEntity per
// top-level track chunk.
#include <errno.h>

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

std::vector<MediaEntity> readMediaEntityChunks(chunkreader::ByteSource& fileBuffer, int64_t fileSize) {
  std::vector<MediaEntity> entities;
  // Database track chunks take about 670 bytes each; a file of smaller chunks simply
  // grows the list further. The size comes from the file system, never from a chunk.
  constexpr int64_t kTypicalTrackBytes = 512;
  if (fileSize >= (int64_t{1} << 20)) {
    entities.reserve(static_cast<size_t>(fileSize / kTypicalTrackBytes));
    platform::adviseHugePages(entities.data(), entities.capacity() * sizeof(MediaEntity));
  }
  for (;;) {
    // A failed read is the end of the chunks: the end of the file, a last chunk cut
    // short, or a read error.
    Result<chunkreader::FieldView> field = chunkreader::Field(fileBuffer);
    if (!field) break;
    if (field->tag != Tag("otrk") && field->tag != Tag("oent")) continue;
    chunkreader::ByteSource payload(field->data);
    Otrk(payload, entities.emplace_back());
  }
  return entities;
}

namespace {

// Opens the file `filePath` names, checks the version chunk its name calls for, and
// hands the byte source standing right after it (and the file's size) to `readChunks`.
template <class ReadChunks>
auto readCheckedFile(const std::string& filePath, ReadChunks&& readChunks)
    -> Result<decltype(readChunks(std::declval<chunkreader::ByteSource&>(), int64_t{}))> {
  Result<std::string> abs = absolutePath(filePath);
  if (!abs) return std::unexpected(abs.error());

  // Only "nothing there" stops here; any other stat failure is left to open to report.
  if (Status exists = platform::statFollow(*abs); !exists && exists.error().errnum() == ENOENT) {
    return std::unexpected(Error("File does not exist: " + *abs));
  }

  Result<platform::File> file = platform::openRead(*abs);
  if (!file) return std::unexpected(file.error());
  chunkreader::ByteSource source(*file);

  const std::optional<VersionHeader> header = versionHeaderFor(*abs);
  if (!header) return std::unexpected(Error("Filetype not supported: " + path::base(*abs)));
  if (Status checked = fileHeader(source, header->key, header->value); !checked) {
    return std::unexpected(checked.error());
  }
  return readChunks(source, file->sizeHint());
}

}  // namespace

Result<std::vector<MediaEntity>> Parser::ReadMediaEntities() const {
  return readCheckedFile(FilePath, [](chunkreader::ByteSource& source, int64_t size) {
    return readMediaEntityChunks(source, size);
  });
}

Status Parser::VisitTrackFilePaths(const std::function<void(std::string_view)>& visit) const {
  auto visited = readCheckedFile(FilePath, [&](chunkreader::ByteSource& fileBuffer, int64_t) {
    constexpr uint32_t kPfil = Tag("PFIL");
    std::string filePath;
    for (;;) {
      Result<chunkreader::FieldView> field = chunkreader::Field(fileBuffer);
      if (!field) break;
      if (field->tag != Tag("otrk") && field->tag != Tag("oent")) continue;
      // As in Otrk: children up to the first one that fails to read; the last PFIL wins.
      chunkreader::ByteSource payload(field->data);
      std::optional<std::string_view> last;
      for (;;) {
        Result<chunkreader::FieldView> child = chunkreader::Field(payload);
        if (!child) break;
        if (chunkreader::UpperTag(child->tag) == kPfil) last = child->data;
      }
      filePath.clear();
      if (last) chunkreader::AppendUtf16BytesAsUtf8(filePath, *last);
      visit(filePath);
    }
    return true;
  });
  if (!visited) return std::unexpected(visited.error());
  return {};
}

}  // namespace quillmix::seratoreader
