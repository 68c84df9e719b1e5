// ESUtil: the kill switches read before any peer-to-peer discovery starts: the user default
// "p2pMultiSessionKillSwitchKey" across sessions, and a flag for the current session. Any thread.
#pragma once

#include <atomic>
#include <memory>
#include <string_view>

#include "platform/foundation/user_defaults.h"

namespace framework::networking::p2p {

class ESUtil {
 public:
  static constexpr std::string_view multiSessionKillSwitchKey = "p2pMultiSessionKillSwitchKey";

  // Empty: the program's standard defaults.
  explicit ESUtil(std::shared_ptr<platform::foundation::UserDefaults> defaults = nullptr);

  static const std::shared_ptr<ESUtil>& shared();

  bool p2pDisabledForSingleSession() const { return singleSession_.load(); }
  void setP2pDisabledForSingleSession(bool disabled) { singleSession_.store(disabled); }

  bool p2pDisabledForMultiSession() const;
  bool shouldStartP2PDiscovery() const;

 private:
  std::shared_ptr<platform::foundation::UserDefaults> defaults_;
  std::atomic<bool> singleSession_{false};
};

}  // namespace framework::networking::p2p
