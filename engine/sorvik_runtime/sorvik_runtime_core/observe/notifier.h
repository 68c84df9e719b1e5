// The registry of one store's observers, keyed by keypath prefix. notify() runs on the writing
// thread: it offers one shared event to the queue of every observer whose prefix is a byte prefix
// of the keypath, waiting at most 100 ms per full queue, and sweeps registrations whose Observer
// was dropped. Registration takes the registry lock exclusively (the lock prefers writers, so a
// stream of notifications cannot starve it) and also sweeps dropped observers of every prefix.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "sorvik_runtime/sorvik_runtime_core/observe/event.h"
#include "sorvik_runtime/sorvik_runtime_core/observe/observer.h"
#include "sorvik_utils/channel.h"
#include "sorvik_utils/sync/rwlock.h"
#include "sorvik_utils/uuid.h"

namespace sorvik_runtime_core::observe::notifier {

inline constexpr std::size_t kQueueCapacity = 1024;
inline constexpr std::chrono::milliseconds kOfferWait{100};

// The notifier's side of one registration.
struct ObserverTx {
  sorvik_utils::channel::Sender<SharedEvent> tx;
  sorvik_utils::uuid::Uuid id;
};

// The observers of one prefix, oldest registration first.
struct PrefixObservers {
  std::vector<ObserverTx> observers;
};

class Notifier {
 public:
  Notifier() = default;
  Notifier(const Notifier&) = delete;
  Notifier& operator=(const Notifier&) = delete;

  // A new observer of every keypath that begins with `prefix` (the empty prefix: all of them).
  Observer register_observer(std::string_view prefix);
  // Delivers the event to every matching observer. Reports nothing.
  void notify(Event event);

  // Registrations currently held for `prefix` (open or not yet swept).
  std::size_t registered(std::string_view prefix) const;

 private:
  struct Removal {
    std::string prefix;
    sorvik_utils::uuid::Uuid id;
  };
  void remove_locked(const std::vector<Removal>& removals);

  mutable sorvik_utils::sync::RwLock lock_;
  std::unordered_map<std::string, PrefixObservers> map_;  // entries are never removed
};

}  // namespace sorvik_runtime_core::observe::notifier

namespace sorvik_runtime_core::observe {
using notifier::Notifier;
}
