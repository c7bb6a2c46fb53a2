// We decode request bodies with our own compact reader (request_json.hpp) instead
// of a JSON library: none of the well-kept ones gives the error texts that peers
// of this service see (the wording of Go's encoding/json: "unexpected EOF",
// "invalid character 'x' after object key", ...) or turns a lone surrogate escape
// into U+FFFD, and both are part of what a peer may send and observe.
#include "request_decoder.hpp"

#include <charconv>
#include <cstdint>
#include <optional>
#include <utility>

#include "request_json.hpp"

namespace quillmix {

namespace {

using requestjson::JsonCursor;
using seratowriter::FileInfo;
using seratowriter::TrackMetadata;
using seratowriter::TrackPayload;
using Kind = JsonCursor::Kind;

// Where a value is decoded to, as a kind-mismatch text names it.
struct Target {
  std::string_view record;  // the record that holds the member; empty for the body itself
  std::string_view path;    // JSON keys from the body down to the member, joined by "."
  std::string_view type;    // the member's type
};

Error mismatch(std::string_view found, const Target& target) {
  std::string text = "json: cannot unmarshal ";
  text.append(found);
  if (target.record.empty()) {
    text.append(" into Go value of type ");
  } else {
    text.append(" into Go struct field ").append(target.record).append(".").append(target.path).append(" of type ");
  }
  text.append(target.type);
  return Error(std::move(text));
}

bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// True when `key` equals the ASCII member name `name` under Unicode simple case
// folding. Besides the ASCII letters, exactly two characters fold onto an ASCII
// letter: KELVIN SIGN onto k and LATIN SMALL LETTER LONG S onto s.
bool foldedEqual(std::string_view key, std::string_view name) {
  size_t k = 0;
  for (const char n : name) {
    if (k == key.size()) return false;
    const char c = key[k];
    if (c == n || (isAsciiLetter(n) && (c | 0x20) == (n | 0x20))) {
      ++k;
      continue;
    }
    const char lower = static_cast<char>(n | 0x20);
    if (lower == 'k' && key.substr(k, 3) == "\u212A") {
      k += 3;
    } else if (lower == 's' && key.substr(k, 2) == "\u017F") {
      k += 2;
    } else {
      return false;
    }
  }
  return k == key.size();
}

// The member that `key` names: an exact match first, then a folded one; -1 for none.
template <size_t N>
int memberIndex(std::string_view key, const std::string_view (&names)[N]) {
  for (size_t i = 0; i < N; ++i) {
    if (key == names[i]) return static_cast<int>(i);
  }
  for (size_t i = 0; i < N; ++i) {
    if (foldedEqual(key, names[i])) return static_cast<int>(i);
  }
  return -1;
}

std::optional<int64_t> parseInt64(std::string_view text) {
  int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Whether the JSON number `text` has a magnitude below 1 (zero included).
bool belowOne(std::string_view text) {
  size_t i = text.starts_with('-') ? 1 : 0;
  // Decimal exponent of the leading non-zero digit, before the written exponent.
  int64_t lead = 0;
  bool seen = false;
  int64_t intDigits = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++intDigits) {
    if (!seen && text[i] != '0') {
      seen = true;
      lead = -intDigits;  // completed below once the integer part's length is known
    }
  }
  if (seen) lead += intDigits - 1;
  if (i < text.size() && text[i] == '.') {
    int64_t place = 0;
    for (++i; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
      --place;
      if (!seen && text[i] != '0') {
        seen = true;
        lead = place;
      }
    }
  }
  if (!seen) return true;
  int64_t exponent = 0;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    const bool negative = i < text.size() && text[i] == '-';
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
    for (; i < text.size(); ++i) {
      if (exponent < (int64_t{1} << 40)) exponent = exponent * 10 + (text[i] - '0');
    }
    if (negative) exponent = -exponent;
  }
  return lead + exponent < 0;
}

// The double nearest to the JSON number `text`; none when its magnitude is beyond
// the largest finite double. A number too small to represent becomes zero with
// its sign, as rounding to nearest gives.
std::optional<double> parseFloat64(std::string_view text) {
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec == std::errc{} && end == text.data() + text.size()) return value;
  if (ec == std::errc::result_out_of_range && belowOne(text)) return text.starts_with('-') ? -0.0 : 0.0;
  return std::nullopt;
}

// A list element costs far more memory than its shortest JSON form: "{}," is three
// bytes of body but a whole track record (about 450 bytes) once decoded. Without a
// bound, a body of a few megabytes of empty tracks would take gigabytes. Real
// requests, even a whole library of a few hundred thousand tracks, stay far below.
constexpr size_t kMaxElementBytes = size_t{512} << 20;
constexpr std::string_view kTooLarge = "request too large: its lists would take more than 512 MiB";

constexpr std::string_view kTrackType = "seratowriter.TrackPayload";
constexpr std::string_view kTrackListType = "[]seratowriter.TrackPayload";

class BodyDecoder {
 public:
  explicit BodyDecoder(std::string_view value) : cur_(value) {}

  const Error& error() const { return *error_; }

