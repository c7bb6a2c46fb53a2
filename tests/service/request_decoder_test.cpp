/*
 * Tests the two JSON request decoders, decodeWriteCrateRequest and decodeDatabaseWriteRequest,
 * against exact error texts and decoded values. The areas covered are syntax, nesting depth,
 * top-level kind, key matching, repeated keys, number range, string unescaping, null handling and
 * list size. crateError and databaseError reduce a decode result to its error text or "<ok>".
 * crateOk, trackOk and metadataOk wrap a fragment in the smallest enclosing body and unwrap down
 * to the part under test. On failure they record a non-fatal failure and return an empty value, so
 * one bad case does not stop the rest of a table.
 */
#include "request_decoder.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <string>
#include <string_view>

namespace quillmix {
namespace {

using namespace std::string_literals;

// The decoder's error text for a write-crate body, or "<ok>" when it decodes.
std::string crateError(std::string_view body) {
  // The result converts to true on success, and error() is read only on the failure branch.
  const auto decoded = decodeWriteCrateRequest(body);
  // Returning "<ok>" for success lets tables compare passing and failing bodies as one string
  // each.
  return decoded ? "<ok>" : decoded.error().text();
}

// Same reduction as crateError but through the database-write decoder, so shared checks can be run
// against both entry points.
std::string databaseError(std::string_view body) {
  const auto decoded = decodeDatabaseWriteRequest(body);
  return decoded ? "<ok>" : decoded.error().text();
}

// Returns the decoded request, or a default-constructed one after a non-fatal failure, so later
// expectations fail on empty fields instead of the test crashing.
WriteCrateRequest crateOk(std::string_view body) {
  auto decoded = decodeWriteCrateRequest(body);
  if (!decoded) {
    ADD_FAILURE() << "body " << body << " failed: " << decoded.error().text();
    return {};
  }
  // Moving out of the result avoids copying the decoded track list.
  return *std::move(decoded);
}

// The first track of a write-crate body whose "tracks" holds `track`.
seratowriter::TrackPayload trackOk(std::string_view track) {
  // Wraps the fragment as the only element of "tracks"; for example, {"filePath":"/a"} decodes the
  // body {"seratoPath":"/lib","tracks":[{"filePath":"/a"}]}.
  const auto request = crateOk(R"({"seratoPath":"/lib","tracks":[)"s.append(track).append("]}"));
  // A fragment with a top-level comma would yield more than one track, and that is reported
  // instead of silently taking the first.
  if (request.Tracks.size() != 1) {
    ADD_FAILURE() << "track " << track << " gave " << request.Tracks.size() << " tracks";
    return {};
  }
  return request.Tracks[0];
}

// Two levels of wrapping: the metadata goes under a track whose filePath is "/a.mp3", which in
// turn goes under trackOk's body.
seratowriter::TrackMetadata metadataOk(std::string_view metadata) {
  const auto track = trackOk(R"({"filePath":"/a.mp3","metadata":)"s.append(metadata).append("}"));
  // Metadata is an optional record and null leaves it disengaged, which this helper treats as a
  // failure, so null-metadata cases use trackOk instead.
  if (!track.Metadata) {
    ADD_FAILURE() << "metadata " << metadata << " is absent";
    return {};
  }
  return *track.Metadata;
}

// One table row: a request body and the exact error text the decoder must give for it.
struct ErrorCase {
  std::string body;
  std::string error;
};

// Blank input has no value at all and reads as "EOF"; every other case starts a value, key,
// escape, literal or number and stops inside it, giving "unexpected EOF" from both decoders.
TEST(RequestDecoderSyntax, EndOfInput) {
  const ErrorCase cases[] = {
      {"", "EOF"},
      {" \t\r\n ", "EOF"},
      {"{", "unexpected EOF"},
      {"  [", "unexpected EOF"},
      {"[1,", "unexpected EOF"},
      {R"({"seratoPath":"/lib")", "unexpected EOF"},
      {R"({"seratoPath":"/lib",)", "unexpected EOF"},
      {R"({"seratoPath")", "unexpected EOF"},
      {R"({"seratoPath":)", "unexpected EOF"},
      {R"({"seratoPath":"/li)", "unexpected EOF"},
      {R"({"a":"\)", "unexpected EOF"},
      {R"({"a":"\u00)", "unexpected EOF"},
      {R"({"a":tr)", "unexpected EOF"},
      {R"({"a":12)", "unexpected EOF"},
      {"-", "unexpected EOF"},
      {"1.", "unexpected EOF"},
      {"1e+", "unexpected EOF"},
      {"nul", "unexpected EOF"},
  };
  // Each body is run through both decoders, whose end-of-input texts must agree.
  for (const auto& c : cases) {
    EXPECT_EQ(crateError(c.body), c.error) << c.body;
    EXPECT_EQ(databaseError(c.body), c.error) << c.body;
  }
}

// Each message names the offending byte and the scanner state it was found in; for example, '}'
// right after "1." is "after decimal point", while '}' after "1e" is "in exponent".
TEST(RequestDecoderSyntax, InvalidCharacterTexts) {
  // In {"a":01} the 0 is already a complete number, so the '1' is reported after a key:value pair
  // rather than inside the literal.
  const ErrorCase cases[] = {
      {"x", "invalid character 'x' looking for beginning of value"},
      {R"({"a":})", "invalid character '}' looking for beginning of value"},
      {"[1,]", "invalid character ']' looking for beginning of value"},
      {"{x", "invalid character 'x' looking for beginning of object key string"},
      {R"({"a":1,})", "invalid character '}' looking for beginning of object key string"},
      {R"({"a" 1})", "invalid character '1' after object key"},
      {R"({"a":1 "b":2})", "invalid character '\"' after object key:value pair"},
      {R"({"a":01})", "invalid character '1' after object key:value pair"},
      {R"({"a":[1 2]})", "invalid character '2' after array element"},
      {R"({"a":[1}})", "invalid character '}' after array element"},
      {"{\"a\":\"x\ty\"}", "invalid character '\\t' in string literal"},
      {"{\"a\":\"x\ny\"}", "invalid character '\\n' in string literal"},
      {R"({"a":"\q"})", "invalid character 'q' in string escape code"},
      {R"({"a":"\U0041"})", "invalid character 'U' in string escape code"},
      {R"({"a":"\u12g4"})", "invalid character 'g' in \\u hexadecimal character escape"},
      {R"({"a":-x})", "invalid character 'x' in numeric literal"},
      {R"({"a":-.5})", "invalid character '.' in numeric literal"},
      {R"({"a":1.})", "invalid character '}' after decimal point in numeric literal"},
      {R"({"a":1.e5})", "invalid character 'e' after decimal point in numeric literal"},
      {R"({"a":1e})", "invalid character '}' in exponent of numeric literal"},
      {R"({"a":1e+})", "invalid character '}' in exponent of numeric literal"},
      {R"({"a":tRue})", "invalid character 'R' in literal true (expecting 'r')"},
      {R"({"a":trUe})", "invalid character 'U' in literal true (expecting 'u')"},
      {R"({"a":tru})", "invalid character '}' in literal true (expecting 'e')"},
      {R"({"a":fa1se})", "invalid character '1' in literal false (expecting 'l')"},
      {R"({"a":fals })", "invalid character ' ' in literal false (expecting 'e')"},
      {R"({"a":nUll})", "invalid character 'U' in literal null (expecting 'u')"},
      {R"({"a":nul})", "invalid character '}' in literal null (expecting 'l')"},
      {R"({"a":True})", "invalid character 'T' looking for beginning of value"},
      {R"({"a":+1})", "invalid character '+' looking for beginning of value"},
      {R"({"a":'x'})", "invalid character '\\'' looking for beginning of value"},
  };
  for (const auto& c : cases) EXPECT_EQ(crateError(c.body), c.error) << c.body;
}

// The offending byte is shown as a character literal with the escapes of a
// quoted string; bytes of 0x80 and above stand for the code point of that number.
TEST(RequestDecoderSyntax, OffendingByteQuoting) {
  // Only the first byte of a multi-byte sequence is reported, because scanning stops at it before
  // any later byte is read.
  const ErrorCase cases[] = {
      {"{'", R"(invalid character '\'' looking for beginning of object key string)"},
      {"{\\", R"(invalid character '\\' looking for beginning of object key string)"},
      {R"({"a" ")", R"(invalid character '"' after object key)"},
      {"{\x00"s, R"(invalid character '\x00' looking for beginning of object key string)"},
      {"{\x1f", R"(invalid character '\x1f' looking for beginning of object key string)"},
      {"{\x7f", R"(invalid character '\x7f' looking for beginning of object key string)"},
      {"{\a", R"(invalid character '\a' looking for beginning of object key string)"},
      {"{\b", R"(invalid character '\b' looking for beginning of object key string)"},
      {"{\f", R"(invalid character '\f' looking for beginning of object key string)"},
      {"{\v", R"(invalid character '\v' looking for beginning of object key string)"},
      {"{\x85", R"(invalid character '\u0085' looking for beginning of object key string)"},
      {"{\xa0", R"(invalid character '\u00a0' looking for beginning of object key string)"},
      {"{\xad", R"(invalid character '\u00ad' looking for beginning of object key string)"},
      {"{\xc3\xa9", "invalid character '\xc3\x83' looking for beginning of object key string"},
      {"{\xff", "invalid character '\xc3\xbf' looking for beginning of object key string"},
      {"\xef\xbb\xbf{}", "invalid character '\xc3\xaf' looking for beginning of value"},
  };
  for (const auto& c : cases) EXPECT_EQ(crateError(c.body), c.error) << c.body;
}

// The whole value is checked for syntax before kinds are applied, so a wrong-kind member earlier
// in the body does not hide a later syntax error or truncation.
TEST(RequestDecoderSyntax, SyntaxErrorWinsOverEarlierKindMismatch) {
  EXPECT_EQ(crateError(R"({"seratoPath":5,"tracks":[}")"),
            "invalid character '}' looking for beginning of value");
  // The number for seratoPath would be a kind error, but the unterminated object is what gets
  // reported.
  EXPECT_EQ(crateError(R"({"seratoPath":5,"crateName":"x")"), "unexpected EOF");
  // The same ordering holds in the database decoder: the string given for tracks is not what is
  // reported.
  EXPECT_EQ(databaseError(R"({"tracks":"x","seratoPath":"/lib" "x":1})"),
            "invalid character '\"' after object key:value pair");
}

TEST(RequestDecoderSyntax, NestingIsLimitedWithoutRecursion) {
  // nested(3) gives "[[[]]]", three levels of arrays.
  const auto nested = [](size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  // The body object is one level, so 9,999 arrays inside it reach the limit exactly.
  auto request = crateOk(R"({"extra":)" + nested(9999) + R"(,"seratoPath":"/lib"})");
  EXPECT_EQ(request.SeratoPath, "/lib");
  // One level more, 10,001 counting the body object, is refused and names the '[' that crossed the
  // limit.
  EXPECT_EQ(crateError(R"({"extra":)" + nested(10000) + R"(,"seratoPath":"/lib"})"),
            "invalid character '[' exceeded max depth");

  // Objects count toward depth just as arrays do.
  std::string objects;
  for (int i = 0; i < 10000; ++i) objects += R"({"a":)";
  // With 10,000 nested {"a": prefixes closed by 10,000 braces, the depth is exactly the limit and
  // the body decodes.
  EXPECT_EQ(crateError(objects + "1" + std::string(10000, '}')), "<ok>");
  // A 10,001st object is refused at its opening brace, even though the body is also unterminated.
  EXPECT_EQ(crateError(objects + R"({"a":1)"), "invalid character '{' exceeded max depth");

  // Hostile bodies: refused at the first byte past the limit, whatever follows.
  EXPECT_EQ(crateError(std::string(1'000'000, '[')), "invalid character '[' exceeded max depth");
  // The limit also applies inside a member value of the database decoder.
  EXPECT_EQ(databaseError(R"({"tracks":)" + std::string(1'000'000, '[')),
            "invalid character '[' exceeded max depth");
  // Under the limit, an unclosed nest is cut short, not a depth error.
  EXPECT_EQ(crateError(std::string(10000, '[')), "unexpected EOF");
  // Deep but valid values are refused by kind without descending into them.
  EXPECT_EQ(crateError(R"({"seratoPath":)" + nested(9999) + "}"),
            "json: cannot unmarshal array into Go struct field writeCrateRequest.seratoPath of type string");
}

// Decoding stops after the first complete top-level value, and nothing after it is examined, not
// even invalid bytes or a second object.
TEST(RequestDecoderBody, OnlyTheFirstValueIsRead) {
  EXPECT_EQ(crateOk(R"({"seratoPath":"/a"}{"seratoPath":"/b"})").SeratoPath, "/a");
  EXPECT_EQ(crateOk(" \n{\"seratoPath\":\"/a\"} trailing garbage \xff\x00 [[[ \"unclosed"s).SeratoPath, "/a");
  // A body of null decodes to a default request, and the "{" after it is never read.
  EXPECT_EQ(crateOk("null{").SeratoPath, "");
  EXPECT_EQ(crateOk("null,garbage").SeratoPath, "");
  // A scalar ends at the first byte that cannot continue it; it is then refused by kind.
  EXPECT_EQ(crateError("5x"), "json: cannot unmarshal number into Go value of type main.writeCrateRequest");
  // "01" stops after the 0, and what is refused is the number's kind, not the leading zero.
  EXPECT_EQ(crateError("01"), "json: cannot unmarshal number into Go value of type main.writeCrateRequest");
  EXPECT_EQ(crateError("truex"), "json: cannot unmarshal bool into Go value of type main.writeCrateRequest");
}

// Only an object or null can become a request; any other top-level kind is refused with the kind
// and the request type named.
TEST(RequestDecoderBody, TopLevelMustBeObjectOrNull) {
  const struct {
    std::string body, kind;
  } cases[] = {{"[]", "array"}, {"[1,2]", "array"}, {R"("x")", "string"}, {"-1.5e3", "number"},
               {"true", "bool"}, {"false", "bool"}};
  // Each kind is checked against both decoders, whose messages differ only in the type name.
  for (const auto& c : cases) {
    EXPECT_EQ(crateError(c.body), "json: cannot unmarshal " + c.kind + " into Go value of type main.writeCrateRequest")
        << c.body;
    EXPECT_EQ(databaseError(c.body),
              "json: cannot unmarshal " + c.kind + " into Go value of type main.databaseWriteRequest")
        << c.body;
  }
  // Whitespace around a top-level null is allowed.
  const auto empty = crateOk(" null ");
  EXPECT_EQ(empty.SeratoPath, "");
  EXPECT_TRUE(empty.Tracks.empty());
  EXPECT_TRUE(decodeDatabaseWriteRequest("null").has_value());
  // An empty object gives the same defaults as null.
  EXPECT_TRUE(crateOk("{}").SeratoPath.empty());
}

// Every known member is set once, so each can be traced to its field; the second track shows that
// an absent metadata or fileInfo leaves the optional disengaged.
TEST(RequestDecoderBody, DecodesEveryMember) {
  const auto request = crateOk(R"({
    "seratoPath": "/Users/dj/Music/_Serato_",
    "crateName": "Warm Up",
    "parentPathSegments": ["Gigs", "2024"],
    "tracks": [
      {"filePath": "/Users/dj/Music/a.mp3",
       "metadata": {"title": "T", "artist": "A", "album": "Al", "genre": ["House", "Disco"],
                    "bpm": 123.45, "key": "8A", "year": 1999, "label": "L", "comment": "C",
                    "playCount": 0, "rating": -3, "lastPlayed": "yesterday", "deck": "1", "color": "#ff0000"},
       "fileInfo": {"sizeBytes": 1048576, "bitrate": 320, "durationMs": 215000, "sampleRate": 44100}},
      {"filePath": "/Users/dj/Music/b.flac"}
    ]})");
  EXPECT_EQ(request.SeratoPath, "/Users/dj/Music/_Serato_");
  EXPECT_EQ(request.CrateName, "Warm Up");
  EXPECT_EQ(request.ParentPathSegments, (std::vector<std::string>{"Gigs", "2024"}));
  ASSERT_EQ(request.Tracks.size(), 2u);

  const auto& first = request.Tracks[0];
  EXPECT_EQ(first.FilePath, "/Users/dj/Music/a.mp3");
  ASSERT_TRUE(first.Metadata);
  const auto& m = *first.Metadata;
  EXPECT_EQ(m.Title, "T");
  EXPECT_EQ(m.Artist, "A");
  EXPECT_EQ(m.Album, "Al");
  EXPECT_EQ(m.Genre, (std::vector<std::string>{"House", "Disco"}));
  // The comparison is exact, so the decoder must yield the same double that the C++ literal 123.45
  // does.
  EXPECT_EQ(m.BPM, 123.45);
  EXPECT_EQ(m.Key, "8A");
  EXPECT_EQ(m.Year, 1999);
  EXPECT_EQ(m.Label, "L");
  EXPECT_EQ(m.Comment, "C");
  EXPECT_EQ(m.PlayCount, 0);  // a present zero is a value
  // A negative rating is stored as given; no range narrower than int64 is applied here.
  EXPECT_EQ(m.Rating, -3);
  EXPECT_EQ(m.LastPlayed, "yesterday");
  EXPECT_EQ(m.Deck, "1");
  EXPECT_EQ(m.Color, "#ff0000");
  ASSERT_TRUE(first.FileInfo);
  EXPECT_EQ(first.FileInfo->SizeBytes, 1048576);
  EXPECT_EQ(first.FileInfo->Bitrate, 320);
  EXPECT_EQ(first.FileInfo->DurationMs, 215000);
  EXPECT_EQ(first.FileInfo->SampleRate, 44100);

  const auto& second = request.Tracks[1];
  EXPECT_EQ(second.FilePath, "/Users/dj/Music/b.flac");
  EXPECT_FALSE(second.Metadata);
  EXPECT_FALSE(second.FileInfo);

  // The body also carries crateName, yet decoding succeeds and the checked members come through.
  const auto database = decodeDatabaseWriteRequest(
      R"({"seratoPath":"/lib","crateName":"ignored here","tracks":[{"filePath":"/x.mp3","metadata":{"bpm":90}}]})");
  ASSERT_TRUE(database) << database.error().text();
  EXPECT_EQ(database->SeratoPath, "/lib");
  ASSERT_EQ(database->Tracks.size(), 1u);
  EXPECT_EQ(database->Tracks[0].FilePath, "/x.mp3");
  // A bpm written as an integer decodes into the floating field as 90.0.
  EXPECT_EQ(database->Tracks[0].Metadata->BPM, 90.0);
}

// A key sets a member when it equals the member's name exactly, or matches under simple Unicode
// case folding after its escapes are decoded. Any other key is passed over without an error.
TEST(RequestDecoderKeys, ExactOrCaseFoldedMatch) {
  const struct {
    std::string key;
    bool sets;
  } cases[] = {
      {"seratoPath", true},
      {"SERATOPATH", true},
      {"SeratoPath", true},
      {"seratopath", true},
      {R"(\u0073eratoPath)", true},       // keys are unescaped before matching
      {"\xc5\xbf" "eratoPath", true},     // LATIN SMALL LETTER LONG S folds onto s
      {R"(\u017feratoPath)", true},
      {"seratoPat", false},
      {"seratoPathh", false},
      {"serato_path", false},
      {" seratoPath", false},
      {"\xc3\x9f" "eratoPath", false},  // sharp s is not a simple fold of s
      {"\xff" "eratoPath", false},
  };
  for (const auto& c : cases) {
    // Each key is tried alone; a non-matching key leaves seratoPath empty while the body still
    // decodes.
    const auto request = crateOk(R"({")" + c.key + R"(":"/lib"})");
    EXPECT_EQ(request.SeratoPath, c.sets ? "/lib" : "") << c.key;
  }
  // KELVIN SIGN folds onto k, inside nested records too; the dotted capital I does not fold onto i.
  EXPECT_EQ(metadataOk("{\"\xe2\x84\xaa" "EY\":\"8A\"}").Key, "8A");
  // The key does not match, so title stays empty and no error is raised.
  EXPECT_EQ(metadataOk(R"({"T\u0130TLE":"x"})").Title, "");
  // Case folding applies in every nested record: upper-case keys reach FileInfo.SizeBytes here.
  EXPECT_EQ(trackOk(R"({"FILEPATH":"/a","MetaData":{"BPM":100},"FILEINFO":{"SIZEBYTES":7}})").FileInfo->SizeBytes, 7);
  EXPECT_EQ(trackOk(R"({"FILEPATH":"/a","MetaData":{"BPM":100}})").Metadata->BPM, 100.0);
}

// When several keys match one member, each is decoded in body order, so the last one that sets a
// value is what remains.
TEST(RequestDecoderKeys, LaterDuplicateWins) {
  // Both spellings match seratoPath, so their order alone decides the result.
  EXPECT_EQ(crateOk(R"({"seratoPath":"A","SERATOPATH":"B"})").SeratoPath, "B");
  EXPECT_EQ(crateOk(R"({"SERATOPATH":"B","seratoPath":"A"})").SeratoPath, "A");
  // null leaves a text as it was.
  EXPECT_EQ(crateOk(R"({"seratoPath":"A","seratoPath":null})").SeratoPath, "A");
  // A later value of the wrong kind is still an error.
  EXPECT_EQ(crateError(R"({"seratoPath":"A","seratoPath":1})"),
            "json: cannot unmarshal number into Go struct field writeCrateRequest.seratoPath of type string");
  // "Bpm" matches bpm, and the later 101.5 replaces 100.
  EXPECT_EQ(metadataOk(R"({"bpm":100,"Bpm":101.5})").BPM, 101.5);
  // For optional numbers a later null clears the earlier value, unlike text, where null leaves it
  // as it was.
  EXPECT_FALSE(metadataOk(R"({"bpm":100,"bpm":null})").BPM);
  EXPECT_FALSE(metadataOk(R"({"year":1,"year":null})").Year);
}

// Values under unrecognised keys are skipped whole at any depth, including strings that hold
// brackets, braces and escaped quotes; the skipped text must still be valid.
TEST(RequestDecoderKeys, UnknownKeysArePassedOverWhateverTheirValue) {
  const auto request = crateOk(R"({
    "_comment": {"a": [1, {"b": null}, "}]\"{["], "c": "\u005d"},
    "seratoPath": "/lib",
    "extra": [[], {}, -0.5e-7, true, false, null, "x"],
    "tracks": [{"rank": {"x": "}"}, "filePath": "/a.mp3",
                "metadata": {"mood": ["]"], "title": "T"}, "fileInfo": {"codec": "mp3", "bitrate": 256}}],
    "crateName": "C"})");
  // Members on either side of the skipped values all decode, so each skip ended at the right
  // closing byte.
  EXPECT_EQ(request.SeratoPath, "/lib");
  EXPECT_EQ(request.CrateName, "C");
  ASSERT_EQ(request.Tracks.size(), 1u);
  EXPECT_EQ(request.Tracks[0].FilePath, "/a.mp3");
  EXPECT_EQ(request.Tracks[0].Metadata->Title, "T");
  EXPECT_EQ(request.Tracks[0].FileInfo->Bitrate, 256);
  // The ignored value must still be valid.
  EXPECT_EQ(crateError(R"({"_comment":[1,2,],"seratoPath":"/lib"})"),
            "invalid character ']' looking for beginning of value");
}

// A value of the wrong kind is refused with its JSON kind, a dotted path and the target type.
// Inside nested records the path starts with the record type holding the field. A wrong list
// element names the element type, such as string, while a wrong value for the whole list names the
// list type, such as []string.
TEST(RequestDecoderKinds, MismatchNamesKindPathAndType) {
  // When a number has the right kind but cannot be stored, the message quotes the literal as
  // written, e.g. "number 2e3". This covers a fraction, decimal point or exponent in an int64
  // field, even for a whole value, and any value past the int64 or double range.
  const ErrorCase cases[] = {
      {R"({"seratoPath":5})", "json: cannot unmarshal number into Go struct field writeCrateRequest.seratoPath of type string"},
      {R"({"seratoPath":{}})", "json: cannot unmarshal object into Go struct field writeCrateRequest.seratoPath of type string"},
      {R"({"seratoPath":["/lib"]})", "json: cannot unmarshal array into Go struct field writeCrateRequest.seratoPath of type string"},
      {R"({"crateName":false})", "json: cannot unmarshal bool into Go struct field writeCrateRequest.crateName of type string"},
      {R"({"parentPathSegments":"a/b"})", "json: cannot unmarshal string into Go struct field writeCrateRequest.parentPathSegments of type []string"},
      {R"({"parentPathSegments":["a",2]})", "json: cannot unmarshal number into Go struct field writeCrateRequest.parentPathSegments of type string"},
      {R"({"tracks":{}})", "json: cannot unmarshal object into Go struct field writeCrateRequest.tracks of type []seratowriter.TrackPayload"},
      {R"({"tracks":["/a.mp3"]})", "json: cannot unmarshal string into Go struct field writeCrateRequest.tracks of type seratowriter.TrackPayload"},
      {R"({"tracks":[{"filePath":1}]})", "json: cannot unmarshal number into Go struct field TrackPayload.tracks.filePath of type string"},
      {R"({"tracks":[{"metadata":"x"}]})", "json: cannot unmarshal string into Go struct field TrackPayload.tracks.metadata of type seratowriter.TrackMetadata"},
      {R"({"tracks":[{"metadata":[]}]})", "json: cannot unmarshal array into Go struct field TrackPayload.tracks.metadata of type seratowriter.TrackMetadata"},
      {R"({"tracks":[{"fileInfo":true}]})", "json: cannot unmarshal bool into Go struct field TrackPayload.tracks.fileInfo of type seratowriter.FileInfo"},
      {R"({"tracks":[{"metadata":{"title":7}}]})", "json: cannot unmarshal number into Go struct field TrackMetadata.tracks.metadata.title of type string"},
      {R"({"tracks":[{"metadata":{"genre":"House"}}]})", "json: cannot unmarshal string into Go struct field TrackMetadata.tracks.metadata.genre of type []string"},
      {R"({"tracks":[{"metadata":{"genre":[null,{}]}}]})", "json: cannot unmarshal object into Go struct field TrackMetadata.tracks.metadata.genre of type string"},
      {R"({"tracks":[{"metadata":{"bpm":"120"}}]})", "json: cannot unmarshal string into Go struct field TrackMetadata.tracks.metadata.bpm of type float64"},
      {R"({"tracks":[{"metadata":{"bpm":1e400}}]})", "json: cannot unmarshal number 1e400 into Go struct field TrackMetadata.tracks.metadata.bpm of type float64"},
      {R"({"tracks":[{"metadata":{"bpm":-1.7976931348623159e308}}]})", "json: cannot unmarshal number -1.7976931348623159e308 into Go struct field TrackMetadata.tracks.metadata.bpm of type float64"},
      {R"({"tracks":[{"metadata":{"year":1.5}}]})", "json: cannot unmarshal number 1.5 into Go struct field TrackMetadata.tracks.metadata.year of type int64"},
      {R"({"tracks":[{"metadata":{"year":2.0}}]})", "json: cannot unmarshal number 2.0 into Go struct field TrackMetadata.tracks.metadata.year of type int64"},
      {R"({"tracks":[{"metadata":{"year":2e3}}]})", "json: cannot unmarshal number 2e3 into Go struct field TrackMetadata.tracks.metadata.year of type int64"},
      {R"({"tracks":[{"metadata":{"year":9223372036854775808}}]})", "json: cannot unmarshal number 9223372036854775808 into Go struct field TrackMetadata.tracks.metadata.year of type int64"},
      {R"({"tracks":[{"metadata":{"playCount":"3"}}]})", "json: cannot unmarshal string into Go struct field TrackMetadata.tracks.metadata.playCount of type int64"},
      {R"({"tracks":[{"metadata":{"rating":true}}]})", "json: cannot unmarshal bool into Go struct field TrackMetadata.tracks.metadata.rating of type int64"},
      {R"({"tracks":[{"fileInfo":{"sizeBytes":1.0}}]})", "json: cannot unmarshal number 1.0 into Go struct field FileInfo.tracks.fileInfo.sizeBytes of type int64"},
      {R"({"tracks":[{"fileInfo":{"durationMs":-9223372036854775809}}]})", "json: cannot unmarshal number -9223372036854775809 into Go struct field FileInfo.tracks.fileInfo.durationMs of type int64"},
      {R"({"tracks":[{"fileInfo":{"sampleRate":[]}}]})", "json: cannot unmarshal array into Go struct field FileInfo.tracks.fileInfo.sampleRate of type int64"},
      // The first mismatch in the body is the one reported.
      {R"({"crateName":1,"seratoPath":true})", "json: cannot unmarshal number into Go struct field writeCrateRequest.crateName of type string"},
      {R"({"tracks":[{"filePath":"/a"},{"metadata":{"key":8}},{"filePath":9}]})", "json: cannot unmarshal number into Go struct field TrackMetadata.tracks.metadata.key of type string"},
  };
  // Rows go through the crate decoder only; the last two rows show decoding stops at the first
  // mismatch in body order, so the later filePath 9 is never reached.
  for (const auto& c : cases) EXPECT_EQ(crateError(c.body), c.error) << c.body;

  // The database decoder puts its own record name, databaseWriteRequest, at the head of the path.
  EXPECT_EQ(databaseError(R"({"seratoPath":5})"),
            "json: cannot unmarshal number into Go struct field databaseWriteRequest.seratoPath of type string");
  EXPECT_EQ(databaseError(R"({"tracks":[1]})"),
            "json: cannot unmarshal number into Go struct field databaseWriteRequest.tracks of type seratowriter.TrackPayload");
}

// Integer fields take the whole int64 range, and -0 gives 0; one past either end is refused, as
// the kind tests show.
TEST(RequestDecoderNumbers, IntegersInRange) {
  const struct {
    std::string text;
    int64_t value;
  } cases[] = {{"0", 0}, {"-0", 0}, {"2024", 2024}, {"-44", -44},
               {"9223372036854775807", std::numeric_limits<int64_t>::max()},
               {"-9223372036854775808", std::numeric_limits<int64_t>::min()}};
  for (const auto& c : cases) {
    // Each text is checked both in a metadata field and in a fileInfo field.
    EXPECT_EQ(metadataOk(R"({"year":)" + c.text + "}").Year, c.value) << c.text;
    EXPECT_EQ(trackOk(R"({"fileInfo":{"bitrate":)" + c.text + "}}").FileInfo->Bitrate, c.value) << c.text;
  }
}

// bpm takes the double nearest the decimal text, even for long mantissas and at the subnormal
// boundary. The texts ...328e-324 and ...327e-324 fall on either side of half the smallest
// subnormal, so they round to it and to zero. A value that rounds below it becomes zero rather
// than an error.
TEST(RequestDecoderNumbers, TempoIsNearestDouble) {
  const struct {
    std::string text;
    double value;
  } cases[] = {
      {"128", 128.0},
      {"128.50", 128.5},
      {"0.1", 0.1},
      {"1E2", 100.0},
      {"12.5e+1", 125.0},
      {"123456789012345678901234567890", 1.2345678901234568e29},
      {"1.7976931348623157e308", std::numeric_limits<double>::max()},
      {"5e-324", std::numeric_limits<double>::denorm_min()},
      {"2.4703282292062328e-324", std::numeric_limits<double>::denorm_min()},
      {"2.4703282292062327e-324", 0.0},
      {"1e-400", 0.0},
      {"0." + std::string(400, '0') + "1", 0.0},
      {"0." + std::string(400, '0') + "1e400", 0.1},
      {"1" + std::string(400, '0') + "e-400", 1.0},
      {"100000000000000000000000000000000000000000e-400", 0.0},  // 1e-359
  };
  // Every case here must come out non-negative, so positive underflow gives +0.
  for (const auto& c : cases) {
    const auto bpm = metadataOk(R"({"bpm":)" + c.text + "}").BPM;
    ASSERT_TRUE(bpm) << c.text;
    EXPECT_EQ(*bpm, c.value) << c.text;
    EXPECT_FALSE(std::signbit(*bpm)) << c.text;
  }
  // Negative zero, written or reached by underflow, keeps its sign.
  for (const std::string text : {"-0", "-0.0", "-1e-400", "-0e5"}) {
    const auto bpm = metadataOk(R"({"bpm":)" + text + "}").BPM;
    ASSERT_TRUE(bpm) << text;
    EXPECT_EQ(*bpm, 0.0) << text;
    EXPECT_TRUE(std::signbit(*bpm)) << text;
  }
  // A huge mantissa with a small enough exponent is in range.
  EXPECT_EQ(metadataOk(R"({"bpm":1000e305})").BPM, 1e308);
  EXPECT_EQ(crateError(R"({"tracks":[{"metadata":{"bpm":10000e305}}]})"),
            "json: cannot unmarshal number 10000e305 into Go struct field TrackMetadata.tracks.metadata.bpm of type float64");
  // One followed by 400 zeros is refused, and so is one followed by 1000 zeros times 1e-500, which
  // is 1e500.
  for (const std::string& huge : {"1" + std::string(400, '0'), "1" + std::string(1000, '0') + "e-500"}) {
    EXPECT_EQ(crateError(R"({"tracks":[{"metadata":{"bpm":)" + huge + "}}]}"),
              "json: cannot unmarshal number " + huge +
                  " into Go struct field TrackMetadata.tracks.metadata.bpm of type float64");
  }
}

// Strings are unescaped the same way in plain fields and list elements. A surrogate escape with no
// valid partner becomes one replacement character, and decoding resumes at the next unit. Each
// byte of an invalid or cut-short UTF-8 sequence becomes its own replacement.
TEST(RequestDecoderStrings, EscapesAndInvalidText) {
  const std::string fffd = "\xef\xbf\xbd";
  const struct {
    std::string json, text;
  } cases[] = {
      {R"(plain)", "plain"},
      {R"(\"\\\/\b\f\n\r\t)", "\"\\/\b\f\n\r\t"},
      {R"(caf\u00e9 \u00E9)", "caf\xc3\xa9 \xc3\xa9"},
      {R"(\u20ac)", "\xe2\x82\xac"},
      {R"(a\u0000b)", "a\0b"s},
      {R"(\uD83D\uDE00)", "\xf0\x9f\x98\x80"},
      {R"(\ud83d\ude00)", "\xf0\x9f\x98\x80"},
      {R"(\uD83D)", fffd},
      {R"(\uD83Dx)", fffd + "x"},
      {R"(\uDE00)", fffd},
      {R"(\uDE00\uD83D)", fffd + fffd},
      {R"(\uDC00\uDC00)", fffd + fffd},
      {R"(\uD83D\u0041)", fffd + "A"},
      {R"(\uD83D\n)", fffd + "\n"},
      {R"(\uD83D\uD83D\uDE00)", fffd + "\xf0\x9f\x98\x80"},
      {"\xf0\x9f\x98\x80 \xc3\xa9 \x7f", "\xf0\x9f\x98\x80 \xc3\xa9 \x7f"},
      {"a\xffz", "a" + fffd + "z"},
      {"\xc3z", fffd + "z"},
      {"\xe2\x82", fffd + fffd},
      {"\xc0\xaf", fffd + fffd},                  // overlong
      {"\xe0\x80\xaf", fffd + fffd + fffd},
      {"\xf0\x80\x80\xaf", fffd + fffd + fffd + fffd},
      {"\xed\xa0\x80", fffd + fffd + fffd},       // encoded surrogate
      {"\xf4\x90\x80\x80", fffd + fffd + fffd + fffd},  // beyond U+10FFFF
      {"\xf4\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf"},  // U+10FFFF itself
      {"\x80\xbf", fffd + fffd},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trackOk(R"({"filePath":")" + c.json + R"("})").FilePath, c.text) << c.json;
    EXPECT_EQ(metadataOk(R"({"genre":[")" + c.json + R"("]})").Genre, std::vector<std::string>{c.text}) << c.json;
  }
}

