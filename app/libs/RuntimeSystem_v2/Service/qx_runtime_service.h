// The channel service that keeps one runtime system equal on the two peers: on connect each side
// sends the values it owns (type 1); after the peer's have arrived, every burst of local changes
// becomes one difference (type 2) and the sender's belief of the peer's state (type 3). Payloads
// are compact JSON. On this side the stream hook only logs and drops what arrives, so the
// receiving half below is reached by nothing but its callers. Every protocol step runs on the
// class's sync queue (the main queue unless one was set); the peer's believed state has its own
// lock as well.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "app/libs/RuntimeSystem_v2/Foundation/System/qx_runtime_system.h"
#include "framework/Networking/Connectivity/qx_service.h"
#include "framework/Networking/Data/qx_data.h"
#include "platform/dispatch/main_queue.h"
#include "sorvik_utils/json/value.h"

namespace app::runtime_system {

class QXRuntimeService final : public framework::networking::connectivity::QXService, public QXRuntimeObjectObserver {
 public:
  enum MessageType : std::uint8_t { kInitMessage = 1, kSyncMessage = 2, kVerifyMessage = 3 };

  // initWithChannel:system:role: — the system is required and the role must be server or client
  // (both only reported); truth 2 for a server, 1 for a client.
  static std::shared_ptr<QXRuntimeService> serviceWithChannel(
      std::shared_ptr<framework::networking::connectivity::QXChannel> channel, std::shared_ptr<QXRuntimeSystem> system,
      std::int64_t role);
  static std::shared_ptr<QXRuntimeService> clientServiceWithChannel(
      std::shared_ptr<framework::networking::connectivity::QXChannel> channel, std::shared_ptr<QXRuntimeSystem> system);
  static std::shared_ptr<QXRuntimeService> serverServiceWithChannel(
      std::shared_ptr<framework::networking::connectivity::QXChannel> channel, std::shared_ptr<QXRuntimeSystem> system);

  explicit QXRuntimeService(std::shared_ptr<QXRuntimeSystem> system);
  ~QXRuntimeService() override;

  static std::shared_ptr<platform::dispatch::MainQueue> syncQueue();
  static void setSyncQueue(std::shared_ptr<platform::dispatch::MainQueue> queue);

  void didConnect() override;
  void didDisconnect() override;
  void streamDidReceiveMessage(const std::shared_ptr<framework::networking::data::QXReadData>& message,
                               std::uint8_t type);
  void runtimeObjectDidChange(QXRuntimeObject& object) override;

  // The receiving half, each with a decoded payload of its message type.
  void receiveInitPlist(const sorvik_utils::json::Value& payload);
  void receiveSyncronizePlist(const sorvik_utils::json::Value& payload);
  void receiveVerifyPlist(const sorvik_utils::json::Value& payload);

  const std::shared_ptr<QXRuntimeSystem>& system() const { return system_; }
  QXRuntimePropertyTruth truth() const { return truth_; }
  void setTruth(QXRuntimePropertyTruth truth) { truth_ = truth; }
  QXPlistDictionary remoteSystemState() const;
  void setRemoteSystemState(QXPlistDictionary state);
  bool didReceiveInit() const { return didReceiveInit_; }
  void setDidReceiveInit(bool received);
  bool syncPending() const { return syncPending_; }
  void setSyncPending(bool pending) { syncPending_ = pending; }

 private:
  std::shared_ptr<QXRuntimeService> self();
  // Whether the step may run here; otherwise it has been posted to the sync queue.
  bool onSyncQueue(std::function<void(QXRuntimeService&)> step);
  bool isConnected() const;
  // On failure `error` says why.
  bool send(const sorvik_utils::json::Value& document, MessageType type, std::string* error);
  // The payload's entry under the system's identifier, applied and recorded as the peer's.
  void applyPeerEntry(const sorvik_utils::json::Value& payload);
  void sendInitMessage();
  void setNeedsSyncronize();
  void syncronize();

  std::shared_ptr<QXRuntimeSystem> system_;
  QXRuntimePropertyTruth truth_ = 0;
  mutable std::mutex remoteLock_;
  QXPlistDictionary remoteSystemState_;
  bool didReceiveInit_ = false;
  bool syncPending_ = false;
};

}  // namespace app::runtime_system
