/*
 * Offers one record to the channel without waiting and folds the outcome into a bool, so callers
 * see a full channel and a delivered record alike.
 */
#include "sorvik_services/shared/event/forward.h"

#include "sorvik_utils/log.h"

namespace sorvik_services_shared::event {

bool forward_to_application(const sorvik_utils::channel::Sender<Event>& input_events, const Event& event) {
  auto sent = input_events.try_send(event);
  if (sent) return true;
  if (sent.error().is_disconnected()) return false;
  // Static, so every session shares one limit.
  static sorvik_utils::log::RateLimit behind;  // a tablet decides how fast records come
  behind.warn("sorvik_services_shared::event", "Input record dropped: the application has {} waiting", input_events.len());
  return true;
}

}  // namespace sorvik_services_shared::event
