/*
 * Checks how JsonWriter escapes strings, places commas, renders scalars, base64 and RFC 3339
 * times, and how the response envelope is built on top of it. JsonWriter appends to a string it is
 * given, so each test reads the output straight from that buffer. The JsonTime fixture sets TZ for
 * each rendering and puts it back afterwards, because times render in the local zone. The envelope
 * tests show that data is rendered through a callback, and that a callback returning false turns
 * the whole answer into a plain 500.
 */
#include "json_writer.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "envelope.hpp"

namespace quillmix {
namespace {

// Writes one string into a fresh buffer, so the result is the quoted, escaped text alone.
std::string escaped(std::string_view text) {
  std::string out;
  JsonWriter(out).string(text);
  return out;
}

TEST(JsonWriter, EscapesStringsByTheServiceRules) {
  const std::vector<std::pair<std::string_view, std::string_view>> cases = {
      {"plain / text", R"("plain / text")"},
      {"R&B <live>", R"("R\u0026B \u003clive\u003e")"},
      {"q\"b\\", R"("q\"b\\")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string_view("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"\x7f", "\"\x7f\""},
      {"caf\xC3\xA9 \xF0\x9F\x98\x80", "\"caf\xC3\xA9 \xF0\x9F\x98\x80\""},
      {"a\xE2\x80\xA8" "b\xE2\x80\xA9", R"("a\u2028b\u2029")"},
      {"\xff", R"("\ufffd")"},
      {"a\xC3", R"("a\ufffd")"},                  // cut-off sequence
      {"\xC0\xAF", R"("\ufffd\ufffd")"},          // overlong: each byte replaced
      {"\xED\xA0\x80", R"("\ufffd\ufffd\ufffd")"},  // encoded surrogate
      {"\xF4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(escaped(in), out) << in;
}

TEST(JsonWriter, PlacesCommasAndRendersScalars) {
  std::string out;
  JsonWriter w(out);
  w.beginObject();
  w.key("a");
  w.beginArray();
  w.integer(-5);
  // The largest 32-bit value renders in full digits, without a sign or exponent.
  w.unsignedInteger(4294967295u);
  w.boolean(true);
  w.null();
  w.beginArray();
  w.endArray();
  w.beginObject();
  w.endObject();
  w.endArray();
  w.key("b");
  w.string("");
  w.endObject();
  EXPECT_EQ(out, R"({"a":[-5,4294967295,true,null,[],{}],"b":""})");
}

TEST(JsonWriter, Base64UsesTheStandardAlphabetWithPadding) {
  // For example, 0x40 is 01000000: the first six bits (16) give "Q", the last two padded with
  // zeros give "A", and "==" fills the group. FB EF BE splits into four sixes of 62, each "+".
  const std::vector<std::pair<std::vector<uint8_t>, std::string>> cases = {
      {{}, R"("")"},
      {{0x40}, R"("QA==")"},
      {{0x40, 0x80}, R"("QIA=")"},
      {{0x40, 0x80, 0xFF}, R"("QID/")"},
      {{0xFB, 0xEF, 0xBE, 0x00}, R"("++++AA==")"},
  };
  for (const auto& [bytes, text] : cases) {
    std::string out;
    JsonWriter(out).base64(bytes);
    EXPECT_EQ(out, text);
  }
}

class JsonTime : public ::testing::Test {
 protected:
  // An unset TZ leaves saved_ empty, so TearDown unsets it again rather than setting it to an
  // empty value.
  void SetUp() override {
    if (const char* tz = std::getenv("TZ")) saved_ = tz;
  }
  void TearDown() override {
    if (saved_) setenv("TZ", saved_->c_str(), 1);
    else unsetenv("TZ");
    // tzset makes the C library read TZ again; without it the old zone would stay in force.
    tzset();
  }
  static std::string render(const char* tz, time_t sec, long nsec) {
    setenv("TZ", tz, 1);
    tzset();
    std::string out;
    // A false return from time() means the moment cannot be rendered, and render turns that into
    // "<fail>".
    const bool ok = JsonWriter(out).time(timespec{sec, nsec});
    return ok ? out : "<fail>";
  }
  std::optional<std::string> saved_;
};

TEST_F(JsonTime, RendersRfc3339InLocalTime) {
  EXPECT_EQ(render("UTC0", 0, 0), R"("1970-01-01T00:00:00Z")");
  // Trailing zeros of the fraction are dropped: 500000000 ns gives ".5", 120000 ns gives ".00012",
  // and a zero fraction gives no fraction at all.
  EXPECT_EQ(render("UTC0", 1700000000, 500000000), R"("2023-11-14T22:13:20.5Z")");
  EXPECT_EQ(render("UTC0", 1700000000, 1), R"("2023-11-14T22:13:20.000000001Z")");
  EXPECT_EQ(render("UTC0", 1700000000, 120000), R"("2023-11-14T22:13:20.00012Z")");
  // POSIX TZ signs are inverted: "EST5" lies five hours behind UTC, so it renders as -05:00.
  EXPECT_EQ(render("EST5", 1700000000, 0), R"("2023-11-14T17:13:20-05:00")");
  EXPECT_EQ(render("IST-5:30", 1700000000, 0), R"("2023-11-15T03:43:20+05:30")");
  // Offsets with seconds keep hours and minutes only.
  EXPECT_EQ(render("XXX-0:19:32", 0, 0), R"("1970-01-01T00:19:32+00:19")");
}

TEST_F(JsonTime, RefusesYearsOutsideFourDigits) {
  // 253402300799 is the last second of year 9999, and one second later fails. -62167219200 is the
  // first second of year 0.
  EXPECT_EQ(render("UTC0", 253402300799, 0), R"("9999-12-31T23:59:59Z")");
  EXPECT_EQ(render("UTC0", 253402300800, 0), "<fail>");
  EXPECT_EQ(render("UTC0", -62167219200, 0), R"("0000-01-01T00:00:00Z")");
  EXPECT_EQ(render("UTC0", -62167219201, 0), "<fail>");
}

TEST(Envelope, RendersMembersInKeyOrderWithStatus200) {
  const Response ok = successResponse([](JsonWriter& w) {
    w.integer(1);
    return true;
  });
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, R"({"data":1,"message":"","status":"success"})");
  ASSERT_EQ(ok.headers.size(), 1u);
  EXPECT_EQ(ok.headers[0], (std::pair<std::string, std::string>{"Content-Type", "application/json"}));

  const Response err = errorResponse("Invalid seratoPath argument\n");
  // Errors still carry status 200. The message goes into the envelope with its newline escaped.
  EXPECT_EQ(err.status, 200);
  EXPECT_EQ(err.body, R"({"data":null,"message":"Invalid seratoPath argument\n","status":"error"})");
}

TEST(Envelope, UnrenderableDataBecomesAPlain500) {
  // Twice the first second past year 9999 cannot be rendered, so the callback returns false.
  const Response r = successResponse([](JsonWriter& w) { return w.time(timespec{253402300800 * 2, 0}); });
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body, "Internal Server Error\n");
  EXPECT_EQ(r.headers, (std::vector<std::pair<std::string, std::string>>{
                           {"Content-Type", "text/plain; charset=utf-8"}, {"X-Content-Type-Options", "nosniff"}}));
}

}  // namespace
}  // namespace quillmix
