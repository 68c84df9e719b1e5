/*
 * Drives each service from builder to running service and later shuts it down. Every list follows
 * the same path: build, register senders with the router where the kind has them, then start_one,
 * which keeps only services that started. The resulting vector is the sole record of what runs,
 * and updates and stopping walk it in the same order.
 */
#include "sorvik_services/shared/session_services.h"

#include "sorvik_utils/log.h"

namespace sorvik_services_shared::session_services {
namespace {

constexpr std::string_view kTarget = "sorvik_services_shared::session_services";
namespace log = sorvik_utils::log;

void start_one(std::string_view name, std::unique_ptr<DynamicConfiguredService> configured,
               const SessionReadyState& ready, const SessionSenders& senders, std::vector<RunningService>& running) {
  // Must come first: start consumes the configured service, so this is its last chance to take
  // what it needs from the ready state.
  configured->will_start(ready);
  auto started = std::move(*configured).start(senders);
  if (!started) {
    log::error(kTarget, "{} service failed to start: {}", name, started.error().message);
    return;
  }
  // Only the view of the name is stored, so the text behind it must outlive the running service.
  running.push_back({name, std::move(*started)});
}

}  // namespace

std::vector<RunningService> start_services(const ServiceLists& lists, Router& router, const SessionReadyState& ready,
                                           const SessionSenders& senders) {
  std::vector<RunningService> running;
  for (const auto& info : lists.dgram_stream) {
    auto configured = info.builder->build();
    // Registration has to precede start_one, which takes ownership and destroys the configured
    // service on return.
    configured->setup_dgram(router);
    configured->setup_stream(router);
    start_one(info.name, std::move(configured), ready, senders, running);
  }
  for (const auto& info : lists.dgram_only) {
    auto configured = info.builder->build();
    configured->setup_dgram(router);
    start_one(info.name, std::move(configured), ready, senders, running);
  }
  for (const auto& info : lists.stream_only) {
    auto configured = info.builder->build();
    configured->setup_stream(router);
    start_one(info.name, std::move(configured), ready, senders, running);
  }
  // Isolated services have no router channel, so there is nothing to register.
  for (const auto& info : lists.isolated) {
    start_one(info.name, info.builder->build(), ready, senders, running);
  }
  router.start_router();
  return running;
}

void update_network_quality(std::vector<RunningService>& running, const NetworkQualityLock& network_quality) {
  for (auto& r : running) r.service->update_network_quality(network_quality);
}

void stop_services(Router router, std::vector<RunningService> running) {
  log::info(kTarget, "Stopping router.");
  std::move(router).stop();
  log::info(kTarget, "Server state stopping services...");
  for (auto& r : running) {
    // Stopping consumes the service's state but not the object, which lives until the vector is
    // destroyed.
    auto stopped = std::move(*r.service).stop();
    if (!stopped) log::error(kTarget, "failed to stop service: {}", stopped.error().message);
  }
  log::info(kTarget, "Services shutdown");
}

}  // namespace sorvik_services_shared::session_services
