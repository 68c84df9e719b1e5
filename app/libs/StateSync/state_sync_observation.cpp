/*
 * Delivers store changes to observers on the main queue. registerRoot() adds stores to one
 * multi-subscriber and must come before start(), whose thread runs subscriberLoop(): it receives
 * an event, copies out the source number and key path, and posts a task that calls
 * notifyObservers(). Observers are found in two steps, from store handle to source number in
 * stateSyncs_ and from there to a list per key path in observers_. Both tables belong to the main
 * queue and have no lock.
 */
#include "app/libs/StateSync/state_sync_observation.h"

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "app/libs/StateSync/error_log.h"
#include "framework/Runtime/qx_sorvik_core_result.h"
#include "sorvik_utils/thread.h"
#include "sorvik_utils/utf8.h"

namespace app::state_sync {

using framework::runtime::QXSorvikCoreResult;

// The multi-subscriber, shared by the hub and its receive threads so that it outlives both.
struct StateSyncObservation::Subscriber {
  sorvik_statesync_multi_subscriber* handle = nullptr;
  ~Subscriber() {
    if (handle != nullptr) QXSorvikCoreResult(sorvik_statesync_multi_subscriber_free(handle));
  }
};

std::shared_ptr<StateSyncObservation> StateSyncObservation::shared() {
  // Never destroyed: the receive thread and posted tasks may run while the process exits.
  static auto* const hub = new std::shared_ptr<StateSyncObservation>(create({}));
  return *hub;
}

std::shared_ptr<StateSyncObservation> StateSyncObservation::create(Options options) {
  // make_shared cannot reach the private constructor. The hub must be owned by a shared_ptr
  // because start() uses weak_from_this().
  return std::shared_ptr<StateSyncObservation>(new StateSyncObservation(std::move(options)));
}

StateSyncObservation::StateSyncObservation(Options options)
    : mainQueue_(options.mainQueue ? std::move(options.mainQueue) : platform::dispatch::main_queue()),
      pause_(std::move(options.pause)),
      subscriber_(std::make_shared<Subscriber>()) {
  if (!pause_) {
    pause_ = [](std::chrono::microseconds time) {
      std::this_thread::sleep_for(time);
      // True tells subscriberLoop() to try again, so with this default the receive thread does not
      // end by itself.
      return true;
    };
  }
  const QXSorvikCoreResult result(sorvik_statesync_multi_subscriber_new(&subscriber_->handle));
  if (result.isError()) {
    // Null keeps ~Subscriber() from freeing a handle that was never made; the hub object itself
    // still exists after this failure.
    subscriber_->handle = nullptr;
    log_error(__FILE__, __LINE__, "error setting up ObservationManager: " + result.description() + ", bailing");
  }
}

StateSyncObservation::~StateSyncObservation() = default;

void StateSyncObservation::expectMainQueue(std::string_view operation) const {
  if (mainQueue_->isMainThread()) return;
  // The tables have no lock: touching them from another thread would race the deliveries.
  std::fprintf(stderr, "StateSyncObservation::%.*s must run on the main queue\n", static_cast<int>(operation.size()),
               operation.data());
  std::abort();
}

void StateSyncObservation::registerRoot(const std::shared_ptr<StateSyncRoot>& root, std::string_view name) {
  expectMainQueue("registerRoot");
  const std::string prefix = "error setting up StateSync observation for the " + std::string(name) + " state: ";
  if (started_) {
    // The multi-subscriber must not gain a source while the receive thread waits on it.
    log_error(__FILE__, __LINE__, prefix + "observation has started, no store can be added any more");
    return;
  }
  sorvik_runtime_handle* handle = root ? root->currentState() : nullptr;
  std::uint64_t id = 0;
  const QXSorvikCoreResult result(sorvik_statesync_multi_subscriber_add(subscriber_->handle, handle, &id));
  if (result.isError()) {
    log_error(__FILE__, __LINE__, prefix + result.description());
    return;
  }
  // Written only after the store call succeeded, so a failed attempt leaves an earlier entry for
  // the handle in place.
  stateSyncs_[handle] = ObservedStateSync{root, id};
}

void StateSyncObservation::start() {
  // Set before the thread exists, so that a later registration is refused even before the loop
  // first waits.
  started_ = true;
  // The loop owns a share of the subscriber, so the handle stays valid after the hub is gone, but
  // it holds the hub only weakly and does not keep it alive.
  sorvik_utils::thread::spawn_named(kReceiveThreadName,
                                    [subscriber = subscriber_, hub = weak_from_this(), queue = mainQueue_,
                                     pause = pause_]() mutable {
                                      subscriberLoop(std::move(subscriber), std::move(hub), std::move(queue),
                                                     std::move(pause));
                                    });
}

void StateSyncObservation::subscriberLoop(std::shared_ptr<Subscriber> subscriber,
                                          std::weak_ptr<StateSyncObservation> hub,
                                          std::shared_ptr<platform::dispatch::MainQueue> mainQueue, Pause pause) {
  for (;;) {
    SorvikStateSyncEventWithSource* event = nullptr;
    const QXSorvikCoreResult result(sorvik_statesync_multi_subscriber_recv(subscriber->handle, &event));
    if (result.isError()) {
      log_error(__FILE__, __LINE__, "Failed to receive subscriber event: " + result.description());
      // Without the pause a lasting failure would spin; the default waits 500,000 microseconds,
      // half a second, after each failed receive.
      if (!pause(kReceiveRetryPause)) return;
      continue;
    }
    if (event == nullptr) {
      log_error(__FILE__, __LINE__, "received nil event from subscriber, skipping it...");
      continue;
    }
    // What is needed is copied out before the event is freed below. hadKeyPath is kept because the
    // copied string cannot tell a null path from an empty one.
    const std::uint64_t source = event->source;
    std::string keyPath = event->keypath == nullptr ? std::string() : std::string(event->keypath);
    const bool hadKeyPath = event->keypath != nullptr;
    QXSorvikCoreResult(sorvik_statesync_event_with_source_free(event));
    if (!hadKeyPath || !sorvik_utils::utf8::is_valid(keyPath)) {
      log_error(__FILE__, __LINE__, "received event with invalid keyPath, skipping it...");
      continue;
    }
    // If the hub is gone when the task runs, the event is dropped; otherwise live keeps the hub
    // alive through the callbacks.
    mainQueue->post([hub, source, keyPath = std::move(keyPath)] {
      if (auto live = hub.lock()) live->notifyObservers(source, keyPath);
    });
  }
}

void StateSyncObservation::addObserver(const std::shared_ptr<StateSyncObserver>& observer, const std::string& keyPath,
                                       sorvik_runtime_handle* stateSync) {
  expectMainQueue("addObserver");
  const auto registered = stateSyncs_.find(stateSync);
  if (registered == stateSyncs_.end()) return;
  const auto& [rootObject, observerId] = registered->second;
  // try_emplace leaves an existing table as it is, so a second observer of the same store joins
  // the lists already there.
  auto table = observers_.try_emplace(observerId, StateSyncObservers{rootObject, {}}).first;
  table->second.observers[keyPath].push_back(ObserverInfo{observer});
}

void StateSyncObservation::removeObserver(const std::shared_ptr<StateSyncObserver>& observer,
                                          const std::string& keyPath, sorvik_runtime_handle* stateSync) {
  expectMainQueue("removeObserver");
  const auto registered = stateSyncs_.find(stateSync);
  if (registered == stateSyncs_.end()) return;
  const auto table = observers_.find(registered->second.observerId);
  if (table == observers_.end()) return;
  const auto list = table->second.observers.find(keyPath);
  if (list == table->second.observers.end()) return;
  // Observers are compared by address. Expired entries do not match and stay until
  // notifyObservers() next handles this key path.
  std::erase_if(list->second, [&](const ObserverInfo& info) {
    const auto live = info.observer.lock();
    return live != nullptr && live.get() == observer.get();
  });
}

void StateSyncObservation::notifyObservers(std::uint64_t id, const std::string& keyPath) {
  expectMainQueue("notifyObservers");
  const auto table = observers_.find(id);
  if (table == observers_.end()) return;
  const auto list = table->second.observers.find(keyPath);
  if (list == table->second.observers.end()) return;
  // Callbacks may add or remove entries (and so rehash the tables): walk a copy, then look again.
  const std::vector<ObserverInfo> snapshot = list->second;
  const std::shared_ptr<StateSyncRoot> rootObject = table->second.rootObject;
  // With A and B in the list, if A removes B in its callback, B is still called this once while it
  // is alive; an observer added meanwhile waits for the next event.
  for (const auto& info : snapshot) {
    if (const auto live = info.observer.lock()) live->keyPathDidChangeWithStateSync(rootObject, keyPath);
  }
  const auto again = observers_.find(id);
  if (again == observers_.end()) return;
  const auto current = again->second.observers.find(keyPath);
  if (current == again->second.observers.end()) return;
  // This sweep is the only place that drops expired entries, so a key path that gets no events
  // keeps them.
  std::erase_if(current->second, [](const ObserverInfo& info) { return info.observer.expired(); });
}

}  // namespace app::state_sync
