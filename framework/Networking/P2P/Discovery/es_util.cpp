/*
 * Combines the stored and the session kill switch into one answer; either one being set blocks
 * discovery.
 */
#include "framework/Networking/P2P/Discovery/es_util.h"

namespace framework::networking::p2p {

ESUtil::ESUtil(std::shared_ptr<platform::foundation::UserDefaults> defaults) : defaults_(std::move(defaults)) {}

const std::shared_ptr<ESUtil>& ESUtil::shared() {
  static const std::shared_ptr<ESUtil> util = std::make_shared<ESUtil>();
  return util;
}

bool ESUtil::p2pDisabledForMultiSession() const {
  // Standard defaults are looked up on each call, not kept, and the key is read afresh every time.
  const auto defaults = defaults_ ? defaults_ : platform::foundation::standardUserDefaults();
  return defaults->boolForKey(multiSessionKillSwitchKey);
}

bool ESUtil::shouldStartP2PDiscovery() const {
  if (p2pDisabledForMultiSession()) return false;
  return !p2pDisabledForSingleSession();
}

}  // namespace framework::networking::p2p
