// Any bytes as the body of both writing endpoints. What must hold:
// - a body the syntax scanner refuses is refused by both decoders with its error;
// - a decoded request, written back as plain JSON and decoded again, is unchanged
//   (strings, numbers, optional members and lists all survive the trip);
// - nothing the body announces is allocated before it is seen (the RSS limit).
#include <bit>
#include <charconv>
#include <string>

#include "fuzz_support.hpp"
#include "json_writer.hpp"
#include "request_decoder.hpp"

namespace quillmix::fuzz {
namespace {

using seratowriter::TrackPayload;

void writeStrings(JsonWriter& w, const std::vector<std::string>& items) {
  w.beginArray();
  for (const auto& s : items) w.string(s);
  w.endArray();
}

// An absent value is written as JSON null, so decoding again gives an absent optional.
void writeOptionalInteger(JsonWriter& w, const std::optional<int64_t>& v) {
  if (v) {
    w.integer(*v);
  } else {
    w.null();
  }
}

// Writes every member, empty strings included, and null for absent metadata or fileInfo, so the
// rendered body carries the same optionals as the decoded one.
void writeTracks(JsonWriter& w, const std::vector<TrackPayload>& tracks) {
  w.beginArray();
  for (const TrackPayload& t : tracks) {
    w.beginObject();
    w.key("filePath");
    w.string(t.FilePath);
    w.key("metadata");
    if (const auto& m = t.Metadata) {
      w.beginObject();
      w.key("title"); w.string(m->Title);
      w.key("artist"); w.string(m->Artist);
      w.key("album"); w.string(m->Album);
      w.key("genre"); writeStrings(w, m->Genre);
      w.key("key"); w.string(m->Key);
      w.key("year"); writeOptionalInteger(w, m->Year);
      w.key("label"); w.string(m->Label);
      w.key("comment"); w.string(m->Comment);
      w.key("playCount"); writeOptionalInteger(w, m->PlayCount);
      w.key("rating"); writeOptionalInteger(w, m->Rating);
      w.key("lastPlayed"); w.string(m->LastPlayed);
      w.key("deck"); w.string(m->Deck);
      w.key("color"); w.string(m->Color);
      // Last, because the writer has no call for a number in its shortest exact form
      // and the digits are appended by hand (no member follows that needs a comma).
      w.key("bpm");
      // std::to_chars with no format gives the shortest digits that parse back to the same double,
      // e.g. 124.5 stays "124.5".
      if (m->BPM) {
        char buf[64];
        const auto r = std::to_chars(buf, buf + sizeof buf, *m->BPM);
        w.buffer().append(buf, r.ptr);
      } else {
        w.null();
      }
      w.endObject();
    } else {
      w.null();
    }
    w.key("fileInfo");
    if (const auto& f = t.FileInfo) {
      w.beginObject();
      w.key("sizeBytes"); w.integer(f->SizeBytes);
      w.key("bitrate"); w.integer(f->Bitrate);
      w.key("durationMs"); w.integer(f->DurationMs);
      w.key("sampleRate"); w.integer(f->SampleRate);
      w.endObject();
    } else {
      w.null();
    }
    w.endObject();
  }
  w.endArray();
}

// Two tracks match only when their paths match, each optional part is present in both or absent in
// both, and every member is equal.
bool sameTrack(const TrackPayload& a, const TrackPayload& b) {
  if (a.FilePath != b.FilePath || a.Metadata.has_value() != b.Metadata.has_value() ||
      a.FileInfo.has_value() != b.FileInfo.has_value()) {
    return false;
  }
  if (a.Metadata) {
    const auto& x = *a.Metadata;
    const auto& y = *b.Metadata;
    // BPM is compared by bit pattern, so 0.0 and -0.0 count as different, and a NaN matches only a
    // NaN with the same bits.
    const bool bpmSame = x.BPM.has_value() == y.BPM.has_value() &&
                         (!x.BPM || std::bit_cast<uint64_t>(*x.BPM) == std::bit_cast<uint64_t>(*y.BPM));
    if (!bpmSame || x.Title != y.Title || x.Artist != y.Artist || x.Album != y.Album || x.Genre != y.Genre ||
        x.Key != y.Key || x.Year != y.Year || x.Label != y.Label || x.Comment != y.Comment ||
        x.PlayCount != y.PlayCount || x.Rating != y.Rating || x.LastPlayed != y.LastPlayed || x.Deck != y.Deck ||
        x.Color != y.Color) {
      return false;
    }
  }
  if (a.FileInfo) {
    const auto& x = *a.FileInfo;
    const auto& y = *b.FileInfo;
    if (x.SizeBytes != y.SizeBytes || x.Bitrate != y.Bitrate || x.DurationMs != y.DurationMs ||
        x.SampleRate != y.SampleRate) {
      return false;
    }
  }
  return true;
}

// Order matters: the same tracks in another order do not match.
bool sameTracks(const std::vector<TrackPayload>& a, const std::vector<TrackPayload>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (!sameTrack(a[i], b[i])) return false;
  }
  return true;
}

// Only the file path and the title are checked for valid UTF-8.
void checkDecodedStrings(const std::vector<TrackPayload>& tracks) {
  for (const auto& t : tracks) {
    check(isValidUtf8(t.FilePath), "a decoded file path is not valid UTF-8", t.FilePath);
    if (t.Metadata) check(isValidUtf8(t.Metadata->Title), "a decoded title is not valid UTF-8", t.Metadata->Title);
  }
}

// Both decoders get the same scan result; when the scan fails, the decoder must fail too, with the
// same error text.
template <class Request, class Decode>
void checkOne(std::string_view body, const Result<size_t>& scanned, Decode decode, std::string (*render)(const Request&)) {
  const auto decoded = decode(body);
  if (!scanned) {
    check(!decoded && decoded.error().text() == scanned.error().text(), "a decoder did not report the syntax error",
          scanned.error().text());
    return;
  }
  // Valid syntax can still fail to decode, and then there is nothing to render or compare.
  if (!decoded) return;  // a value of the wrong kind: nothing to compare
  checkDecodedStrings(decoded->Tracks);
  const std::string again = render(*decoded);
  check(isValidJsonText(again), "a decoded request rendered as invalid JSON", again);
  // The rendered text must decode again and give the same path, tracks and, for crates, the same
  // crate members.
  const auto redecoded = decode(again);
  check(redecoded.has_value(), "a rendered request does not decode", again);
  check(redecoded->SeratoPath == decoded->SeratoPath && sameTracks(redecoded->Tracks, decoded->Tracks),
        "a request changed on its way through JSON", again);
  // This requires-expression holds only for request types with a CrateName member, so the crate
  // members are checked only for crate requests.
  if constexpr (requires { decoded->CrateName; }) {
    check(redecoded->CrateName == decoded->CrateName && redecoded->ParentPathSegments == decoded->ParentPathSegments,
          "a crate request changed on its way through JSON", again);
  }
}

std::string renderCrate(const WriteCrateRequest& r) {
  std::string out;
  JsonWriter w(out);
  w.beginObject();
  w.key("crateName"); w.string(r.CrateName);
  w.key("parentPathSegments"); writeStrings(w, r.ParentPathSegments);
  w.key("seratoPath"); w.string(r.SeratoPath);
  w.key("tracks"); writeTracks(w, r.Tracks);
  w.endObject();
  return out;
}

std::string renderDatabase(const DatabaseWriteRequest& r) {
  std::string out;
  JsonWriter w(out);
  w.beginObject();
  w.key("seratoPath"); w.string(r.SeratoPath);
  w.key("tracks"); writeTracks(w, r.Tracks);
  w.endObject();
  return out;
}

}  // namespace
}  // namespace quillmix::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quillmix;
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  // The body is scanned once, and both decoders are checked against that one verdict.
  const auto scanned = requestjson::scanFirstValue(body);
  fuzz::checkOne<WriteCrateRequest>(body, scanned, decodeWriteCrateRequest, fuzz::renderCrate);
  fuzz::checkOne<DatabaseWriteRequest>(body, scanned, decodeDatabaseWriteRequest, fuzz::renderDatabase);
  return 0;
}
