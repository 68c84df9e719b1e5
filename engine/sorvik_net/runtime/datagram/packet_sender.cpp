/*
 * Runs the forwarding loop between the runtime's send channel and a transmitter thread that owns
 * the socket. start_writeloop moves its parameters into a new thread, where PacketSender::run
 * creates one channel for messages and one for the stop signal, spawns the transmitter with their
 * receiving ends, and then waits on the send channel and a ticker. Each way out of that loop sets
 * a termination reason; the transmitter is joined next, and the reason is reported last. An
 * exception that leaves run is turned into an I/O termination by start_writeloop.
 */
#include "sorvik_net/runtime/datagram/packet_sender.h"

#include <fmt/core.h>

#include <deque>

#include "sorvik_net/runtime/datagram/transmitter.h"
#include "sorvik_utils/log.h"

namespace sorvik_net::runtime::datagram::packet_sender {

namespace {
constexpr std::string_view kPacketSenderTarget = "sorvik_net::runtime::datagram::packet_sender";
namespace log = sorvik_utils::log;
namespace ch = sorvik_utils::channel;
using protocol::ServiceMessage;
// Events taken from the send channel per lock.
constexpr std::size_t kDrainBatch = 256;

// Holds the parameters by reference, so they must outlive it. run moves the socket out of them, so
// one set of parameters serves one run.
class PacketSender {
 public:
  explicit PacketSender(WriteLoopParams& p) : p_(p) {}

