#include <algorithm>

#include "envelope.hpp"
#include "handlers.hpp"
#include "log.hpp"
#include "query.hpp"
#include "record_json.hpp"

namespace quillmix {
namespace {

std::optional<std::string> seratoPathOf(const Request& request) {
  auto value = queryValue(request.rawQuery, "seratoPath");
  if (value && value->empty()) value.reset();
  return value;
}

}  // namespace

Response readMediaEntitiesHandler(const Request& request) {
  const auto seratoPath = seratoPathOf(request);
  if (!seratoPath) return errorResponse("Invalid seratoPath argument");
  auto reader = seratoreader::New(*seratoPath).OpenMediaEntities();
  if (!reader) return errorResponse("Error reading media entities: " + reader.error().text());
  // Once the version chunk has passed, reading cannot fail: the records are rendered
  // as they are read, so a large database never sits in memory twice. The answer is
  // rarely larger than the file, which makes its size a good first reservation.
  // The reservation is capped, so a huge sparse file costs nothing up front.
  constexpr int64_t kMaxReservation = int64_t{1} << 28;
  const int64_t reservation = std::clamp<int64_t>((*reader)->fileSize(), 0, kMaxReservation);
  return successResponse(
      [&](JsonWriter& w) {
        writeMediaEntities(w, **reader);
        return true;
      },
      static_cast<size_t>(reservation));
}

Response readHistorySessionHandler(const Request& request) {
  // This endpoint answers even when reading aborts, so the connection stays usable.
  try {
    const auto seratoPath = seratoPathOf(request);
    if (!seratoPath) return errorResponse("Invalid seratoPath argument");
    const auto records = seratoreader::New(*seratoPath).ReadHistorySession();
    if (!records) return errorResponse("Error reading history session: " + records.error().text());
    return successResponse(
        [&](JsonWriter& w) {
          writeHistoryEntities(w, *records);
          return true;
        },
        estimateJsonSize(*records));
  } catch (const std::exception& e) {
    logLine(std::string("[quillmix] Panic in readHistorySession: ") + e.what());
    return errorResponse(std::string("Internal error reading session: ") + e.what());
  }
}

}  // namespace quillmix
