// StateSyncObservation, the hub that turns the change events of registered stores into main-queue
// callbacks: one multi-subscriber over every registered store, one named receive thread that posts
// one main-queue task per event in the order received, and per store and exact key path a list of
// weakly held observers. Registration, add, remove and delivery run on the main queue (a call from
// another thread ends the process); the receive thread touches only the multi-subscriber.
//
// Stores are added before start(): once the receive thread waits, a registration is refused.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/libs/StateSync/state_sync_observer.h"
#include "platform/dispatch/main_queue.h"
#include "sorvik/runtime.h"

namespace app::state_sync {

inline constexpr std::string_view kReceiveThreadName = "StateSyncObservation";
inline constexpr std::chrono::microseconds kReceiveRetryPause{500'000};

class StateSyncObservation : public std::enable_shared_from_this<StateSyncObservation> {
 public:
  // The receive loop's pause after a failed receive; answering false ends the loop (tests only;
  // the default sleeps and goes on for ever).
  using Pause = std::function<bool(std::chrono::microseconds)>;

  struct Options {
    std::shared_ptr<platform::dispatch::MainQueue> mainQueue;  // null: platform::dispatch::main_queue()
    Pause pause;                                               // empty: sleep the given time
  };

  // The process's hub, made at the first call (any thread), on the program's main queue; it lives
  // until the process ends.
  static std::shared_ptr<StateSyncObservation> shared();
  static std::shared_ptr<StateSyncObservation> create(Options options);

  ~StateSyncObservation();
  StateSyncObservation(const StateSyncObservation&) = delete;
  StateSyncObservation& operator=(const StateSyncObservation&) = delete;

  // Adds the store of root->currentState() as a source and remembers the root under its source
  // number; `name` names the store in the log. A second registration of a handle replaces the first.
  void registerRoot(const std::shared_ptr<StateSyncRoot>& root, std::string_view name);
  // Starts one more receive thread; returns at once.
  void start();

  // Appends a weak entry; a store never registered leaves no trace. Duplicates are kept.
  void addObserver(const std::shared_ptr<StateSyncObserver>& observer, const std::string& keyPath,
                   sorvik_runtime_handle* stateSync);
  // Removes every live entry of exactly this observer under that store and key path.
  void removeObserver(const std::shared_ptr<StateSyncObserver>& observer, const std::string& keyPath,
                      sorvik_runtime_handle* stateSync);
  // Calls the live observers of that source number and exact key path, in the order added.
  void notifyObservers(std::uint64_t id, const std::string& keyPath);

 private:
  struct Subscriber;
  struct ObserverInfo {
    std::weak_ptr<StateSyncObserver> observer;
  };
  struct ObservedStateSync {
    std::shared_ptr<StateSyncRoot> rootObject;
    std::uint64_t observerId = 0;
  };
  struct StateSyncObservers {
    std::shared_ptr<StateSyncRoot> rootObject;
    std::unordered_map<std::string, std::vector<ObserverInfo>> observers;
  };

  explicit StateSyncObservation(Options options);
  void expectMainQueue(std::string_view operation) const;
  static void subscriberLoop(std::shared_ptr<Subscriber> subscriber, std::weak_ptr<StateSyncObservation> hub,
                             std::shared_ptr<platform::dispatch::MainQueue> mainQueue, Pause pause);

  std::shared_ptr<platform::dispatch::MainQueue> mainQueue_;
  Pause pause_;
  std::shared_ptr<Subscriber> subscriber_;
  std::atomic<bool> started_{false};
  std::unordered_map<sorvik_runtime_handle*, ObservedStateSync> stateSyncs_;
  std::unordered_map<std::uint64_t, StateSyncObservers> observers_;
};

}  // namespace app::state_sync
