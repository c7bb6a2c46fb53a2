/*
 * Turns decoded POST bodies into calls on the crate writer and the database appender, and wraps
 * each outcome in the response envelope. Both handlers run in the same order: refuse other
 * methods, decode the body, require a non-empty library path, move the decoded fields into the
 * writer's options, then answer with the writer's error text or a small JSON object. The crate
 * handler reports the path of the file it wrote. The upsert handler reports how many tracks it
 * appended to the library's database file.
 */
#include "envelope.hpp"
#include "handlers.hpp"
#include "log.hpp"
#include "platform/path_lexical.hpp"
#include "request_decoder.hpp"
#include "seratowriter/crate_writer.hpp"
#include "seratowriter/database_appender.hpp"

namespace quillmix {

Response writeCrateHandler(const Request& request) {
  if (request.method != "POST") return errorResponse("Unsupported method");
  auto decoded = decodeWriteCrateRequest(request.body);
  if (!decoded) return errorResponse("Invalid payload: " + decoded.error().text());
  if (decoded->SeratoPath.empty()) return errorResponse("seratoPath is required");

  seratowriter::CrateWriteOptions options;
  options.RootPath = std::move(decoded->SeratoPath);
  options.CrateName = std::move(decoded->CrateName);
  options.ParentPathSegments = std::move(decoded->ParentPathSegments);
  options.Tracks = std::move(decoded->Tracks);
  // WriteCrate gives either the written file's path or an error, and its error text becomes the
  // answer as it stands, with no prefix.
  const auto cratePath = seratowriter::WriteCrate(options);
  if (!cratePath) return errorResponse(cratePath.error().text());

  logLine("[write-crate] wrote crate " + *cratePath);
  return successResponse([&](JsonWriter& w) {
    w.beginObject();
    w.key("crateFilePath");
    w.string(*cratePath);
    w.endObject();
    return true;
  });
}

Response upsertDatabaseHandler(const Request& request) {
  if (request.method != "POST") return errorResponse("Unsupported method");
  auto decoded = decodeDatabaseWriteRequest(request.body);
  if (!decoded) return errorResponse("Invalid payload: " + decoded.error().text());
  if (decoded->SeratoPath.empty()) return errorResponse("seratoPath is required");

  seratowriter::DatabaseWriteOptions options;
  // The database is always the file of this fixed name inside the given library folder, because
  // the request never names it.
  options.DatabasePath = path::join({decoded->SeratoPath, "database V2"});
  options.Tracks = std::move(decoded->Tracks);
  const auto outcome = seratowriter::AppendDatabaseTracks(options);
  if (outcome.error) {
    logLine("[upsert-database] failed: " + outcome.error->text());
    return errorResponse(outcome.error->text());
  }

  logLine("[upsert-database] appended " + std::to_string(outcome.appended) + " tracks");
  return successResponse([&](JsonWriter& w) {
    w.beginObject();
    w.key("updated");
    w.integer(outcome.appended);
    w.endObject();
    return true;
  });
}

}  // namespace quillmix
