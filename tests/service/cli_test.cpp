/*
 * Calls parseCommandLine on argument lists and compares the CommandLine it returns: the parsed
 * port, the exit status and the error output. On failure the error output is one line followed by
 * the usage text. The cases cover one and two leading dashes, "=value" forms, integer prefixes and
 * digit underscores, the int64 limits, parsing that stops at the first non-flag argument, help
 * flags, and how invalid values are quoted inside the error line.
 */
#include "cli.hpp"

#include <gtest/gtest.h>

namespace quillmix {
namespace {

// This is the usage text expected for program name "quillmix"; the name given to parseCommandLine
// appears after "Usage of".
const std::string kUsage = "Usage of quillmix:\n  -port int\n    \tPort to listen on (default 8090)\n";

struct CliCase {
  std::vector<std::string_view> args;
  std::optional<int64_t> port;
  int exitStatus;
  // The expected output is errorLine, a newline and then kUsage.
  std::string errorLine;  // first line of the error output; empty when none
};

TEST(CommandLine, FollowsTheOptionConventions) {
  const std::vector<CliCase> cases = {
      {{}, 8090, 0, ""},
      {{"-port", "9000"}, 9000, 0, ""},
      {{"--port", "9000"}, 9000, 0, ""},
      {{"-port=9001"}, 9001, 0, ""},
      {{"--port=9002"}, 9002, 0, ""},
      {{"-port", "0100"}, 64, 0, ""},
      {{"-port", "0x1F90"}, 8080, 0, ""},
      {{"-port", "0o17"}, 15, 0, ""},
      {{"-port", "0b101"}, 5, 0, ""},
      {{"-port", "+7"}, 7, 0, ""},
      {{"-port", "-1"}, -1, 0, ""},
      {{"-port", "0"}, 0, 0, ""},
      {{"-port", "1_000"}, 1000, 0, ""},
      {{"-port", "70000"}, 70000, 0, ""},
      {{"-port", "1", "-port", "2"}, 2, 0, ""},
      {{"extra", "-port", "1"}, 8090, 0, ""},
      {{"-", "-port", "1"}, 8090, 0, ""},
      {{"--", "-port", "1"}, 8090, 0, ""},
      {{"-port", "5", "rest", "-bogus"}, 5, 0, ""},
      {{"-port=abc"}, std::nullopt, 2, "invalid value \"abc\" for flag -port: parse error"},
      {{"-port="}, std::nullopt, 2, "invalid value \"\" for flag -port: parse error"},
      {{"-port", "08"}, std::nullopt, 2, "invalid value \"08\" for flag -port: parse error"},
      {{"-port", "0x"}, std::nullopt, 2, "invalid value \"0x\" for flag -port: parse error"},
      {{"-port", "1__0"}, std::nullopt, 2, "invalid value \"1__0\" for flag -port: parse error"},
      {{"-port", "9223372036854775807"}, INT64_MAX, 0, ""},
      {{"-port", "-9223372036854775808"}, INT64_MIN, 0, ""},
      {{"-port", "9223372036854775808"}, std::nullopt, 2,
       "invalid value \"9223372036854775808\" for flag -port: value out of range"},
      {{"-port", "99999999999999999999x"}, std::nullopt, 2,
       "invalid value \"99999999999999999999x\" for flag -port: value out of range"},
      {{"-port"}, std::nullopt, 2, "flag needs an argument: -port"},
      {{"-verbose"}, std::nullopt, 2, "flag provided but not defined: -verbose"},
      {{"-Port", "1"}, std::nullopt, 2, "flag provided but not defined: -Port"},
      {{"---port", "1"}, std::nullopt, 2, "bad flag syntax: ---port"},
      {{"-=1"}, std::nullopt, 2, "bad flag syntax: -=1"},
      {{"--=x"}, std::nullopt, 2, "bad flag syntax: --=x"},
  };
  for (const auto& c : cases) {
    std::string label;
    // The arguments are joined into a label so that SCOPED_TRACE names the case that failed.
    for (auto a : c.args) label.append(a).append(" ");
    SCOPED_TRACE(label);
    const CommandLine cli = parseCommandLine("quillmix", c.args);
    EXPECT_EQ(cli.port, c.port);
    // The exit status is checked only for failing cases; for successful ones the error output must
    // be empty.
    if (!c.port) {
      EXPECT_EQ(cli.exitStatus, c.exitStatus);
      EXPECT_EQ(cli.errorOutput, c.errorLine + "\n" + kUsage);
    } else {
      EXPECT_EQ(cli.errorOutput, "");
    }
  }
}

TEST(CommandLine, HelpPrintsUsageAloneAndExitsZero) {
  for (std::string_view flag : {"-h", "-help", "--help", "--h"}) {
    // The program name is used verbatim, full path included, in the usage header.
    const CommandLine cli = parseCommandLine("/usr/bin/quillmix", {flag});
    // Help gives no port and exit status 0, and the output is the usage alone with no error line
    // in front.
    EXPECT_FALSE(cli.port);
    EXPECT_EQ(cli.exitStatus, 0);
    EXPECT_EQ(cli.errorOutput,
              "Usage of /usr/bin/quillmix:\n  -port int\n    \tPort to listen on (default 8090)\n");
  }
}

TEST(CommandLine, QuotesOddValuesReadably) {
  const std::vector<std::pair<std::string_view, std::string>> cases = {
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {"\x01\x7f", R"("\x01\x7f")"},
      {"caf\xC3\xA9 \xF0\x9F\x98\x80", "\"caf\xC3\xA9 \xF0\x9F\x98\x80\""},
      {"\xC2\xA0", R"("\u00a0")"},
      {"\xE2\x80\xA8", R"("\u2028")"},
      {"\xF3\xA0\x80\x81", R"("\U000e0001")"},
      {"\xff", R"("\xff")"},
  };
  for (const auto& [value, quoted] : cases) {
    const CommandLine cli = parseCommandLine("q", {"-port", value});
    // Only the first line is compared, since the usage text follows it.
    EXPECT_EQ(cli.errorOutput.substr(0, cli.errorOutput.find('\n')),
              "invalid value " + quoted + " for flag -port: parse error");
  }
}

}  // namespace
}  // namespace quillmix
