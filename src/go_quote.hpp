// Double-quoted, escaped rendering of a text for messages that quote user input
// ("invalid value \"abc\" for flag -port"): printable characters stay as they are,
// everything else becomes a readable escape, invalid UTF-8 bytes become \xNN.
#pragma once

#include <string>
#include <string_view>

namespace quillmix {

std::string quoteText(std::string_view text);

}  // namespace quillmix
