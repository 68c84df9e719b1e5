// A duration's debug form as log lines and error texts show it: the largest unit among s, ms, µs
// and ns in which it is at least 1, with the exact fraction and no trailing zeros ("100ms",
// "1s", "2.5s", "5.000123s").
#pragma once

#include <chrono>
#include <string>

namespace sorvik_net::runtime {

std::string duration_debug(std::chrono::nanoseconds d);

}  // namespace sorvik_net::runtime
