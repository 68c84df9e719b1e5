// What a legacy interface reports to its owner. Nothing in this program creates such an
// interface; the host implements the protocol so that one could report to it.
#pragma once

#include <cstdint>
#include <functional>

#include "framework/Networking/Connectivity/qx_remote_host.h"
#include "platform/foundation/qx_error.h"

namespace framework::networking::connectivity {

class QXInterfaceDelegate {
 public:
  using PairingCompletion = std::function<void(bool approved)>;
  virtual ~QXInterfaceDelegate() = default;
  virtual void interfaceConnectionStateDidChange(const void* interface, std::int64_t state) = 0;
  virtual void interfaceDidValidateRemoteHost(const void* interface, const QXRemoteHost& host) = 0;
  virtual void interfaceDidFailToValidateRemoteHost(const void* interface, const QXRemoteHost& host,
                                                    const platform::foundation::QXError& error) = 0;
  virtual void interfacePairToRemoteHost(const void* interface, const QXRemoteHost& host,
                                         PairingCompletion completion) = 0;
  virtual void interfaceRemoteHostDeniedPairing(const void* interface, const QXRemoteHost& host) = 0;
  virtual void interfaceRemoteHostCancelledPairing(const void* interface, const QXRemoteHost& host) = 0;
  virtual void interfaceDidConnect(const void* interface) = 0;
  virtual void interfaceDidDisconnect(const void* interface) = 0;
  virtual void interfaceDidStart(const void* interface) = 0;
};

}  // namespace framework::networking::connectivity
