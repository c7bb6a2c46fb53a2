/*
 * Pure string rewriting of "/"-separated paths. clean is the core, and join, parent and relative
 * pass their input through it, so what they return is already in cleaned form. relative splits
 * both cleaned paths into elements and walks their common prefix. base and ext only scan bytes and
 * never clean.
 */
#include "platform/path_lexical.hpp"

namespace quillmix::path {

std::string clean(std::string_view p) {
  if (p.empty()) return ".";
  const bool rooted = p.front() == '/';
  std::string out;
  out.reserve(p.size());
  if (rooted) out.push_back('/');
  // `floor` is where ".." can no longer back up: after the root, or after leading ".." elements.
  size_t floor = out.size();
  size_t i = 0;
  while (i < p.size()) {
    if (p[i] == '/') { ++i; continue; }
    size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    const std::string_view elem = p.substr(i, j - i);
    i = j;
    if (elem == ".") continue;
    if (elem == "..") {
      // Back up over the last element; a cut below floor would eat the root or a kept "..", so it
      // is clamped: for "/a/.." rfind gives 0, clamped to 1, leaving "/".
      if (out.size() > floor) {
        size_t cut = out.rfind('/');
        if (cut == std::string::npos || cut < floor) cut = floor;
        out.resize(cut);
        // Drop the separator left behind unless it is the root.
        if (out.size() > floor && out.back() == '/') out.pop_back();
      } else if (!rooted) {
        // Nothing left to remove: a relative path keeps the ".." and raises floor past it, so
        // "a/../../b" becomes "../b"; a rooted path simply drops it.
        if (!out.empty()) out.push_back('/');
        out.append("..");
        floor = out.size();
      }
      continue;
    }
    // No separator before the first element, nor right after the root slash.
    if (out.size() > (rooted ? 1u : 0u)) out.push_back('/');
    out.append(elem);
  }
  if (out.empty()) return ".";
  return out;
}

std::string join(std::initializer_list<std::string_view> parts) {
  std::string joined;
  bool any = false;
  for (std::string_view part : parts) {
    if (part.empty()) continue;
    // A later absolute part does not restart the path: {"a", "/b"} gives "a//b", cleaned to "a/b".
    if (any) joined.push_back('/');
    joined.append(part);
    any = true;
  }
  if (!any) return "";
  return clean(joined);
}

std::string parent(std::string_view p) {
  const size_t slash = p.rfind('/');
  if (slash == std::string_view::npos) return ".";
  // Keeping the slash makes "/a" give "/" rather than "."; a trailing slash counts as the last
  // one, so "a/b/" gives "a/b".
  return clean(p.substr(0, slash + 1));
}

namespace {
std::vector<std::string_view> elements(std::string_view p) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < p.size()) {
    if (p[i] == '/') { ++i; continue; }
    size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    out.push_back(p.substr(i, j - i));
    i = j;
  }
  return out;
}
}  // namespace

std::optional<std::string> relative(std::string_view baseIn, std::string_view targetIn) {
  std::string b = clean(baseIn);
  const std::string t = clean(targetIn);
  if (b == t) return std::string(".");
  if (b == ".") b.clear();
  const bool baseRooted = !b.empty() && b.front() == '/';
  const bool targetRooted = !t.empty() && t.front() == '/';
  if (baseRooted != targetRooted) return std::nullopt;
  const auto be = elements(b);
  // Only the base "." stands for "no elements"; a target "." is the element "."
  // ("a" to "." is "../.").
  const auto te = elements(t);
  size_t common = 0;
  while (common < be.size() && common < te.size() && be[common] == te[common]) ++common;
  // A ".." in the base past the shared prefix leaves from a folder whose name is unknown, so base
  // "../x" to target "y" has no lexical answer.
  if (common < be.size() && be[common] == "..") return std::nullopt;
  std::string out;
  // One ".." per base element past the common prefix, then the target's remaining elements: base
  // "a/b" to target "a/c" gives "../c".
  for (size_t k = common; k < be.size(); ++k) {
    if (!out.empty()) out.push_back('/');
    out.append("..");
  }
  for (size_t k = common; k < te.size(); ++k) {
    if (!out.empty()) out.push_back('/');
    out.append(te[k]);
  }
  if (out.empty()) return std::string(".");
  return out;
}

std::string base(std::string_view p) {
  if (p.empty()) return ".";
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  if (p == "/") return "/";
  const size_t slash = p.rfind('/');
  if (slash != std::string_view::npos) p.remove_prefix(slash + 1);
  return std::string(p);
}

std::string_view ext(std::string_view p) {
  // The backward scan stops at the first "/", so "a.b/c" has no extension, while "x.tar.gz" gives
  // ".gz".
  for (size_t i = p.size(); i > 0; --i) {
    if (p[i - 1] == '/') break;
    if (p[i - 1] == '.') return p.substr(i - 1);
  }
  return {};
}

}  // namespace quillmix::path
