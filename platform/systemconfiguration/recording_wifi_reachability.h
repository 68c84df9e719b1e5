// A Wi-Fi reachability that a test sets by hand: setReachable calls the matching callback on the
// caller's thread when the answer changes while started, and the starts and stops are counted.
// Thread-safe.
#pragma once

#include <cstddef>
#include <mutex>

#include "platform/systemconfiguration/wifi_reachability.h"

namespace platform::systemconfiguration {

class RecordingWifiReachability : public WifiReachability {
 public:
  explicit RecordingWifiReachability(bool reachable = false) : reachable_(reachable) {}

  void setCallbacks(Callback reachable, Callback unreachable) override;
  bool start() override;
  void stop() override;
  bool isReachable() const override;

  void setReachable(bool reachable);
  bool started() const;
  std::size_t starts() const;
  std::size_t stops() const;

 private:
  mutable std::mutex lock_;
  bool reachable_;
  bool started_ = false;
  std::size_t starts_ = 0;
  std::size_t stops_ = 0;
  Callback onReachable_;
  Callback onUnreachable_;
};

}  // namespace platform::systemconfiguration
