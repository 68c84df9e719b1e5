// The pairing secrets of the earlier connection model: this machine's own ("QXSecretKey") and the
// paired device's ("QXPairedDeviceSecretKey"), kept in the protected credential store and never
// logged. A secret is four numbers from 0 to 999 joined with "-". Thread-safe.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "framework/Foundation/qx_log_sink.h"
#include "platform/security/key_item.h"

namespace framework::networking::connectivity {

inline constexpr const char* QXSecretKey = "QXSecretKey";
inline constexpr const char* QXPairedDeviceSecretKey = "QXPairedDeviceSecretKey";

class QXAccessControl {
 public:
  // Over the program's key item store.
  static QXAccessControl& sharedAccessControl();
  explicit QXAccessControl(std::shared_ptr<platform::security::KeyItemStore> store,
                           foundation::QXLogWriter log = foundation::QXLogWriter());

  // The stored local secret; a fresh one is made and stored when there is none. A fresh secret
  // that cannot be stored is still answered (and logged as not kept); when the store cannot be
  // read, a fresh secret is answered and the stored one left alone.
  std::string secret();
  // Replaces the local secret with a fresh one.
  void resetSecret();
  std::optional<std::string> remoteHostSecret();
  void setRemoteHostSecret(const std::string& secret);

  // Four numbers 0-999 from the system's secure random source, "%ld-%ld-%ld-%ld".
  static std::string freshSecret();

 private:
  std::string secretLocked();
  void store(const char* item, const std::string& data);

  std::shared_ptr<platform::security::KeyItemStore> store_;
  foundation::QXLogWriter log_;
  std::mutex lock_;
};

}  // namespace framework::networking::connectivity
