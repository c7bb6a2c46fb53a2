// ReadMediaEntities: a database, crate or history file to one MediaEntity per
// top-level track chunk.
#include <errno.h>

#include "chunkreader/hydrate.hpp"
#include "chunkreader/primitives.hpp"
#include "platform/files.hpp"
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

std::vector<MediaEntity> readMediaEntityChunks(chunkreader::ByteSource& fileBuffer) {
  std::vector<MediaEntity> entities;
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

Result<std::vector<MediaEntity>> Parser::ReadMediaEntities() const {
  Result<std::string> abs = absolutePath(FilePath);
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
  return readMediaEntityChunks(source);
}

}  // namespace quillmix::seratoreader
