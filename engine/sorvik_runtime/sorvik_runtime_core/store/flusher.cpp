/*
 * Runs a background thread that periodically writes the stores registered with it. The thread owns
 * the list of stores and is reached through two channels, one to add a store and one to stop. List
 * entries do not keep a store alive, while each linked handle shares ownership of the Flusher, so
 * releasing the last link ends the thread.
 */
#include "sorvik_runtime/sorvik_runtime_core/store/flusher.h"

#include <fmt/format.h>

#include <stdexcept>
#include <vector>

#include "sorvik_utils/log.h"

namespace sorvik_runtime_core::store::flusher {
namespace {

namespace channel = sorvik_utils::channel;
namespace log = sorvik_utils::log;
constexpr std::string_view kFlusherTarget = "sorvik_runtime_core::store::flusher";
constexpr std::string_view kInMemory = "in-memory `Store`s can't be flushed";

StoreRef store_ref_or_throw(const StateStore& store) {
  auto ref = StoreRef::try_from(store);
  if (!ref) throw std::logic_error(ref.error());
  return std::move(*ref);
}

}  // namespace

// A store without a path is refused. The raw address is kept beside the reference so that the log
// can still name the store once it is gone.
std::expected<StoreRef, std::string> StoreRef::try_from(const StateStore& store) {
  if (!store.path()) return std::unexpected(std::string(kInMemory));
  return StoreRef(store.inner(), store.inner().get());
}

// Returns true when the store is gone and its entry should be erased. A failed write is logged and
// returns false, so the store stays listed and is tried again at the next tick.
bool Flusher::flush_managed(const StoreRef& ref) {
  auto store = ref.lock();
  if (!store) {
    log::info(kFlusherTarget, "StateSync's store @ {} was dropped, removing it from the flusher", fmt::ptr(ref.address()));
    return true;
  }
  log::trace(kFlusherTarget, "flushing StateSync store @ {}...", fmt::ptr(ref.address()));
  if (auto written = store->sync_persistent(); !written) {
    log::error(kFlusherTarget, "failed to flush StateSync store @ {}: {}", fmt::ptr(ref.address()),
               written.error().log_text());
  }
  // Releasing the strong reference may close the store here, on the flusher thread.
  store.reset();
  return false;
}

void Flusher::start_with_store(StateStore& store, channel::Clock::duration period) {
  std::vector<StoreRef> stores;
  stores.reserve(2);
  // Throws for an in-memory store before any channel or thread exists.
  stores.push_back(store_ref_or_throw(store));
  auto ticker = channel::tick(period);
  auto [stores_tx, stores_rx] = channel::bounded<StoreRef>(0);
  auto [stop_tx, stop_rx] = channel::bounded<Stop>(0);

  auto thread = sorvik_utils::thread::spawn_named(
      "StateSync-Flusher",
      [ticker = std::move(ticker), stores_rx = std::move(stores_rx), stop_rx = std::move(stop_rx),
       stores = std::move(stores)]() mutable {
        bool running = true;
        // The handlers capture this thread's locals by reference and run one at a time on this
        // thread, so `stores` and `running` need no lock.
        channel::Select sel;
        sel.recv(ticker, [&](std::expected<channel::Instant, channel::RecvError>) {
          // The flush happens inside the erase predicate: one pass writes the live stores and
          // drops the entries of those that are gone.
          std::erase_if(stores, [](const StoreRef& ref) { return flush_managed(ref); });
        });
        sel.recv(stores_rx, [&](std::expected<StoreRef, channel::RecvError> ref) {
          if (!ref) {
            log::error(kFlusherTarget, "StateSync flusher lost stores_rx, exiting...");
            running = false;
            return;
          }
          stores.push_back(std::move(*ref));
        });
        // A stop message and a closed channel both end the loop, and neither writes the stores on
        // the way out.
        sel.recv(stop_rx, [&](std::expected<Stop, channel::RecvError> stop) {
          if (!stop) {
            log::error(kFlusherTarget, "StateSync flusher lost stop_rx, exiting...");
          } else {
            log::info(kFlusherTarget, "stopping StateSync flusher");
          }
          running = false;
        });
        while (running) sel.wait();
      });

  // Replacing an earlier link may destroy that Flusher here, which waits for its thread to end.
  store.flusher_ = std::shared_ptr<Flusher>(new Flusher(std::move(stores_tx), std::move(stop_tx), std::move(thread)));
}

// The link is set only after the send succeeds, so on failure the store keeps whatever link it
// had. An in-memory store throws before anything is sent.
void Flusher::add_store(const std::shared_ptr<Flusher>& flusher, StateStore& store) {
  auto ref = store_ref_or_throw(store);
  if (auto sent = flusher->stores_tx_.send(std::move(ref)); !sent) {
    log::error(kFlusherTarget, "failed to add store to the StateSync flusher, thread gone?");
    return;
  }
  store.flusher_ = flusher;
}

// The stop has to be sent before the join, since the thread would otherwise stay in its loop and
// the join would not return. A failed send is only logged, and the join is still attempted.
Flusher::~Flusher() {
  if (auto sent = stop_tx_.send(Stop{}); !sent) {
    log::error(kFlusherTarget, "failed to send stop signal to the StateStore flusher thread: {}", sent.error().message());
  }
  if (thread_.joinable()) {
    if (auto joined = thread_.join(); !joined) log::error(kFlusherTarget, "failed to join StateStore flusher thread");
  }
}

}  // namespace sorvik_runtime_core::store::flusher
