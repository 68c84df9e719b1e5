/*
 * Reports a broken invariant through the logger and on standard error, then aborts.
 */
#include "sorvik_codec/fatal.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "sorvik_utils/log.h"

namespace sorvik_codec {

void fatal(std::string_view target, std::string_view message) {
  sorvik_utils::log::error(target, "{}", message);
  // A string_view need not end in a zero byte, so each length is passed along.
  std::fprintf(stderr, "%.*s: %.*s\n", static_cast<int>(target.size()), target.data(), static_cast<int>(message.size()),
               message.data());
  std::abort();
}

}  // namespace sorvik_codec
