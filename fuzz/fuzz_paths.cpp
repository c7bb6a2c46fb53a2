// Any bytes as a track path and a library root (split at the first 0x01 byte). What
// must hold for the lexical rules and the writer's path forms:
// - clean gives its own fixed point, with no empty, "." or misplaced ".." elements;
// - relative(base, target), when it exists, leads from base back to target;
// - the crate form never starts with "/" and is a fixed point;
// - a sanitised crate-name segment holds none of the refused characters, no white
//   space at its ends, no white-space runs, and is a fixed point;
// - the appender's quick keys of a stored path equal the full rules' keys, and a
//   "plain" stored path keys as the lower-cased root prefix and its lower-cased text;
// - a database key is already lower-case, and an absolute key is its own key.
#include <string>

#include "fuzz_support.hpp"
#include "platform/path_lexical.hpp"
#include "platform/unicode.hpp"
#include "seratowriter/crate_writer.hpp"
#include "seratowriter/database_appender.hpp"
#include "seratowriter/path_rules.hpp"

namespace {

using quillmix::fuzz::check;
namespace path = quillmix::path;
namespace unicode = quillmix::unicode;
namespace sw = quillmix::seratowriter;

void checkClean(std::string_view p) {
  const std::string c = path::clean(p);
  check(path::clean(c) == c, "clean is not a fixed point", c);
  check(!c.empty(), "clean gave an empty path", p);
  check(c.find("//") == std::string::npos, "clean left a double slash", c);
  check(c == "/" || c.back() != '/', "clean left a trailing slash", c);
  check(path::isAbs(c) == path::isAbs(p), "clean changed whether a path is rooted", c);
  // Elements: no ".", and ".." only as a leading run of an unrooted path.
  bool pastLeadingUps = path::isAbs(c);
  size_t start = path::isAbs(c) ? 1 : 0;
  while (start < c.size()) {
    const size_t slash = c.find('/', start);
    const std::string_view e = std::string_view(c).substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    check(!(e == "." && c != "."), "clean kept a . element", c);
    if (e == "..") {
      check(!pastLeadingUps, "clean kept a .. after a named element", c);
    } else {
      pastLeadingUps = true;
    }
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
}

void checkRelative(std::string_view base, std::string_view target) {
  const auto rel = path::relative(base, target);
  if (!rel) return;
  check(!path::isAbs(*rel), "relative gave a rooted path", *rel);
  const std::string cleanBase = path::clean(base);
  const std::string back = path::clean(cleanBase == "." ? *rel : cleanBase + "/" + *rel);
  check(back == path::clean(target), "relative does not lead back to the target", *rel);
}

void checkPathForms(std::string_view p, std::string_view root) {
  const std::string crate = sw::toSeratoRelativePath(p);
  check(crate.empty() || crate.front() != '/', "a crate path starts with /", crate);
  check(crate.empty() || sw::toSeratoRelativePath(crate) == crate, "the crate form is not a fixed point", crate);

  const std::string segment = sw::sanitizeSegment(p);
  check(segment.find_first_of("%\\/:*?\"<>|") == std::string::npos, "a refused character survived sanitising", segment);
  check(unicode::trimSpace(segment) == segment, "a sanitised segment has white space at an end", segment);
  check(sw::sanitizeSegment(segment) == segment, "sanitising is not a fixed point", segment);
  std::string rejoined;
  for (const auto piece : unicode::splitFields(segment)) {
    if (!rejoined.empty()) rejoined.push_back(' ');
    rejoined.append(piece);
  }
  check(rejoined == segment, "a sanitised segment keeps a run of white space", segment);

  const auto quick = sw::storedPathKeys(p, root);
  check(quick.key == sw::normalizePathKey(p, root), "the quick database key differs from the full rule", p);
  check(quick.storedKey == unicode::toLowerSimple(path::clean(p)), "the quick stored key differs from the full rule", p);
  const auto keyed = sw::StoredPathKeyer(root).keys(p);
  check(keyed.key == quick.key && keyed.storedKey == quick.storedKey, "the keyer differs from storedPathKeys", p);
  if (sw::StoredPathKeyer::isPlain(p)) {
    const sw::StoredPathKeyer keyer(root);
    check(quick.storedKey == unicode::toLowerSimple(p) && quick.key == keyer.loweredPrefix() + quick.storedKey,
          "a plain stored path does not key as its lower-cased text after the root", p);
  }

  const std::string key = sw::normalizePathKey(p, root);
  check(unicode::toLowerSimple(key) == key, "a database key is not lower-case", key);
  // (A root holding NUL never gets here in the service: its database cannot be opened.)
  if (path::isAbs(key) && unicode::trimSpace(key) == key && key.find('\0') == std::string::npos) {
    check(sw::normalizePathKey(key, root) == key, "an absolute key is not its own key", key);
  }
  (void)sw::serializePathForDatabase(p, root);
  (void)sw::determineSeratoRoot(p);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t split = input.find('\x01');
  const std::string_view p = input.substr(0, split);
  const std::string_view root = split == std::string_view::npos ? std::string_view("/Volumes/USB") : input.substr(split + 1);
  checkClean(p);
  checkClean(root);
  checkRelative(root, p);
  checkPathForms(p, root);
  return 0;
}
