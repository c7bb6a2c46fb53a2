#include "seratowriter/format_number.hpp"

#include <cmath>
#include <cstdio>

namespace quillmix::seratowriter {

std::string formatNumber(double value) {
  // Non-finite values cannot come from JSON; give them the same spelling as the
  // rest of the service's number texts rather than the C library's "nan"/"inf".
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  const int needed = std::snprintf(nullptr, 0, "%.2f", value);
  std::string out(static_cast<size_t>(needed) + 1, '\0');
  std::snprintf(out.data(), out.size(), "%.2f", value);
  out.resize(static_cast<size_t>(needed));
  while (!out.empty() && out.back() == '0') out.pop_back();
  while (!out.empty() && out.back() == '.') out.pop_back();
  return out;
}

}  // namespace quillmix::seratowriter
