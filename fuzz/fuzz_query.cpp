// Any bytes as a request's query string, request path and Host/Origin header. What
// must hold:
// - any value, fully escaped, reads back unchanged from a query;
// - the canonical form of a request path is a fixed point, and the escaped form
//   that a redirect sends reads back as that path;
// - the loopback test accepts exactly the host forms the service allows, checked
//   against a separate regular-expression description of them.
#include <regex>
#include <string>

#include "fuzz_support.hpp"
#include "loopback_guard.hpp"
#include "query.hpp"
#include "router.hpp"

namespace {

const std::regex& loopbackHostForm() {
  static const std::regex form(
      R"(^((localhost\.?)|(127(\.(25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9]?[0-9])){3}\.?)|(\[::1\]))(:[0-9]*)?$)",
      std::regex::icase | std::regex::ECMAScript);
  return form;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quillmix;
  using fuzz::check;
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  (void)queryValue(input, "seratoPath");
  const auto escaped = "a=1&seratoPath=" + fuzz::percentEncodeAll(input) + "&seratoPath=second";
  const auto value = queryValue(escaped, "seratoPath");
  check(value && *value == input, "an escaped query value did not read back", input);

  const std::string canonical = canonicalRequestPath(input);
  check(!canonical.empty() && canonical.front() == '/', "a canonical path does not start with /", canonical);
  check(canonicalRequestPath(canonical) == canonical, "the canonical path is not a fixed point", canonical);
  const auto back = quillmix::unescapePath(escapeUrlPath(canonical));
  check(back && *back == canonical, "an escaped redirect path does not read back", canonical);

  if (size <= 256) {
    const bool accepted = isLoopbackHost(input);
    const bool described = std::regex_match(input.begin(), input.end(), loopbackHostForm());
    check(accepted == described, accepted ? "a foreign Host was accepted" : "a loopback Host was refused", input);
    if (input.find('/') == std::string_view::npos) {
      const bool origin = isLoopbackOrigin("http://" + std::string(input));
      check(origin == described, origin ? "a foreign Origin was accepted" : "a loopback Origin was refused", input);
    }
  }
  return 0;
}
