#include "app/Orivane/Orivane/es_manager.h"

#include <mutex>

#include "framework/Foundation/qx_log.h"

namespace app::orivane {
namespace {

using framework::foundation::QXLog;
using framework::foundation::QXLogLevel;

class AbsentESManager final : public ESManager {
 public:
  void checkPeerSupportedServicesWithPeerInfo(const sorvik_utils::json::Value&) override { note("checkPeerSupportedServices"); }
  void p2pWirelessPreferredDidChangeWithP2pWirelessPreferred(bool) override { note("p2pWirelessPreferredDidChange"); }
  void p2pConnectivityEnabledDidChangeWithEnabled(bool) override { note("p2pConnectivityEnabledDidChange"); }
  void setManuallyDisabled(bool) override { note("setManuallyDisabled"); }

 private:
  static void note(const char* call) {
    QXLog(__FILE_NAME__, __LINE__, QXLogLevel::Debug, "No peer-to-peer manager: {} not passed on", call);
  }
};

struct Installed {
  std::mutex lock;
  std::shared_ptr<ESManager> manager;
};

Installed& installed() {
  static Installed one;
  return one;
}

}  // namespace

std::shared_ptr<ESManager> ESManager::sharedInstance() {
  auto& slot = installed();
  std::lock_guard held(slot.lock);
  if (!slot.manager) slot.manager = std::make_shared<AbsentESManager>();
  return slot.manager;
}

void ESManager::install(std::shared_ptr<ESManager> manager) {
  auto& slot = installed();
  std::lock_guard held(slot.lock);
  slot.manager = std::move(manager);
}

}  // namespace app::orivane
