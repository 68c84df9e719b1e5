/*
 * Formats a duration by trying the units from seconds downwards and taking the first that fits.
 */
#include "sorvik_net/runtime/duration_debug.h"

#include <fmt/core.h>

#include <cstdint>

namespace sorvik_net::runtime {

std::string duration_debug(std::chrono::nanoseconds d) {
  // A negative duration is shown as "0ns".
  const auto ns = static_cast<std::uint64_t>(d.count() < 0 ? 0 : d.count());
  struct Unit {
    std::uint64_t size;
    int digits;
    const char* suffix;
  };
  for (const Unit u : {Unit{1'000'000'000, 9, "s"}, Unit{1'000'000, 6, "ms"}, Unit{1'000, 3, "\u00b5s"}}) {
    if (ns < u.size) continue;
    const std::uint64_t whole = ns / u.size;
    const std::uint64_t frac = ns % u.size;
    if (frac == 0) return fmt::format("{}{}", whole, u.suffix);
    // Leading zeros must be kept: 5.000123s leaves 123000 ns, padded to "000123000" and then
    // trimmed to "000123".
    std::string digits = fmt::format("{:0{}}", frac, u.digits);
    while (digits.back() == '0') digits.pop_back();
    return fmt::format("{}.{}{}", whole, digits, u.suffix);
  }
  return fmt::format("{}ns", ns);
}

}  // namespace sorvik_net::runtime
