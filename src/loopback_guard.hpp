// Refuses requests that a web page could have sent through the user's browser: the
// service has no login and writes into the DJ's library, so only requests addressed to
// a loopback name (Host) and coming from no page or a loopback page (Origin) pass.
#pragma once

#include <optional>
#include <string_view>

#include "http_message.hpp"

namespace quillmix {

// True for "localhost", a dotted-quad 127.x.x.x address or "[::1]", each with an
// optional ":port"; names compare case-insensitively and may end in one dot.
bool isLoopbackHost(std::string_view hostAndPort);

// True for an Origin header whose host is a loopback host ("null" is not).
bool isLoopbackOrigin(std::string_view origin);

// The 403 answer for a refused request, or nothing when the request may proceed.
std::optional<Response> refuseForeignRequest(const Request& request);

}  // namespace quillmix
