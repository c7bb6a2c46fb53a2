#include "seratowriter/format_number.hpp"

#include <cmath>
#include <charconv>

namespace quillmix::seratowriter {

std::string formatNumber(double value) {
  // Non-finite values cannot come from JSON; give them the same spelling as the
  // rest of the service's number texts rather than the C library's "nan"/"inf".
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  // Two decimals as printf's "%.2f" writes them; the largest double needs 309 digits.
  char buf[400];
  const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 2);
  std::string out(buf, r.ptr);
  while (!out.empty() && out.back() == '0') out.pop_back();
  while (!out.empty() && out.back() == '.') out.pop_back();
  return out;
}

}  // namespace quillmix::seratowriter
