// What every reader target checks for one input file: the endpoint answers with a
// complete JSON envelope; the streamed answer equals the records the whole-file
// reader returns, rendered; and reading the same bytes from memory (where the reader
// jumps over buffered bytes) gives the same records as reading them from the file
// (where they arrive block by block).
#pragma once

#include <string>
#include <string_view>

#include "chunkreader/byte_source.hpp"
#include "envelope.hpp"
#include "fuzz_support.hpp"
#include "handlers.hpp"
#include "record_json.hpp"
#include "seratoreader/decoding.hpp"
#include "seratoreader/seratoreader.hpp"

namespace quillmix::fuzz {

inline Request getRequest(std::string_view route, const std::string& path) {
  Request r;
  r.method = "GET";
  r.path = std::string(route);
  r.rawQuery = "seratoPath=" + percentEncodeAll(path);
  return r;
}

inline void checkEnvelope(const Response& res) {
  check(res.status == 200, "a reader endpoint answered with a status other than 200", res.body);
  check(isValidJsonText(res.body), "a reader endpoint rendered invalid JSON", res.body);
}

// `fileName` decides which version chunk the readers expect ("database V2",
// "x.crate", "history.database").
inline void checkMediaFile(std::string_view fileName, std::string_view bytes) {
  const std::string path = scratchFile(fileName, bytes);

  const Response streamed = readMediaEntitiesHandler(getRequest("/read-media-entities", path));
  checkEnvelope(streamed);

  const auto records = seratoreader::Parser{path}.ReadMediaEntities();
  const Response whole =
      records ? successResponse([&](JsonWriter& w) {
        writeMediaEntities(w, *records);
        return true;
      })
              : errorResponse("Error reading media entities: " + records.error().text());
  check(whole.body == streamed.body, "streamed and whole-file answers differ", streamed.body + "\n" + whole.body);

  chunkreader::ByteSource memory(bytes);
  const auto header = seratoreader::versionHeaderFor(path);
  check(header.has_value(), "the scratch file's name is not a supported kind", path);
  const Status checked = seratoreader::fileHeader(memory, header->key, header->value);
  check(checked.has_value() == records.has_value(), "memory and file sources disagree on the version chunk");
  if (checked) {
    check(seratoreader::readMediaEntityChunks(memory) == *records, "memory and file sources give different records");
  }
}

inline void checkSessionFile(std::string_view bytes) {
  const std::string path = scratchFile("fuzz.session", bytes);

  const Response answer = readHistorySessionHandler(getRequest("/read-history-session", path));
  checkEnvelope(answer);

  const auto records = seratoreader::Parser{path}.ReadHistorySession();
  chunkreader::ByteSource memory(bytes);
  const Status checked =
      seratoreader::fileHeader(memory, seratoreader::kReviewHeader.key, seratoreader::kReviewHeader.value);
  check(checked.has_value() == records.has_value(), "memory and file sources disagree on the version chunk");
  if (checked) {
    const auto fromMemory = seratoreader::scanHistorySession(memory);
    check(fromMemory == *records, "memory and file sources give different session records");
  }
}

}  // namespace quillmix::fuzz
