// Decoding of the JSON bodies of the two writing endpoints into request records.
//
// Only the first JSON value of the body is read; whatever follows it is never
// looked at. That value must be an object or null (null leaves every member
// empty). Its syntax is checked whole before any member is decoded, so a syntax
// error anywhere wins over an earlier value of the wrong kind.
//
// Keys match a member by its JSON key exactly, or else under Unicode simple case
// folding ("SERATOPATH", "SeratoPath"); unknown keys are passed over. A member
// named twice is decoded twice into the same place: a later text replaces an
// earlier one, a later object is merged into the earlier one, and a later list is
// decoded element by element over the earlier list (element i merges into the
// earlier element i, the list takes the later length). null empties a list or an
// optional member and leaves a text or a plain integer as it was.
//
// Errors are one line of text: "EOF" for a body of only white space, "unexpected
// EOF" for one that ends inside the value, "invalid character 'c' ..." for a
// syntax error, and for a value of the wrong kind, or a number that does not fit
// its member, "json: cannot unmarshal <kind> into Go struct field
// <record>.<member path> of type <type>". A body whose lists would take more than
// 512 MiB once decoded (millions of elements) fails with "request too large: ...".
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"
#include "seratowriter/track_payload.hpp"

namespace quillmix {

// Body of POST /write-crate.
struct WriteCrateRequest {
  std::string SeratoPath;                       // "seratoPath"
  std::string CrateName;                        // "crateName"
  std::vector<std::string> ParentPathSegments;  // "parentPathSegments"
  std::vector<seratowriter::TrackPayload> Tracks;  // "tracks"
};

// Body of POST /upsert-database.
struct DatabaseWriteRequest {
  std::string SeratoPath;                          // "seratoPath"
  std::vector<seratowriter::TrackPayload> Tracks;  // "tracks"
};

Result<WriteCrateRequest> decodeWriteCrateRequest(std::string_view body);
Result<DatabaseWriteRequest> decodeDatabaseWriteRequest(std::string_view body);

}  // namespace quillmix
