// Handing a record to the application over the session's input event channel (bounded), for
// every renderer that forwards. A record the application has no room for is dropped, with a line
// now and then, rather than holding the input service (and with it the acknowledgements and the
// session's stop) until the application catches up.
#pragma once

#include "sorvik_services/shared/event/event.h"
#include "sorvik_utils/channel.h"

namespace sorvik_services_shared::event {

// False once the application's side is gone; a record dropped for want of room is not a failure.
bool forward_to_application(const sorvik_utils::channel::Sender<Event>& input_events, const Event& event);

}  // namespace sorvik_services_shared::event
