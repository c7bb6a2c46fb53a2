// Lexical path operations on "/"-separated UTF-8 paths. Nothing here touches the
// file system: these rules decide the exact path texts the service reads from and
// writes into library files, so they are pure and byte-exact.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmix::path {

// Shortest equivalent path: runs of "/" collapse, "." elements drop, ".." removes the
// element before it (dropped after the root, kept at the start of a relative path),
// no trailing "/" except for the root itself; an empty result is ".".
std::string clean(std::string_view p);

// Joins the non-empty parts with "/" and cleans the result; all parts empty gives "".
std::string join(std::initializer_list<std::string_view> parts);

// The part of `p` up to its last "/", cleaned; "." when `p` holds no "/".
std::string parent(std::string_view p);

// `target` expressed relative to `base`, both cleaned first; nullopt when one is
// rooted and the other not, or when base would need to climb out through "..".
std::optional<std::string> relative(std::string_view base, std::string_view target);

// Last element, ignoring trailing "/"; "." for an empty path, "/" for the root.
std::string base(std::string_view p);

// From the last "." of the last element to the end; empty when the element has none.
std::string_view ext(std::string_view p);

inline bool isAbs(std::string_view p) { return !p.empty() && p.front() == '/'; }

}  // namespace quillmix::path
