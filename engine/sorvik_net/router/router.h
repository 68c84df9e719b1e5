// Router: the owner's handle of the router. Before start_router the owner fills the delivery
// tables directly; from then on the thread "Router Runtime" owns them and every registration
// travels as a command over a rendezvous channel, taken between deliveries. Used from the
// owner's thread only.
#pragma once

#include <chrono>
#include <optional>
#include <variant>

#include "sorvik_net/router/router_thread.h"
#include "sorvik_net/router/senders.h"
#include "sorvik_net/router/types.h"
#include "sorvik_net/session/session.h"
#include "sorvik_utils/channel.h"
#include "sorvik_utils/thread.h"

namespace sorvik_net::router {

struct RouterOptions {
  DeliveryTimings delivery;
  // How long stop offers Stop to the thread before it gives up and closes the command channel.
  std::chrono::milliseconds stop_wait{3000};
};

class Router {
 public:
  explicit Router(session::SessionReceivers receivers, RouterOptions options = {});
  Router(Router&&) noexcept = default;
  // Dropping a started router closes the command channel; the thread then ends on its own.
  ~Router() = default;

  void register_dgram_sender(protocol::Channel channel, DgramSender sender);
  void register_stream_sender(protocol::Channel channel, StreamSender sender);
  void register_unhandled_stream_sender(BatchSender sender);
  void register_unhandled_session_sender(BatchSender sender);
  void register_unhandled_lost_sender(std::optional<LostSender> sender);

  void start_router();
  // Always ends the thread and joins it.
  void stop() &&;

  bool is_started() const { return std::holds_alternative<Started>(state_); }

 private:
  struct NotStarted {
    RouterSenders senders;
    session::SessionReceivers receivers;
  };
  struct Started {
    sorvik_utils::channel::Sender<RouterCommand> cmd_sender;
    sorvik_utils::thread::JoinHandle<void> join_handle;
  };

  // Hands a registration to the running thread; false (and the command released) when it has ended.
  bool send_command(RouterCommand command, std::string_view failure_text);

  RouterOptions options_;
  std::variant<NotStarted, Started> state_;
};

}  // namespace sorvik_net::router
