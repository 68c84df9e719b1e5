// What a display reconfiguration watcher and a waiter implement, and one registration of a
// watcher with its filter. Items are immutable once made; the watcher is held weakly.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/coregraphics/display_list.h"

namespace framework::foundation {

using platform::coregraphics::DisplayId;

// The vendor number that the display product's displays report.
inline constexpr std::uint32_t kVexaDisplayVendorNumber = 11972;

class QXCGDisplayReconfigObserver {
 public:
  virtual ~QXCGDisplayReconfigObserver() = default;
  // Called on the thread that delivers reports, outside the manager's lock.
  virtual void displayConfigurationChanged(std::uint32_t flags, DisplayId display) = 0;
};

class QXCGDisplayReconfigWaiter {
 public:
  virtual ~QXCGDisplayReconfigWaiter() = default;
  virtual bool waitWithTimeout(std::uint64_t seconds) = 0;
};

class QXCGDisplayReconfigObserverItem {
 public:
  QXCGDisplayReconfigObserverItem(std::string key, std::weak_ptr<QXCGDisplayReconfigObserver> watcher,
                                  std::uint32_t expectedFlags, bool vexaOnly, bool oneShot)
      : vexaOnly_(vexaOnly), oneShot_(oneShot), expectedFlags_(expectedFlags), key_(std::move(key)),
        watcher_(std::move(watcher)) {}

  bool vexaOnly() const { return vexaOnly_; }
  bool oneShot() const { return oneShot_; }
  std::uint32_t expectedFlags() const { return expectedFlags_; }  // 0: every report
  const std::string& key() const { return key_; }
  const std::weak_ptr<QXCGDisplayReconfigObserver>& watcher() const { return watcher_; }

 private:
  bool vexaOnly_;
  bool oneShot_;
  std::uint32_t expectedFlags_;
  std::string key_;
  std::weak_ptr<QXCGDisplayReconfigObserver> watcher_;
};

}  // namespace framework::foundation
