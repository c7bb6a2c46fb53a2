// The text form both writers store for a track's tempo: two decimals, rounded to
// nearest (ties to even on the exact binary value), then trailing "0" and "."
// characters removed: 128 -> "128", 120.5 -> "120.5", 99.999 -> "100".
#pragma once

#include <string>

namespace quillmix::seratowriter {

std::string formatNumber(double value);

}  // namespace quillmix::seratowriter
