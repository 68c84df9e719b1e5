/*
 * Keeps a shared list of callbacks and calls them one after another; add returns a registration
 * whose release undoes it. The state mutex guards only the list, while an entry's own mutex is
 * held during its call, so a removal can wait for a running call without blocking the list.
 */
#include "platform/coregraphics/reconfiguration_callbacks.h"

#include <algorithm>
#include <utility>

namespace platform::coregraphics {

ReconfigurationRegistration::ReconfigurationRegistration(ReconfigurationRegistration&& other) noexcept
    : release_(std::exchange(other.release_, {})) {}

ReconfigurationRegistration& ReconfigurationRegistration::operator=(ReconfigurationRegistration&& other) noexcept {
  if (this != &other) {
    reset();
    release_ = std::exchange(other.release_, {});
  }
  return *this;
}

void ReconfigurationRegistration::reset() {
  if (auto release = std::exchange(release_, {})) release();
}

ReconfigurationRegistration ReconfigurationCallbacks::add(ReconfigurationCallback callback) {
  auto entry = std::make_shared<Entry>();
  entry->callback = std::move(callback);
  {
    std::lock_guard lock(state_->mutex);
    state_->entries.push_back(entry);
  }
  // Holds the state weakly, so a registration may outlive the ReconfigurationCallbacks object, and
  // the entry strongly, so its mutex still exists after the erase.
  return ReconfigurationRegistration([weak_state = std::weak_ptr<State>(state_), entry] {
    if (auto state = weak_state.lock()) {
      std::lock_guard lock(state->mutex);
      std::erase(state->entries, entry);
    }
    // Waits for a call running on another thread; the caller may rely on no call after this.
    std::lock_guard calling(entry->calling);
    entry->live = false;
  });
}

void ReconfigurationCallbacks::dispatch(DisplayId display, std::uint32_t flags) {
  std::vector<std::shared_ptr<Entry>> entries;
  {
    std::lock_guard lock(state_->mutex);
    // Callbacks run from this copy without the state mutex; one that calls add would otherwise
    // lock it twice and deadlock.
    entries = state_->entries;
  }
  for (const auto& entry : entries) {
    std::lock_guard calling(entry->calling);
    // An entry in the copy may have been removed since; live is read under the same mutex that the
    // release holds to clear it.
    if (entry->live) entry->callback(display, flags);
  }
}

std::size_t ReconfigurationCallbacks::size() const {
  std::lock_guard lock(state_->mutex);
  return state_->entries.size();
}

}  // namespace platform::coregraphics
