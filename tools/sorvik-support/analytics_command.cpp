// sorvik-support analytics [--url BASE] --key KEY [--anonymous-id ID] [--user USER] EVENT...
//
// Starts an analytics session as the application does (the endpoint from --url, else from
// SORVIK_ANALYTICS_URL or the URL built in), identifies USER when given, tracks each EVENT with no
// properties, and shuts down, which posts the batch. The client's log lines go to standard error
// down to debug level.
#include "analytics_command.h"

#include <cstdio>
#include <optional>
#include <string>

#include "sorvik_analytics/analytics.h"
#include "sorvik_utils/log.h"

namespace sorvik_support {
namespace {

constexpr const char* kUsage =
    "usage: sorvik-support analytics [--url BASE] --key KEY [--anonymous-id ID] [--user USER] EVENT...\n";

int usage() {
  std::fputs(kUsage, stderr);
  return 2;
}

}  // namespace

int run_analytics(const std::vector<std::string_view>& args) {
  std::optional<std::string> url, user;
  std::string key, anonymous_id = "sorvik-support";
  std::vector<std::string> events;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const bool has_value = i + 1 < args.size();
    if (args[i] == "--url" && has_value) url = std::string(args[++i]);
    else if (args[i] == "--key" && has_value) key = args[++i];
    else if (args[i] == "--anonymous-id" && has_value) anonymous_id = args[++i];
    else if (args[i] == "--user" && has_value) user = std::string(args[++i]);
    else if (args[i].starts_with("--")) return usage();
    else events.emplace_back(args[i]);
  }
  if (key.empty() || events.empty()) return usage();

  if (sorvik_utils::log::max_level() < sorvik_utils::log::Level::Debug) {
    sorvik_utils::log::set_max_level(sorvik_utils::log::Level::Debug);
  }
  auto endpoint = sorvik_analytics::Endpoint::from_environment();
  if (url) endpoint.base_url = *url;
  const sorvik_analytics::AnalyticsAppInfo app{"sorvik-support", "0.1.0", "1", "com.tessa-hq.TessaronDrennor"};
  if (auto started = sorvik_analytics::init(key, anonymous_id, app, endpoint); !started) {
    std::fprintf(stderr, "analytics: %s\n", started.error().c_str());
    return 1;
  }
  if (user) sorvik_analytics::identify(*user);
  for (const auto& event : events) sorvik_analytics::track(event, sorvik_utils::json::Object{});
  sorvik_analytics::shutdown();
  return 0;
}

}  // namespace sorvik_support