  bool request(WriteCrateRequest& dst) {
    static constexpr std::string_view names[] = {"seratoPath", "crateName", "parentPathSegments", "tracks"};
    constexpr std::string_view record = "writeCrateRequest";
    return body(Target{"", "", "main.writeCrateRequest"}, names, [&](int member) {
      switch (member) {
        case 0: return text(dst.SeratoPath, {record, "seratoPath", "string"});
        case 1: return text(dst.CrateName, {record, "crateName", "string"});
        case 2: return list(dst.ParentPathSegments, {record, "parentPathSegments", "[]string"}, [&](std::string& item) {
                  return text(item, {record, "parentPathSegments", "string"});
                });
        default: return tracks(dst.Tracks, record);
      }
    });
  }

  bool request(DatabaseWriteRequest& dst) {
    static constexpr std::string_view names[] = {"seratoPath", "tracks"};
    constexpr std::string_view record = "databaseWriteRequest";
    return body(Target{"", "", "main.databaseWriteRequest"}, names, [&](int member) {
      if (member == 0) return text(dst.SeratoPath, {record, "seratoPath", "string"});
      return tracks(dst.Tracks, record);
    });
  }

 private:
  bool fail(Error error) {
    error_ = std::move(error);
    return false;
  }
  bool mismatched(Kind kind, const Target& target) { return fail(mismatch(requestjson::kindName(kind), target)); }

  // The body itself: an object, or null for an empty request.
  template <size_t N, class OnMember>
  bool body(const Target& target, const std::string_view (&names)[N], OnMember&& onMember) {
    const Kind kind = cur_.peek();
    if (kind == Kind::Null) return true;
    if (kind != Kind::Object) return mismatched(kind, target);
    return members(names, onMember);
  }

  // Walks the members of the object at the cursor, calling onMember(index into
  // `names`) for each key that names a member and passing over the others.
  template <size_t N, class OnMember>
  bool members(const std::string_view (&names)[N], OnMember&& onMember) {
    cur_.enterObject();
    while (cur_.nextKey(key_)) {
      const int member = memberIndex(key_, names);
      if (member < 0) {
        cur_.skipValue();
      } else if (!onMember(member)) {
        return false;
      }
    }
    return true;
  }

  bool text(std::string& dst, const Target& target) {
    switch (const Kind kind = cur_.peek()) {
      case Kind::String: cur_.readString(dst); return true;
      case Kind::Null: cur_.skipValue(); return true;
      default: return mismatched(kind, target);
    }
  }

  bool integer(int64_t& dst, const Target& target) {
    const Kind kind = cur_.peek();
    if (kind == Kind::Null) {
      cur_.skipValue();
      return true;
    }
    if (kind != Kind::Number) return mismatched(kind, target);
    const std::string_view number = cur_.readNumber();
    const auto value = parseInt64(number);
    if (!value) return fail(mismatch(std::string("number ").append(number), target));
    dst = *value;
    return true;
  }

  bool optionalInteger(std::optional<int64_t>& dst, const Target& target) {
    if (cur_.peek() == Kind::Null) {
      cur_.skipValue();
      dst.reset();
      return true;
    }
    return integer(dst.emplace(), target);
  }

  bool optionalFloat(std::optional<double>& dst, const Target& target) {
    const Kind kind = cur_.peek();
    if (kind == Kind::Null) {
      cur_.skipValue();
      dst.reset();
      return true;
    }
    if (kind != Kind::Number) return mismatched(kind, target);
    const std::string_view number = cur_.readNumber();
    const auto value = parseFloat64(number);
    if (!value) return fail(mismatch(std::string("number ").append(number), target));
    dst = *value;
    return true;
  }

  // Counts `n` more list elements of `size` bytes against the request's budget.
  bool spend(size_t n, size_t size) {
    if (n > (kMaxElementBytes - spent_) / size) return fail(Error(std::string(kTooLarge)));
    spent_ += n * size;
    return true;
  }

  // A list decoded over `dst`: element i goes into the existing element i when
  // there is one, new elements start empty, and the list takes the new length.
  template <class T, class DecodeElement>
  bool list(std::vector<T>& dst, const Target& target, DecodeElement&& element) {
    const Kind kind = cur_.peek();
    if (kind == Kind::Null) {
      cur_.skipValue();
      dst.clear();
      return true;
    }
    if (kind != Kind::Array) return mismatched(kind, target);
    // Large records are allocated once rather than moved on every growth.
    if constexpr (sizeof(T) > 64) {
      const size_t count = cur_.countElements();
      if (count > dst.size() && !spend(count - dst.size(), sizeof(T))) return false;
      dst.reserve(count);
    }
    cur_.enterArray();
    size_t count = 0;
    while (cur_.nextElement()) {
      if (count == dst.size()) {
        if constexpr (sizeof(T) <= 64) {
          if (!spend(1, sizeof(T))) return false;
        }
        dst.emplace_back();
      }
      if (!element(dst[count])) return false;
      ++count;
    }
    dst.erase(dst.begin() + static_cast<std::ptrdiff_t>(count), dst.end());
    return true;
  }