// A null for a list, text or optional record gives an empty list, empty text or disengaged
// optional. A null after a value empties lists and optionals, but leaves text and a plain integer
// as they were.
TEST(RequestDecoderNulls, NullEmptiesListsAndOptionalMembers) {
  // Nulls for members not yet set give the same defaults as leaving the members out.
  auto request = crateOk(R"({"seratoPath":"/lib","parentPathSegments":null,"tracks":null,"crateName":null})");
  EXPECT_TRUE(request.ParentPathSegments.empty());
  EXPECT_TRUE(request.Tracks.empty());
  EXPECT_EQ(request.CrateName, "");

  // A later null throws away an earlier list, even one with elements.
  request = crateOk(R"({"parentPathSegments":["a"],"parentPathSegments":null,"tracks":[{}],"tracks":null})");
  EXPECT_TRUE(request.ParentPathSegments.empty());
  EXPECT_TRUE(request.Tracks.empty());

  auto track = trackOk(R"({"filePath":"/a","metadata":null,"fileInfo":null})");
  EXPECT_FALSE(track.Metadata);
  EXPECT_FALSE(track.FileInfo);
  track = trackOk(R"({"metadata":{"title":"T"},"metadata":null,"fileInfo":{},"fileInfo":null})");
  EXPECT_FALSE(track.Metadata);
  EXPECT_FALSE(track.FileInfo);
  // An empty object engages the optional with default members, which differs from null.
  track = trackOk(R"({"metadata":{},"fileInfo":{}})");
  ASSERT_TRUE(track.Metadata);
  EXPECT_FALSE(track.Metadata->BPM);
  ASSERT_TRUE(track.FileInfo);
  EXPECT_EQ(track.FileInfo->SizeBytes, 0);

  // Under null each optional number stays disengaged, and text and lists stay empty.
  const auto m = metadataOk(R"({"bpm":null,"year":null,"playCount":null,"rating":null,"title":null,"genre":null})");
  EXPECT_FALSE(m.BPM);
  EXPECT_FALSE(m.Year);
  EXPECT_FALSE(m.PlayCount);
  EXPECT_FALSE(m.Rating);
  EXPECT_EQ(m.Title, "");
  EXPECT_TRUE(m.Genre.empty());

  // A plain integer keeps its value under null.
  EXPECT_EQ(trackOk(R"({"fileInfo":{"sizeBytes":5,"sizeBytes":null}})").FileInfo->SizeBytes, 5);
  // A null element is an empty element.
  request = crateOk(R"({"tracks":[null,{"filePath":"/b"}],"parentPathSegments":[null,"x"]})");
  ASSERT_EQ(request.Tracks.size(), 2u);
  EXPECT_EQ(request.Tracks[0].FilePath, "");
  EXPECT_FALSE(request.Tracks[0].Metadata);
  EXPECT_EQ(request.Tracks[1].FilePath, "/b");
  EXPECT_EQ(request.ParentPathSegments, (std::vector<std::string>{"", "x"}));
}

