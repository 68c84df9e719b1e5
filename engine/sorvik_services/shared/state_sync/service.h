// The state-sync service: a stream-only session service that keeps the synced keys of one or two
// stores equal to the tablet's. Its worker thread "StateSync Service" sends each store's initial
// state, then at most one update per store per tick (33 ms) with the synced keys that changed and
// that the peer is not known to hold already, and writes what the peer sends into the stores: only
// keys the peer publishes (the other side of `origin`), values of bounded size that read as the
// key's type; other entries are refused with a rate-limited line and the rest still applied.
//
// The builder is kept for the server's life; build makes a configured service with its message
// channel (500 events, fed by the router); start spawns the worker, which alone touches the
// observers, the remote maps and the stream sender. stop and update_senders hand their command
// over a rendezvous channel, so they wait until the worker next waits for input.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "sorvik_services/shared/service.h"
#include "sorvik_services/shared/state_sync/store.h"
#include "sorvik_utils/thread.h"

namespace sorvik_services_shared::state_sync {

struct SyncState {
  std::shared_ptr<SomeStateSync> store;
  Channel channel;
};

struct StateSyncTimings {
  std::chrono::milliseconds tick{33};
  // Makes the worker's ticker; tests hand in their own. Empty: a tick every `tick`.
  std::function<sorvik_utils::channel::Receiver<sorvik_utils::channel::Instant>()> ticks;
  // Longest wait for room on the stream path for one update.
  std::chrono::milliseconds send_wait{500};
};

struct StateSyncServiceCommand {
  struct UpdateSenders {
    SessionSenders senders;
  };
  struct Stop {};
  std::variant<UpdateSenders, Stop> value;
};

class StateSyncServiceBuilder;

class StateSyncService final : public DynamicOnceService {
 public:
  StateSyncService(sorvik_utils::channel::Sender<StateSyncServiceCommand> commands,
                   sorvik_utils::thread::JoinHandle<void> worker)
      : commands_(std::move(commands)), worker_(std::move(worker)) {}
  ~StateSyncService() override;

  void update_network_quality(NetworkQualityLock) override {}
  std::expected<void, ServiceError> stop() && override;
  void update_senders(SessionSenders senders);

 private:
  sorvik_utils::channel::Sender<StateSyncServiceCommand> commands_;
  sorvik_utils::thread::JoinHandle<void> worker_;
};

class ConfiguredStateSyncService final : public StreamOnlyConfiguredService {
 public:
  explicit ConfiguredStateSyncService(const StateSyncServiceBuilder& builder);

  void will_start(const SessionReadyState&) override {}
  std::expected<std::unique_ptr<DynamicOnceService>, ServiceError> start(SessionSenders senders) && override;

  std::span<const Channel> channels() const override { return channels_; }
  std::size_t channel_capacity() const override { return kServiceChannelCapacity; }
  sorvik_utils::channel::Sender<SocketSendEvent> new_sender() const override { return tx_; }

 private:
  std::vector<SyncState> states_;
  std::vector<Channel> channels_;
  Origin origin_;
  StateSyncTimings timings_;
  sorvik_utils::channel::Sender<SocketSendEvent> tx_;
  sorvik_utils::channel::Receiver<SocketSendEvent> rx_;
};

class StateSyncServiceBuilder {
 public:
  // One store on channel 3.
  static StateSyncServiceBuilder one(std::shared_ptr<SomeStateSync> global_state, Origin origin);
  // The main store on channel 3, then the second store on channel 11.
  static StateSyncServiceBuilder two(std::shared_ptr<SomeStateSync> global_state,
                                     std::shared_ptr<SomeStateSync> app_state, Origin origin);

  StateSyncServiceBuilder(std::vector<SyncState> states, Origin origin, StateSyncTimings timings = {});

  ConfiguredStateSyncService build() const { return ConfiguredStateSyncService(*this); }

  const std::vector<SyncState>& states() const { return states_; }
  const std::vector<Channel>& channels() const { return channels_; }
  Origin origin() const { return origin_; }
  const StateSyncTimings& timings() const { return timings_; }

 private:
  std::vector<SyncState> states_;
  std::vector<Channel> channels_;
  Origin origin_;
  StateSyncTimings timings_;
};

}  // namespace sorvik_services_shared::state_sync
