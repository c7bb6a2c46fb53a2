/*
 * Implements the HTTP handlers that list crate files or history session files for the folder named
 * by the seratoPath query value. Both handlers share listFiles and differ only in the Parser
 * listing method they pass and in whether an empty result counts as an error.
 */
#include "envelope.hpp"
#include "handlers.hpp"
#include "query.hpp"
#include "record_json.hpp"

namespace quillmix {
namespace {

using seratoreader::DirEntry;
using seratoreader::Parser;

// Lists one kind of library file; an empty listing is an error only when
// `emptyMessage` is given.
Response listFiles(const Request& request, std::vector<DirEntry> (Parser::*list)() const,
                   std::string_view emptyMessage) {
  // A missing or empty seratoPath is refused before any parser is created.
  const auto seratoPath = queryValue(request.rawQuery, "seratoPath");
  if (!seratoPath || seratoPath->empty()) return errorResponse("Invalid seratoPath argument");
  const Parser parser = seratoreader::New(*seratoPath);
  // The member-function pointer selects which listing is run on this parser.
  const auto files = parser.GetFileInfoInJson((parser.*list)());
  // An empty crate listing is still a success with an empty list. An empty history listing returns
  // the error "No History Sessions".
  if (files.empty() && !emptyMessage.empty()) return errorResponse(emptyMessage);
  return successResponse([&](JsonWriter& w) { return writeFileInfos(w, files); });
}

}  // namespace

Response getCratesHandler(const Request& request) { return listFiles(request, &Parser::GetCrates, ""); }

Response getHistorySessionsHandler(const Request& request) {
  return listFiles(request, &Parser::GetHistorySessions, "No History Sessions");
}

}  // namespace quillmix