// A member named twice is decoded twice into the same place: records merge and a
// later list is decoded over the earlier one.
TEST(RequestDecoderKeys, RepeatedRecordsAndListsDecodeIntoTheSamePlace) {
  // The second key matches metadata, so its object is decoded into the existing record: title
  // survives, artist is added and bpm is cleared by null.
  auto track = trackOk(R"({"metadata":{"title":"T","bpm":120},"METADATA":{"artist":"A","bpm":null}})");
  ASSERT_TRUE(track.Metadata);
  EXPECT_EQ(track.Metadata->Title, "T");
  EXPECT_EQ(track.Metadata->Artist, "A");
  EXPECT_FALSE(track.Metadata->BPM);

  // The later array is decoded element by element over the existing list. Element 0 keeps "/a" and
  // its title and gains the artist, then the list is cut to the later array's length of one.
  auto request = crateOk(R"({
    "tracks":[{"filePath":"/a","metadata":{"title":"T"}},{"filePath":"/b"}],
    "tracks":[{"metadata":{"artist":"A"}}]})");
  ASSERT_EQ(request.Tracks.size(), 1u);
  EXPECT_EQ(request.Tracks[0].FilePath, "/a");
  EXPECT_EQ(request.Tracks[0].Metadata->Title, "T");
  EXPECT_EQ(request.Tracks[0].Metadata->Artist, "A");

  // A null element leaves the earlier element at that index, so "b" survives between "c" and "d".
  request = crateOk(R"({"parentPathSegments":["a","b"],"parentPathSegments":["c",null,"d"]})");
  EXPECT_EQ(request.ParentPathSegments, (std::vector<std::string>{"c", "b", "d"}));
  // An empty later array cuts the list to nothing.
  request = crateOk(R"({"parentPathSegments":["a","b"],"parentPathSegments":[]})");
  EXPECT_TRUE(request.ParentPathSegments.empty());
}