  void run() {
    auto [service_tx, service_rx] = ch::unbounded<ServiceMessage>();
    // Room for one is enough: each path that calls stop_transmitter also ends the loop, so at most
    // one stop is ever queued.
    auto [shutdown_tx, shutdown_rx] = ch::bounded<SocketSendEvent>(1);
    const std::string transmitter_name =
        fmt::format("[{}] [{}] Network Transmitter", p_.socket_name, connectivity::adapter_type_name(p_.adapter_type));
    const std::string prefix = fmt::format("[{}] Datagram Runtime: Write", p_.socket_name);

    auto transmitter_thread = sorvik_utils::thread::spawn_named(
        transmitter_name, [name = transmitter_name, rx = service_rx, socket = std::move(p_.socket),
                           state = p_.pulse_state, srx = shutdown_rx]() mutable {
          log::info(kPacketSenderTarget, "{} thread started", name);
          auto t = transmitter::Transmitter::new_with_packet_loss_mode(std::move(rx), std::move(socket), std::move(state),
                                                                       transmitter::PacketLossMode::off(), std::move(srx));
          t.start_consuming();
          log::info(kPacketSenderTarget, "{} thread exiting", name);
        });
    // The lambda captured its own copies of both receivers. These two have to go, or the channels
    // would stay connected after the transmitter ends and forward would keep queueing messages
    // that nobody reads instead of seeing a disconnect.
    service_rx = {};
    shutdown_rx = {};

    auto ticker = ch::tick(p_.tick);
    auto stop_transmitter = [&] {
      if (auto r = shutdown_tx.try_send(SocketSendEvent::stop()); !r) {
        log::error(kPacketSenderTarget, "Failed to inform transmitter of datagram shutdown - {}", r.error().message());
      }
    };
    // Returns nothing while the loop may go on. A full channel costs this one message; a
    // disconnected one means the transmitter has dropped its receiver, so no stop is sent, as
    // there is nobody left to take it.
    auto forward = [&](ServiceMessage s, std::string_view label) -> std::optional<TerminationReason> {
      auto r = service_tx.try_send(std::move(s));
      if (r) return std::nullopt;
      if (r.error().is_full()) {
        log::error(kPacketSenderTarget, "Err sending {}. on network transmitter msg producer channel: {}", label, r.error().message());
        return std::nullopt;
      }
      log::info(kPacketSenderTarget, "Error sending {} to transmitter on disconnected channel, exiting thread.", label);
      p_.running->store(false);
      return TerminationReason::channel_send_error();
    };

    // One event ends a wait; whatever queued behind it is taken under one lock and forwarded in
    // order, so a burst costs the producers one wake-up of this thread, not one per message.
    auto handle = [&](SocketSendEvent& e) -> std::optional<TerminationReason> {
      auto& v = e.value;
      if (auto* m = std::get_if<SocketSendEvent::Message>(&v)) {
        log::warn(kPacketSenderTarget,
                  "Dgram packet sender encountered a raw `NetworkMessage` - sending as `ServiceMessage` with local_id of "
                  "`0`.  Consider changing the sender to instead send a `ServiceMessage` instead. \u2013 {}",
                  m->message.display());
        return forward(ServiceMessage{0, std::move(m->message)}, "`NetworkMessage` (converted to `ServiceMessage`)");
      }
      if (auto* s = std::get_if<SocketSendEvent::Service>(&v)) return forward(std::move(s->message), "msg");
      if (auto* pl = std::get_if<SocketSendEvent::Pulse>(&v)) return forward(std::move(pl->message), "pulse msg");
      // A requested stop: every session ends this way.
      log::info(kPacketSenderTarget, "Packet sender recv Stop cmd, exiting thread and informing transmitter of shutdown.");
      stop_transmitter();
      return TerminationReason::stopped();
    };

    // Stays empty as long as the loop should run. The code after the loop dereferences it, so each
    // exit must set it first.
    std::optional<TerminationReason> reason;
    std::optional<std::expected<SocketSendEvent, ch::RecvError>> event;
    std::deque<SocketSendEvent> queued;
    ch::Select sel;
    sel.recv(p_.socket_send_rx, [&](std::expected<SocketSendEvent, ch::RecvError> e) { event = std::move(e); });
    sel.recv(ticker, [&](std::expected<ch::Instant, ch::RecvError> t) {
      if (!t) log::error(kPacketSenderTarget, "Timeout tick err: {}", ch::to_string(t.error()));
    });
    while (!reason) {
      if (!p_.running->load()) {
        log::info(kPacketSenderTarget, "{} Flagged to exit via `running AtomicBool` , exiting packet sender thread", prefix);
        stop_transmitter();
        reason = TerminationReason::stopped();
        break;
      }
      // Cleared so that a value found after the wait belongs to that wait. The ticker's handler
      // leaves it empty, which is how a tick is told from a message.
      event.reset();
      sel.wait();
      if (!event) continue;  // a tick
      if (!*event) {
        log::error(kPacketSenderTarget, "Error receiving, exiting thread, informing transmitter of shutdown, and: {}",
                   ch::to_string(event->error()));
        stop_transmitter();
        reason = TerminationReason::channel_recv_error(std::string(ch::to_string(event->error())));
        break;
      }
      queued.push_back(std::move(**event));
      // Adds up to 256 events behind the one that ended the wait. With 300 queued, the first pass
      // takes 1 + 256 and the remaining 43 are left for the next.
      p_.socket_send_rx.try_recv_many(queued, kDrainBatch);
      // Events are handled from the front until one yields a reason; those queued behind a Stop
      // are discarded, not forwarded.
      for (; !reason && !queued.empty(); queued.pop_front()) reason = handle(queued.front());
    }
    // service_tx is still held here, so a closed message channel cannot be what ends the
    // transmitter; it has to leave through the stop signal or on its own before this join returns.
    if (auto joined = transmitter_thread.join(); !joined) {
      log::error(kPacketSenderTarget, "Packet sender couldn't join on the Transmitter thread. {}",
                 joined.error().message.value_or("unknown failure"));
    }
    log::info(kPacketSenderTarget, "{} Exiting packet sender thread - termination reason: {}", prefix, reason->to_string());
    service_tx = {};
    shutdown_tx = {};
    p_.pulse_state.reset();
    p_.running->store(false);
    try_send_termination(p_.runtime_event_tx, std::move(*reason));
  }

 private:
  WriteLoopParams& p_;
};

}  // namespace

sorvik_utils::thread::JoinHandle<void> start_writeloop(WriteLoopParams params) {
  // Built before the spawn because the lambda's capture moves params away.
  const std::string name =
      fmt::format("[{}] [{}] Datagram Runtime: Write", params.socket_name, connectivity::adapter_type_name(params.adapter_type));
  return sorvik_utils::thread::spawn_named(name, [name, params = std::move(params)]() mutable {
    log::info(kPacketSenderTarget, "{} thread started", name);
    // run clears the flag and reports its reason in its last lines, which an exception skips; the
    // handler does both in their place.
    try {
      PacketSender(params).run();
    } catch (const std::exception& e) {
      // A broken internal contract: the runtime must still learn that its write side ended.
      log::error(kPacketSenderTarget, "{} ended by a failure: {}", name, e.what());
      params.running->store(false);
      try_send_termination(params.runtime_event_tx,
                           TerminationReason::io_error(io::IoError::custom(io::ErrorKind::Other, e.what())));
    }
    log::info(kPacketSenderTarget, "{} thread exiting", name);
    params = WriteLoopParams{};  // drops the disconnection sender and everything else held
  });
}

}  // namespace sorvik_net::runtime::datagram::packet_sender
