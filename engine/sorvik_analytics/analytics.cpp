#include "sorvik_analytics/analytics.h"

#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <system_error>

#include "sorvik_analytics/worker.h"
#include "sorvik_utils/channel.h"
#include "sorvik_utils/json/codec.h"
#include "sorvik_utils/log.h"
#include "sorvik_utils/thread.h"
#include "sorvik_utils/uuid.h"
#include "tessa_sysinfo/machine.h"
#include "tessa_sysinfo/system_version.h"

#ifndef SORVIK_ANALYTICS_URL_DEFAULT
#define SORVIK_ANALYTICS_URL_DEFAULT ""
#endif

namespace sorvik_analytics {
namespace {

namespace log = sorvik_utils::log;
namespace channel = sorvik_utils::channel;

struct Handle {
  channel::Sender<Command> sender;
  std::optional<sorvik_utils::thread::JoinHandle<void>> worker;
};

std::mutex analytics_mutex;
std::optional<Handle> analytics;

}  // namespace

Endpoint Endpoint::from_environment() {
  const char* from_env = std::getenv(std::string(kUrlVariable).c_str());
  return Endpoint{from_env != nullptr ? std::string(from_env) : std::string(SORVIK_ANALYTICS_URL_DEFAULT), {}};
}

std::expected<void, std::string> init(std::string_view write_key, std::string_view anonymous_id,
                                      const AnalyticsAppInfo& app) {
  return init(write_key, anonymous_id, app, Endpoint::from_environment());
}

std::expected<void, std::string> init(std::string_view write_key, std::string_view anonymous_id,
                                      const AnalyticsAppInfo& app, Endpoint endpoint) {
  std::lock_guard lock(analytics_mutex);
  if (analytics) {
    log::warn(kTarget, "Analytics already initialized");
    return std::unexpected(std::string("already initialized"));
  }
  const std::string session_id = sorvik_utils::uuid::Uuid::new_v4().to_string();
  auto context = std::make_shared<const sorvik_utils::json::Value>(context::build_context(
      app, session_id, tessa_sysinfo::system_version(), tessa_sysinfo::machine::machine_info()));
  log::info(kTarget, "Analytics context: {}", sorvik_utils::json::encode(*context).value_or(""));
  if (endpoint.base_url.empty()) log::info(kTarget, "Analytics endpoint not set: batches are dropped");

  auto [sender, receiver] = channel::bounded<Command>(kChannelCapacity);
  std::unique_ptr<BatchPoster> poster;
  if (!endpoint.base_url.empty()) poster = std::make_unique<HttpBatchPoster>(endpoint.base_url, endpoint.http);
  Handle handle{std::move(sender), std::nullopt};
  try {
    handle.worker = sorvik_utils::thread::spawn_named(
        "sorvik-analytics", [key = std::string(write_key), anonymous = std::string(anonymous_id), context,
                             poster = std::shared_ptr<BatchPoster>(std::move(poster)), receiver = std::move(receiver)] {
          Worker worker(key, anonymous, context, poster.get());
          worker_main(worker, receiver);
        });
  } catch (const std::system_error&) {
    throw std::runtime_error("Failed to spawn analytics thread");
  }
  analytics = std::move(handle);
  log::info(kTarget, "Analytics initialized with host {}", endpoint.base_url);
  return {};
}

void track(std::string_view event, sorvik_utils::json::Value properties) {
  std::lock_guard lock(analytics_mutex);
  if (!analytics) {
    log::warn(kTarget, "Analytics not initialized, dropping track event: {}", event);
    return;
  }
  if (auto sent = analytics->sender.try_send(command::Track{std::string(event), std::move(properties)}); !sent) {
    log::warn(kTarget, "Analytics channel full or disconnected: {}", sent.error().message());
  }
}

void identify(std::string_view user_id) {
  std::lock_guard lock(analytics_mutex);
  if (analytics) (void)analytics->sender.try_send(command::Identify{std::string(user_id)});
}

void flush() {
  std::lock_guard lock(analytics_mutex);
  if (analytics) (void)analytics->sender.try_send(command::Flush{});
}

void shutdown() {
  std::optional<Handle> handle;
  {
    std::lock_guard lock(analytics_mutex);
    handle = std::exchange(analytics, std::nullopt);
  }
  if (!handle) return;
  // Outside the lock: the worker's last post may wait for the network, and a track from another
  // thread must not wait with it. The client is already uninitialised for every other call.
  (void)handle->sender.send(command::Shutdown{});
  if (handle->worker) (void)handle->worker->join();
}

}  // namespace sorvik_analytics
