/*
 * Connects the link-watching ESUSBMonitor to the manager in both directions. Commands pass through
 * a thin wrapper, while its enabled question and link updates return through two callbacks that do
 * nothing, or answer false, once the manager is gone.
 */
#include "framework/Networking/P2P/Discovery/es_usb_monitor_binding.h"

#include <utility>

#include "framework/Networking/P2P/Discovery/es_manager.h"
#include "framework/Networking/P2P/LinkMonitor/es_usb_monitor.h"

namespace framework::networking::p2p {
namespace {

class LinkUSBMonitor final : public ESDiscoveryUSBMonitor {
 public:
  explicit LinkUSBMonitor(std::shared_ptr<ESUSBMonitor> monitor) : monitor_(std::move(monitor)) {}
  void startMonitoring() override { monitor_->startMonitoring(); }
  void stopMonitoring() override { monitor_->stopMonitoring(); }
  void checkPeerInfo(const sorvik_utils::json::Value& peerInfo) override {
    const auto* object = peerInfo.as_object();
    // Peer info that is not a JSON object, such as null or an array, is checked as an empty object
    // instead of being skipped.
    monitor_->checkPeerInfo(object ? *object : sorvik_utils::json::Object{});
  }
  bool supportsP2PUSB() override { return monitor_->supportsP2PUSB(); }
  bool enabledForCurrentSession() override { return monitor_->enabledForCurrentSession(); }

 private:
  std::shared_ptr<ESUSBMonitor> monitor_;
};

}  // namespace

// The manager owns the monitor through the wrapper, so the callbacks hold it weakly to avoid a
// cycle.
std::shared_ptr<ESDiscoveryUSBMonitor> makeLinkUSBMonitor(std::weak_ptr<ESManager> manager) {
  ESUSBMonitor::Delegate delegate{
      [manager] {
        const auto held = manager.lock();
        return held && held->isP2PEnabled();
      },
      [manager](const ESUSBMonitor::UsbMonitorInterfaceUpdate& update) {
        const auto held = manager.lock();
        if (!held) return;
        if (update.kind == ESUSBMonitor::UsbMonitorInterfaceUpdate::Kind::added) {
          // An added link without a result is still reported, with empty text.
          held->usbMonitorDidUpdate({ESUSBMonitorUpdate::Kind::added, update.result ? toString(*update.result) : ""});
        } else {
          held->usbMonitorDidUpdate({ESUSBMonitorUpdate::Kind::noInterfacesAvailable, ""});
        }
      },
  };
  return std::make_shared<LinkUSBMonitor>(ESUSBMonitor::create(std::move(delegate)));
}

bool systemHasActiveUSBInterface() { return ESUSBMonitor::hasActiveUSBInterface(); }

}  // namespace framework::networking::p2p
