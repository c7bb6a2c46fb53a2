/*
 * Parses the -port option into a CommandLine without printing or exiting. parseCommandLine walks
 * the arguments, stops at the first non-option, and hands each -port value to parseInteger.
 * parseInteger accepts a sign, 0x/0o/0b or leading-0 prefixes, and underscores between digits. A
 * bad command line yields exit status 2 with an error line and the usage text; -h or -help yield
 * status 0 with the usage alone.
 */
#include "cli.hpp"

#include <limits>

#include "go_quote.hpp"

namespace quillmix {
namespace {

std::string usageText(std::string_view program) {
  std::string u = "Usage of ";
  u.append(program).append(":\n");
  u.append("  -port int\n    \tPort to listen on (default ").append(std::to_string(kDefaultPort)).append(")\n");
  return u;
}

int digitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  // 99 exceeds every base, so any character that is not a digit or letter fails the base check in
  // parseInteger.
  return 99;
}

// Underscores may only separate digits (or follow a base prefix), as in "0x_1F" or "1_000".
bool underscoresOk(std::string_view s) {
  char saw = '^';  // '^' start, '0' digit or prefix, '_' underscore, '!' other
  size_t i = 0;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0') {
    // OR with 0x20 lower-cases letters, so 0X, 0O and 0B count as prefixes too.
    const char p = static_cast<char>(s[1] | 0x20);
    if (p == 'b' || p == 'o' || p == 'x') {
      hex = p == 'x';
      i = 2;
      saw = '0';
    }
  }
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if ((c >= '0' && c <= '9') || (hex && ((c | 0x20) >= 'a' && (c | 0x20) <= 'f'))) {
      saw = '0';
      continue;
    }
    if (c == '_') {
      if (saw != '0') return false;
      saw = '_';
      continue;
    }
    if (saw == '_') return false;
    saw = '!';
  }
  // A trailing underscore, as in "1_", is rejected.
  return saw != '_';
}

}  // namespace

ParsedInt parseInteger(std::string_view text) {
  std::string_view s = text;
  if (s.empty()) return {};
  bool negative = false;
  if (s[0] == '+' || s[0] == '-') {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  unsigned base = 10;
  bool prefixed = false;
  // A leading 0 always sets a prefix: "0x1F" is hex 31, "017" is octal 15, and "0" alone leaves s
  // empty yet still parses as octal zero.
  if (!s.empty() && s[0] == '0') {
    if (s.size() >= 2 && (s[1] | 0x20) == 'x') { base = 16; s.remove_prefix(2); prefixed = true; }
    else if (s.size() >= 2 && (s[1] | 0x20) == 'o') { base = 8; s.remove_prefix(2); prefixed = true; }
    else if (s.size() >= 2 && (s[1] | 0x20) == 'b') { base = 2; s.remove_prefix(2); prefixed = true; }
    else { base = 8; s.remove_prefix(1); prefixed = true; }
  }
  // "0" alone is a valid octal zero; a bare prefix such as "0x" is not a number.
  if (s.empty() && !(prefixed && base == 8)) return {};
  bool sawUnderscore = false;
  uint64_t magnitude = 0;
  for (char c : s) {
    if (c == '_') { sawUnderscore = true; continue; }
    const int d = digitValue(c);
    // A digit at or above the base fails as a parse error, e.g. '8' in "018".
    if (d >= static_cast<int>(base)) return {};
    // Overflow is reported at once, even if a bad character follows.
    if (magnitude > (std::numeric_limits<uint64_t>::max() - static_cast<uint64_t>(d)) / base) return {std::nullopt, true};
    // The check just above keeps magnitude * base + d within uint64 and returns outOfRange as soon
    // as it would not fit.
    magnitude = magnitude * base + static_cast<uint64_t>(d);
  }
  // Underscores are skipped while collecting digits and only then checked against the whole text,
  // sign and prefix included.
  if (sawUnderscore && !underscoresOk(text)) return {};
  // A negative value may reach 2^63 because -2^63 fits int64; 0 - magnitude then wraps to that
  // two's-complement pattern.
  const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  if (magnitude > limit) return {std::nullopt, true};
  const int64_t value = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
  return {value, false};
}

CommandLine parseCommandLine(std::string_view program, const std::vector<std::string_view>& args) {
  CommandLine result;
  int64_t port = kDefaultPort;
  // Clears port so the caller exits instead of serving, and appends the usage text after the
  // message.
  const auto fail = [&](std::string message) {
    result.port.reset();
    result.exitStatus = 2;
    result.errorOutput = std::move(message) + "\n" + usageText(program);
    return result;
  };

  for (size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (arg.size() < 2 || arg[0] != '-') break;  // first non-option (or lone "-") ends the options
    size_t dashes = 1;
    if (arg[1] == '-') {
      if (arg.size() == 2) break;  // "--" ends the options and is consumed
      dashes = 2;
    }
    std::string_view name = arg.substr(dashes);
    // Rejects forms such as "---port" or "-=1".
    if (name.empty() || name[0] == '-' || name[0] == '=') return fail("bad flag syntax: " + std::string(arg));

    std::optional<std::string_view> value;
    // Searching from index 1 keeps the name non-empty; "--port=0x1F" splits into name "port" and
    // value "0x1F".
    if (const size_t eq = name.find('=', 1); eq != std::string_view::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
    // Help returns at once, so arguments after -h are never examined.
    if (name != "port") {
      if (name == "h" || name == "help") {
        result.port.reset();
        result.exitStatus = 0;
        result.errorOutput = usageText(program);
        return result;
      }
      return fail("flag provided but not defined: -" + std::string(name));
    }
    if (!value) {
      if (i + 1 >= args.size()) return fail("flag needs an argument: -port");
      // The next argument is taken as the value even when it starts with '-'.
      value = args[++i];
    }
    const ParsedInt parsed = parseInteger(*value);
    if (!parsed.value) {
      return fail("invalid value " + quoteText(*value) + " for flag -port: " +
                  (parsed.outOfRange ? "value out of range" : "parse error"));
    }
    // A repeated -port overwrites the earlier value, so the last one wins.
    port = *parsed.value;
  }
  result.port = port;
  return result;
}

}  // namespace quillmix
