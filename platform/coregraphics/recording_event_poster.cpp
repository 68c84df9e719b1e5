/*
 * Keeps the accepted events in memory behind one mutex, to be read back as a copy, and can be told
 * to refuse one attempt by its index.
 */
#include "platform/coregraphics/event_poster.h"
#include "platform/coregraphics/postable_events.h"

namespace platform::coregraphics {

std::expected<void, PostError> RecordingEventPoster::post(const PostedEvent& event) {
  std::lock_guard lock(mutex_);
  // The count rises on refused posts too, and clear() leaves it alone: after fail_at(2) the third
  // post from then on is refused and the fourth goes through to the check below.
  if (attempts_++ == fail_at_) return std::unexpected(PostError{"event creation refused"});
  if (auto carried = postable(event); !carried) return carried;
  events_.push_back(event);
  return {};
}

std::vector<PostedEvent> RecordingEventPoster::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

void RecordingEventPoster::clear() {
  std::lock_guard lock(mutex_);
  events_.clear();
}

void RecordingEventPoster::fail_at(std::size_t index) {
  std::lock_guard lock(mutex_);
  fail_at_ = index;
  attempts_ = 0;
}

}  // namespace platform::coregraphics