// A body of 10,000 tracks must decode in under a second, so decoding has to stay close to linear
// in body size.
TEST(RequestDecoderBody, TenThousandTracksDecodeQuickly) {
  std::string body = R"({"seratoPath":"/Users/dj/Music/_Serato_","crateName":"Big","tracks":[)";
  for (int i = 0; i < 10000; ++i) {
    if (i != 0) body += ',';
    body += R"({"filePath":"/Users/dj/Music/Library/Artist )" + std::to_string(i) +
            R"( - Title \u00e9.mp3","metadata":{"title":"Title )" + std::to_string(i) +
            R"(","artist":"Artist","genre":["House","Deep House"],"bpm":)" + std::to_string(100 + i % 50) +
            R"(.25,"key":"8A","year":2020,"comment":"c"},"fileInfo":{"sizeBytes":123456,"bitrate":320}})";
  }
  body += "]}";

  // steady_clock brackets only the decode call, not building the body.
  const auto start = std::chrono::steady_clock::now();
  const auto decoded = decodeWriteCrateRequest(body);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(decoded) << decoded.error().text();
  ASSERT_EQ(decoded->Tracks.size(), 10000u);
  EXPECT_EQ(decoded->Tracks[9999].FilePath, "/Users/dj/Music/Library/Artist 9999 - Title \xc3\xa9.mp3");
  EXPECT_EQ(decoded->Tracks[9999].Metadata->BPM, 149.25);
  EXPECT_EQ(decoded->Tracks[4321].Metadata->Title, "Title 4321");
  // Generous enough for sanitizer builds; a decoder that rescans the body per
  // member would take far longer than this.
  EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count(), 1000)
      << body.size() << " bytes";
}

TEST(RequestDecoderBody, ListsThatWouldTakeTooMuchMemoryAreRefused) {
  // Three bytes of body per track, some 450 bytes per decoded track: 1.2 million of
  // them would take over 512 MiB, so the body is refused before any is made.
  std::string tracks = "[{}";
  // The body is 3 + 3 × 1,199,999 + 1 = 3,600,001 bytes of tracks, so the refusal comes from the
  // decoded size, not the body's length.
  for (int i = 1; i < 1'200'000; ++i) tracks += ",{}";
  tracks += "]";
  const std::string tooLarge = "request too large: its lists would take more than 512 MiB";
  EXPECT_EQ(crateError(R"({"seratoPath":"/lib","tracks":)" + tracks + "}"), tooLarge);
  // Here tracks comes before seratoPath, and the database decoder gives the same refusal text.
  EXPECT_EQ(databaseError(R"({"tracks":)" + tracks + R"(,"seratoPath":"/lib"})"), tooLarge);
}

}  // namespace
}  // namespace quillmix
