// What an input renderer is built from for one session: the sender of the session's input event
// channel (records to the application) and the main state tree.
#pragma once

#include "sorvik_runtime/sorvik_runtime/store/global_state.h"
#include "sorvik_services/shared/event/event.h"
#include "sorvik_utils/channel.h"

namespace sorvik_services_shared::event {

struct InputConfig {
  sorvik_utils::channel::Sender<Event> input_events;
  sorvik_runtime::store::GlobalState state;
};

}  // namespace sorvik_services_shared::event
