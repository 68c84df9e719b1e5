// The channel service of vended state. It watches each state it vends and, 5 ms after a change
// (one pending synchronisation at a time, on the sync queue, under the sync lock), sends the peer
// the facts that changed or went since the last snapshot it sent, as stream type 1 {"u", "r"}; the
// first synchronisation of a connection sends every fact under "u". Received facts update one
// mirror per protocol on the receiver thread. Locks: the sync lock may be held while taking the
// vended lock, never the other way; the remote lock is taken alone. Any thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/libs/StateSystem/qx_remote_state.h"
#include "app/libs/StateSystem/qx_vendable_state.h"
#include "framework/Foundation/qx_log_sink.h"
#include "framework/Networking/Connectivity/qx_service.h"
#include "platform/dispatch/main_queue.h"

namespace app::state_system {

inline constexpr std::uint8_t kQXStateSyncMessage = 1;
inline constexpr platform::dispatch::Duration kQXStateSyncDelay = std::chrono::nanoseconds(5'000'000);

struct QXStateServiceDependencies {
  std::shared_ptr<platform::dispatch::MainQueue> syncQueue = platform::dispatch::main_queue();
  framework::foundation::QXLogSink log;  // empty: the engine's log
};

class QXStateService : public framework::networking::connectivity::QXService {
 public:
  explicit QXStateService(QXStateServiceDependencies dependencies = {});
  ~QXStateService() override;

  // Under the protocol named after the state's class.
  bool vendState(const std::shared_ptr<QXVendableState>& state);
  // False when the state does not adopt the protocol; a second state for one protocol is logged
  // and the first kept.
  bool vendState(const std::shared_ptr<QXVendableState>& state, const QXStateProtocol* protocol);
  // Made at the first lookup.
  std::shared_ptr<QXRemoteState> remoteStateForProtocol(const QXStateProtocol& protocol);

  void didConnect() override;
  void didDisconnect() override;
  void streamDidReceiveMessage(const std::shared_ptr<framework::networking::data::QXReadData>& message,
                               std::uint8_t type);

 private:
  void setNeedsSyncronize();
  void syncronizeIfNeeded();
  void syncronize();
  sorvik_utils::json::Object vendedStatesSnapshotDictionary();
  void sendUpdates(const sorvik_utils::json::Object& updates, const std::optional<sorvik_utils::json::Object>& removals);
  void trackVendedAnalytics();

  std::shared_ptr<platform::dispatch::MainQueue> syncQueue_;
  framework::foundation::QXLogWriter log_;

  std::mutex vendedLock_;
  std::map<std::string, std::shared_ptr<QXVendableState>> vended_;
  std::vector<runtime_system::QXKeyValueObservation> observations_;

  std::mutex remoteLock_;
  std::map<std::string, std::shared_ptr<QXRemoteState>> remote_;

  std::mutex syncLock_;
  bool needsSyncronize_ = false;
  std::optional<sorvik_utils::json::Object> pastSyncronized_;
};

}  // namespace app::state_system
