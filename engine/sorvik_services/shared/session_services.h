// How a session's services start and stop, in the order every service relies on: each service of
// the four lists is built, wired to the router, told the session is ready and started, and only
// then the router starts, so no message reaches a service before its start has returned. Stopping
// stops the router first, so a service must tolerate its message channel closing before stop.
// Called from the server manager's thread.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "sorvik_services/shared/service.h"

namespace sorvik_services_shared::session_services {

struct RunningService {
  std::string_view name;
  std::unique_ptr<DynamicOnceService> service;
};

// Builds and starts every service of `lists` in list order, then starts the router. A service whose
// start fails is logged "{} service failed to start: {}" and left out.
std::vector<RunningService> start_services(const ServiceLists& lists, Router& router, const SessionReadyState& ready,
                                           const SessionSenders& senders);

// Passes the record to every running service, in start order.
void update_network_quality(std::vector<RunningService>& running, const NetworkQualityLock& network_quality);

// Stops the router, then every service in start order; errors are logged and the rest still stop.
void stop_services(Router router, std::vector<RunningService> running);

}  // namespace sorvik_services_shared::session_services