  bool tracks(std::vector<TrackPayload>& dst, std::string_view record) {
    return list(dst, {record, "tracks", kTrackListType},
                [&](TrackPayload& item) { return track(item, {record, "tracks", kTrackType}); });
  }

  bool track(TrackPayload& dst, const Target& target) {
    static constexpr std::string_view names[] = {"filePath", "metadata", "fileInfo"};
    const Kind kind = cur_.peek();
    if (kind == Kind::Null) {
      cur_.skipValue();
      return true;
    }
    if (kind != Kind::Object) return mismatched(kind, target);
    return members(names, [&](int member) {
      switch (member) {
        case 0: return text(dst.FilePath, {"TrackPayload", "tracks.filePath", "string"});
        case 1: return metadata(dst.Metadata);
        default: return fileInfo(dst.FileInfo);
      }
    });
  }

  // An optional record: null removes it, an object is decoded into it (made empty
  // first when absent).
  template <class Record, class DecodeMembers>
  bool optionalRecord(std::optional<Record>& dst, const Target& target, DecodeMembers&& decodeMembers) {
    const Kind kind = cur_.peek();
    if (kind == Kind::Null) {
      cur_.skipValue();
      dst.reset();
      return true;
    }
    if (kind != Kind::Object) return mismatched(kind, target);
    return decodeMembers(dst ? *dst : dst.emplace());
  }

  bool metadata(std::optional<TrackMetadata>& dst) {
    static constexpr std::string_view names[] = {"title", "artist",  "album",     "genre",  "bpm",
                                                 "key",   "year",    "label",     "comment", "playCount",
                                                 "rating", "lastPlayed", "deck", "color"};
    constexpr std::string_view record = "TrackMetadata";
    return optionalRecord(dst, {"TrackPayload", "tracks.metadata", "seratowriter.TrackMetadata"}, [&](TrackMetadata& m) {
      return members(names, [&](int member) {
        switch (member) {
          case 0: return text(m.Title, {record, "tracks.metadata.title", "string"});
          case 1: return text(m.Artist, {record, "tracks.metadata.artist", "string"});
          case 2: return text(m.Album, {record, "tracks.metadata.album", "string"});
          case 3: return list(m.Genre, {record, "tracks.metadata.genre", "[]string"}, [&](std::string& item) {
                    return text(item, {record, "tracks.metadata.genre", "string"});
                  });
          case 4: return optionalFloat(m.BPM, {record, "tracks.metadata.bpm", "float64"});
          case 5: return text(m.Key, {record, "tracks.metadata.key", "string"});
          case 6: return optionalInteger(m.Year, {record, "tracks.metadata.year", "int64"});
          case 7: return text(m.Label, {record, "tracks.metadata.label", "string"});
          case 8: return text(m.Comment, {record, "tracks.metadata.comment", "string"});
          case 9: return optionalInteger(m.PlayCount, {record, "tracks.metadata.playCount", "int64"});
          case 10: return optionalInteger(m.Rating, {record, "tracks.metadata.rating", "int64"});
          case 11: return text(m.LastPlayed, {record, "tracks.metadata.lastPlayed", "string"});
          case 12: return text(m.Deck, {record, "tracks.metadata.deck", "string"});
          default: return text(m.Color, {record, "tracks.metadata.color", "string"});
        }
      });
    });
  }

  bool fileInfo(std::optional<FileInfo>& dst) {
    static constexpr std::string_view names[] = {"sizeBytes", "bitrate", "durationMs", "sampleRate"};
    constexpr std::string_view record = "FileInfo";
    return optionalRecord(dst, {"TrackPayload", "tracks.fileInfo", "seratowriter.FileInfo"}, [&](FileInfo& f) {
      return members(names, [&](int member) {
        switch (member) {
          case 0: return integer(f.SizeBytes, {record, "tracks.fileInfo.sizeBytes", "int64"});
          case 1: return integer(f.Bitrate, {record, "tracks.fileInfo.bitrate", "int64"});
          case 2: return integer(f.DurationMs, {record, "tracks.fileInfo.durationMs", "int64"});
          default: return integer(f.SampleRate, {record, "tracks.fileInfo.sampleRate", "int64"});
        }
      });
    });
  }

  JsonCursor cur_;
  std::string key_;  // the current key, reused so that keys cost no allocation
  std::optional<Error> error_;
  size_t spent_ = 0;  // bytes of list elements decoded so far
};

template <class Request>
Result<Request> decodeRequest(std::string_view body) {
  const auto end = requestjson::scanFirstValue(body);
  if (!end) return std::unexpected(end.error());
  BodyDecoder decoder(body.substr(0, *end));
  Request request;
  if (!decoder.request(request)) return std::unexpected(decoder.error());
  return request;
}

}  // namespace

Result<WriteCrateRequest> decodeWriteCrateRequest(std::string_view body) {
  return decodeRequest<WriteCrateRequest>(body);
}

Result<DatabaseWriteRequest> decodeDatabaseWriteRequest(std::string_view body) {
  return decodeRequest<DatabaseWriteRequest>(body);
}

}  // namespace quillmix
