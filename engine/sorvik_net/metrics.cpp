#include "sorvik_net/metrics.h"

#include <mutex>

namespace sorvik_net::metrics {

namespace {
std::mutex g_mutex;
std::shared_ptr<GaugeRecorder> g_recorder;
}  // namespace

void install_recorder(std::shared_ptr<GaugeRecorder> recorder) {
  std::lock_guard lock(g_mutex);
  g_recorder = std::move(recorder);
}

void set_gauge(std::string_view name, double value) {
  std::shared_ptr<GaugeRecorder> recorder;
  {
    std::lock_guard lock(g_mutex);
    recorder = g_recorder;
  }
  if (recorder) recorder->set_gauge(name, value);
}

}  // namespace sorvik_net::metrics
