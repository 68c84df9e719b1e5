// The running application's service name and the two service ports of the earlier connection
// code, from its identity and bundle identifier, and the check whether a remote peer's application
// may pair with this one. Immutable after creation; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "framework/Foundation/qx_log_sink.h"
#include "platform/foundation/property_list.h"

namespace framework::networking::connectivity {

class QXConnectivityIdentity {
 public:
  // From the main bundle's identifier and the display-product predicate, made at the first call.
  static const QXConnectivityIdentity& sharedIdentity();

  // `vexaDisplay` picks the display product's base values; our identity number comes from the
  // bundle identifier. The offset is derived and logged here.
  QXConnectivityIdentity(std::optional<std::string> bundleIdentifier, bool vexaDisplay,
                         foundation::QXLogWriter log = foundation::QXLogWriter());

  std::uint16_t wireServicePort() const;
  std::uint16_t netServicePort() const;
  // The base name without an offset, else "<base>-id<offset>".
  std::string netServiceName() const;
  // The default domain: empty.
  std::string netServiceDomain() const { return {}; }
  std::uint16_t portOffset() const { return portOffset_; }

  // Whether the peer whose information this is ("CFBundleIdentifier") may pair with us.
  bool validateRemotePeerInfoPlist(const platform::foundation::PlistDictionary& peerInfo) const;

 private:
  std::uint16_t wireServicePort_;
  std::uint16_t netServicePort_;
  std::string netServiceName_;
  std::uint16_t portOffset_ = 0;
  std::uint64_t identity_;
  foundation::QXLogWriter log_;
};

}  // namespace framework::networking::connectivity
