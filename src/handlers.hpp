// The seven endpoints. Each takes a parsed request and returns its answer (always
// built by sendResponse); none of them sees a socket.
#pragma once

#include "http_message.hpp"
#include "router.hpp"

namespace quillmix {

Response versionHandler(const Request& request);
Response getCratesHandler(const Request& request);
Response getHistorySessionsHandler(const Request& request);
Response readHistorySessionHandler(const Request& request);
Response readMediaEntitiesHandler(const Request& request);
Response writeCrateHandler(const Request& request);
Response upsertDatabaseHandler(const Request& request);

// The router with the seven routes, in their registration order.
Router makeRouter();

}  // namespace quillmix
