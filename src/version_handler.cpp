/*
 * Answers any request, whatever its method, with the build time, commit and version compiled into
 * the program, as one JSON object.
 */
#include "build_info.hpp"
#include "envelope.hpp"
#include "handlers.hpp"

namespace quillmix {

Response versionHandler(const Request&) {
  return successResponse([](JsonWriter& w) {
    w.beginObject();
    w.key("buildTime");
    w.string(BuildTime);
    w.key("gitCommit");
    w.string(GitCommit);
    w.key("version");
    w.string(Version);
    w.endObject();
    return true;
  });
}

}  // namespace quillmix
