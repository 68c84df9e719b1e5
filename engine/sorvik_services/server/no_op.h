// A session service that does nothing: start releases what it holds and runs no thread. No
// server flavour registers it.
#pragma once

#include "sorvik_services/shared/service.h"

namespace sorvik_services_server::no_op {

class NoOpService final : public sorvik_services_shared::DynamicOnceService {
 public:
  void update_network_quality(sorvik_services_shared::NetworkQualityLock) override {}
  std::expected<void, sorvik_services_shared::ServiceError> stop() && override { return {}; }
};

class ConfiguredNoOpService final : public sorvik_services_shared::IsolatedConfiguredService {
 public:
  void will_start(const sorvik_services_shared::SessionReadyState&) override {}
  std::expected<std::unique_ptr<sorvik_services_shared::DynamicOnceService>, sorvik_services_shared::ServiceError> start(
      sorvik_services_shared::SessionSenders senders) && override {
    senders = {};
    return std::make_unique<NoOpService>();
  }
};

}  // namespace sorvik_services_server::no_op
