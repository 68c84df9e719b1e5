// The body of the thread "Router Runtime": waits on the session receivers and the command
// channel, delivers each item through RouterSenders, applies registrations between items, and
// ends on Stop or when its inputs break. A broken message receiver leaves it waiting only for
// Stop (should_exit).
#pragma once

#include "sorvik_net/router/senders.h"
#include "sorvik_net/router/types.h"
#include "sorvik_net/session/session.h"
#include "sorvik_utils/channel.h"

namespace sorvik_net::router {

using CommandReceiver = sorvik_utils::channel::Receiver<RouterCommand>;

void run_router(RouterSenders senders, session::SessionReceivers receivers, CommandReceiver commands);

// Takes commands until Stop or a broken command channel; other commands are dropped with a WARN
// (their senders released, not registered).
void should_exit(const CommandReceiver& commands);

}  // namespace sorvik_net::router
