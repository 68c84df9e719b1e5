// sorvik-support: the support services from a shell.
//
//   sorvik-support log [--level N] MESSAGE...
//   sorvik-support analytics ... / news ...   (analytics_command.cpp, news_command.cpp)
//   sorvik-support report                      (see report.h)
//
// `log` sets up logging as the application's logger does for Tessaron Drennor (colours only on a
// terminal, base level N of 0 Off to 5 Trace, default 3 Info; the HTTP and TLS libraries capped at
// info), prints the path of the day's log file, and writes MESSAGE at level N (nothing at 0): a
// console line on stdout and a JSON line in that file.
#include <fmt/core.h>

#include <charconv>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "analytics_command.h"
#include "news_command.h"
#include "report.h"
#include "sorvik_utils/log.h"
#include "tessa_identity/tessa_identity.h"
#include "tessa_tracing/application.h"

namespace {

constexpr std::string_view kUsage = "usage: sorvik-support log [--level 0-5] MESSAGE...\n"
                                     "       sorvik-support report\n";
constexpr std::string_view kTarget = "sorvik_support";

int usage() {
  std::fputs(kUsage.data(), stderr);
  return 2;
}

int run_log(const std::vector<std::string_view>& args) {
  using namespace tessa_tracing;
  SorvikLoggerLevel level = SorvikLoggerLevel::Info;
  std::string message;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--level" && i + 1 < args.size()) {
      const auto text = args[++i];
      long long value = -1;
      const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
      const auto parsed = ec == std::errc() && end == text.data() + text.size() ? sorvik_logger_level(value) : std::nullopt;
      if (!parsed) return usage();
      level = *parsed;
    } else {
      if (!message.empty()) message += ' ';
      message += args[i];
    }
  }
  if (message.empty()) return usage();

  const tessa_identity::TessaIdentity identity{tessa_identity::BuildVariant::Release,
                                               tessa_identity::AppIdentity::TessaronDrennor};
  auto guard = application_builder(identity, level_filter(level)).build();
  if (!guard) {
    std::printf("Error setting up tracing: %s\n", guard.error().to_string().c_str());
    return 1;
  }
  std::printf("%s\n", guard->current_log_file_path()->c_str());
  std::fflush(stdout);
  if (level != SorvikLoggerLevel::Off) sorvik_utils::log::write(level_filter(level), kTarget, message);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  if (!args.empty() && args[0] == "analytics") return sorvik_support::run_analytics({args.begin() + 1, args.end()});
  if (!args.empty() && args[0] == "news") return sorvik_support::run_news({args.begin() + 1, args.end()});
  if (!args.empty() && args[0] == "report") return sorvik_support::run_report({args.begin() + 1, args.end()});
  if (args.empty() || args[0] != "log") return usage();
  return run_log({args.begin() + 1, args.end()});
}
