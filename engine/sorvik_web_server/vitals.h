// The vitals endpoint: /api/vitals.json answers the live link figures of the connected tablet as
// one compact JSON object. The figures live in one shared record behind a reader-writer lock: the
// server manager's thread writes it through a `VitalsUpdater`, the web server thread reads it.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "sorvik_net/connectivity/resolved_adapter_type.h"
#include "sorvik_utils/sync/rwlock.h"
#include "sorvik_web_server/endpoint.h"

namespace sorvik_web_server {

using sorvik_net::connectivity::ResolvedAdapterType;

// Round-trip times in milliseconds, throughputs in units of 1,048,576 bytes per second.
struct VitalsData {
  std::optional<ResolvedAdapterType> connection_type;
  double latency = 0.0;
  double latency_smooth = 0.0;
  double throughput = 0.0;
  double throughput_smooth = 0.0;
  double metered_throughput = 0.0;
  friend bool operator==(const VitalsData&, const VitalsData&) = default;
};

// The JSON object, keys in field order; numbers in their shortest round-trip text with ".0" on whole
// values, null for NaN, infinities and an absent link.
std::string to_json(const VitalsData& data);

using SharedVitals = std::shared_ptr<sorvik_utils::sync::RwLocked<VitalsData>>;

class VitalsUpdater {
 public:
  explicit VitalsUpdater(SharedVitals shared) : shared_(std::move(shared)) {}
  // Replaces the whole record.
  void update(VitalsData data);

 private:
  SharedVitals shared_;
};

class VitalsAPIEndpoint final : public WebServerEndpoint {
 public:
  explicit VitalsAPIEndpoint(std::string prefix);

  // A writer on this endpoint's record; take it before handing the endpoint to the server.
  VitalsUpdater updater() const { return VitalsUpdater(shared_); }

  std::string endpoint() const override { return prefix_; }
  std::expected<Response, WebServerError> handle_request(const Request& request) override;

 private:
  std::string prefix_;
  SharedVitals shared_;
};

}  // namespace sorvik_web_server
