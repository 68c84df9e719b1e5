// Named floating-point gauges the transport publishes ("net.packets_per_sec", "net_quality.rtt",
// ...). A process installs one recorder; without one, gauges go nowhere. Thread-safe.
#pragma once

#include <memory>
#include <string_view>

namespace sorvik_net::metrics {

class GaugeRecorder {
 public:
  virtual ~GaugeRecorder() = default;
  virtual void set_gauge(std::string_view name, double value) = 0;
};

void install_recorder(std::shared_ptr<GaugeRecorder> recorder);  // nullptr removes it
void set_gauge(std::string_view name, double value);

}  // namespace sorvik_net::metrics
