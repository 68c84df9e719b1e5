// The callback list behind every reconfiguration source: registration, removal and the
// sequential call of each live callback on the dispatching thread. Thread-safe; a callback may
// register or remove callbacks (its own included) while it runs.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "platform/coregraphics/display_reconfiguration.h"

namespace platform::coregraphics {

class ReconfigurationCallbacks {
 public:
  ReconfigurationRegistration add(ReconfigurationCallback callback);
  // Calls every callback registered when the dispatch begins and still registered when its turn
  // comes, on the calling thread.
  void dispatch(DisplayId display, std::uint32_t flags);
  std::size_t size() const;

 private:
  struct Entry {
    // Held while the callback runs; recursive so that the callback may unregister itself.
    std::recursive_mutex calling;
    bool live = true;
    ReconfigurationCallback callback;
  };
  struct State {
    mutable std::mutex mutex;
    std::vector<std::shared_ptr<Entry>> entries;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace platform::coregraphics
