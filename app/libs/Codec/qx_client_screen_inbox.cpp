/*
 * Merges pending tablet messages under one mutex and tells the caller when to queue a drain. Each
 * offer changes held_, and take empties it and ends the owed drain.
 */
#include "app/libs/Codec/qx_client_screen_inbox.h"

#include <utility>

namespace app::codec {

// Call with lock_ held. The first offer after a take answers true, later ones false until the next
// take.
bool QXClientScreenInbox::owe() { return !std::exchange(drainQueued_, true); }

bool QXClientScreenInbox::offerInit(sorvik_utils::json::Object message) {
  const std::lock_guard guard(lock_);
  held_.screen = Screen{true, std::move(message)};
  held_.start = false;
  return owe();
}

bool QXClientScreenInbox::offerResize(sorvik_utils::json::Object message) {
  const std::lock_guard guard(lock_);
  if (held_.screen && held_.screen->init) {
    for (const char* key : {"size", "scale"}) {
      if (auto found = message.find(key); found != message.end()) {
        held_.screen->message[key] = std::move(found->second);
      } else {
        // A key the resize lacks is removed, so the merged Init does not pair a new size with its
        // old scale.
        held_.screen->message.erase(key);
      }
    }
  } else {
    held_.screen = Screen{false, std::move(message)};
  }
  held_.start = false;
  return owe();
}

bool QXClientScreenInbox::offerStart() {
  const std::lock_guard guard(lock_);
  held_.start = true;
  return owe();
}

std::optional<QXClientScreenInbox::Batch> QXClientScreenInbox::take(bool screenAllowed) {
  const std::lock_guard guard(lock_);
  if (held_.screen && !screenAllowed) return std::nullopt;
  drainQueued_ = false;
  return std::exchange(held_, Batch{});
}

bool QXClientScreenInbox::holdsScreen() const {
  const std::lock_guard guard(lock_);
  return held_.screen.has_value();
}

}  // namespace app::codec
