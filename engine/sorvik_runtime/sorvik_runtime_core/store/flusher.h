// The background flusher: one thread, "StateSync-Flusher", that writes the persistent database of
// every registered store to its file at each tick (every 15 s). It holds stores weakly, so a
// store released by all its holders is forgotten at the next tick, and it is owned by the store
// handles registered with it: when the last such handle goes, the flusher sends a stop message
// (a rendezvous) and joins its thread, writing nothing on the way out.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "sorvik_runtime/sorvik_runtime_core/store.h"
#include "sorvik_utils/channel.h"
#include "sorvik_utils/thread.h"

namespace sorvik_runtime_core::store::flusher {

inline constexpr std::chrono::seconds kFlushPeriod{15};

// A weak reference to the inner store of a file-backed StateStore.
class StoreRef {
 public:
  // Refuses an in-memory handle with "in-memory `Store`s can't be flushed".
  static std::expected<StoreRef, std::string> try_from(const StateStore& store);

  std::shared_ptr<inner_store::Store> lock() const { return store_.lock(); }
  // The inner store's address, as the log lines name it ("0x...").
  const void* address() const { return address_; }

 private:
  StoreRef(std::weak_ptr<inner_store::Store> store, const void* address)
      : store_(std::move(store)), address_(address) {}
  std::weak_ptr<inner_store::Store> store_;
  const void* address_;
};

class Flusher {
 public:
  // Starts a flusher with this store as its first; the handle's link now holds it (an earlier
  // flusher in the link is released). Throws std::logic_error for an in-memory handle.
  // `period` is fixed at 15 s in production; tests shorten it.
  static void start_with_store(StateStore& store, sorvik_utils::channel::Clock::duration period = kFlushPeriod);
  // Registers another store; waits until the flusher thread takes it. When the thread has ended,
  // logs and leaves the handle's link as it was. Throws std::logic_error for an in-memory handle.
  static void add_store(const std::shared_ptr<Flusher>& flusher, StateStore& store);
  // Writes one store; true when it no longer exists and is to be forgotten. Flusher thread only.
  static bool flush_managed(const StoreRef& store);

  Flusher(const Flusher&) = delete;
  Flusher& operator=(const Flusher&) = delete;
  // Stops the thread: sends the stop message, waits for it to be taken, joins.
  ~Flusher();

 private:
  struct Stop {};
  Flusher(sorvik_utils::channel::Sender<StoreRef> stores_tx, sorvik_utils::channel::Sender<Stop> stop_tx,
          sorvik_utils::thread::JoinHandle<void> thread)
      : stores_tx_(std::move(stores_tx)), stop_tx_(std::move(stop_tx)), thread_(std::move(thread)) {}

  sorvik_utils::channel::Sender<StoreRef> stores_tx_;
  sorvik_utils::channel::Sender<Stop> stop_tx_;
  sorvik_utils::thread::JoinHandle<void> thread_;
};

}  // namespace sorvik_runtime_core::store::flusher
