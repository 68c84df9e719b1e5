// The process-wide analytics client: `init` starts a session and its worker thread
// "sorvik-analytics"; `track`, `identify` and `flush` queue a command without waiting (dropped when
// the 256-command channel is full); `shutdown` sends what is held, stops the worker and waits for
// it. One mutex guards the hand-over of the five calls; none waits for the network while holding
// it: `shutdown` takes the session out under it and waits for the worker after.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "sorvik_analytics/context.h"
#include "sorvik_utils/json/value.h"
#include "tessa_http/client.h"

namespace sorvik_analytics {

inline constexpr std::string_view kUrlVariable = "SORVIK_ANALYTICS_URL";
inline constexpr std::size_t kChannelCapacity = 256;

// Where batches go. An empty base URL sends nothing: batches are dropped.
struct Endpoint {
  std::string base_url;
  tessa_http::Options http;

  // SORVIK_ANALYTICS_URL from the environment when set, else the URL built in.
  static Endpoint from_environment();
};

// Fails with "already initialized" while a session runs. Throws std::runtime_error("Failed to
// spawn analytics thread") when the worker cannot start; the client then stays uninitialised.
std::expected<void, std::string> init(std::string_view write_key, std::string_view anonymous_id,
                                      const AnalyticsAppInfo& app);
std::expected<void, std::string> init(std::string_view write_key, std::string_view anonymous_id,
                                      const AnalyticsAppInfo& app, Endpoint endpoint);
void track(std::string_view event, sorvik_utils::json::Value properties);
void identify(std::string_view user_id);
void flush();
void shutdown();

}  // namespace sorvik_analytics
