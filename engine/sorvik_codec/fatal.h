// The end of the process for a broken invariant (a programming error, never outside data): the
// text goes to the log and to standard error, then the process aborts.
#pragma once

#include <string_view>

namespace sorvik_codec {

[[noreturn]] void fatal(std::string_view target, std::string_view message);

}  // namespace sorvik_codec
