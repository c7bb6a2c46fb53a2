/*
 * Builds the service's router, registering each handler under one exact path; every path given
 * here is already in canonical form, so dispatch can match it.
 */
#include "handlers.hpp"

namespace quillmix {

Router makeRouter() {
  Router router;
  router.add("/version", versionHandler);
  router.add("/crates", getCratesHandler);
  router.add("/history-sessions", getHistorySessionsHandler);
  router.add("/read-history-session", readHistorySessionHandler);
  router.add("/read-media-entities", readMediaEntitiesHandler);
  router.add("/write-crate", writeCrateHandler);
  router.add("/upsert-database", upsertDatabaseHandler);
  return router;
}

}  // namespace quillmix
