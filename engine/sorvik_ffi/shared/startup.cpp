// The start-up and shut-down hooks. Crash reports are the application's business; the library only
// says, in its log and on the console, that it sends none of its own.
#include "sorvik/startup.h"

#include <cstdio>
#include <string_view>

#include "sorvik_utils/log.h"

namespace {

constexpr std::string_view kStartupTarget = "sorvik_ffi_shared::startup";
constexpr std::string_view kNotice = "crash reporting inside the Sorvik engine is disabled";

}  // namespace

extern "C" {

SORVIK_EXPORT void sorvik_startup(const char*, size_t, size_t, const char*) {
  sorvik_utils::log::warn(kStartupTarget, "{}", kNotice);
  std::fputs("*** Warn: ", stdout);
  std::fwrite(kNotice.data(), 1, kNotice.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

SORVIK_EXPORT void sorvik_shutdown(void) {}

}  // extern "C"
