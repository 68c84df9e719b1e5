/*
 * Builds and ends the UDP side of a session. from_socket creates the channels and shared state,
 * tunes the socket, then gives the socket to the read loop, a clone to the write loop and a sender
 * of the write loop's event channel to the pulse loop. The three threads share the pulse state and
 * the running flag through shared pointers, so the returned object can be moved while they run. To
 * end it, call shutdown_external, which signals without waiting, and then wait_for_exit, which
 * joins.
 */
#include "sorvik_net/runtime/datagram/runtime.h"

#include <fmt/core.h>

#include <stdexcept>

#include "sorvik_net/runtime/datagram/packet_reader.h"
#include "sorvik_net/runtime/datagram/packet_sender.h"
#include "sorvik_utils/log.h"

namespace sorvik_net::runtime::datagram {

namespace {
constexpr std::string_view kRuntimeTarget = "sorvik_net::runtime::datagram::runtime";
namespace log = sorvik_utils::log;
namespace ch = sorvik_utils::channel;
using sockets::connected_socket::kSocketBufferSize;
using sockets::connected_socket::SocketKind;

// An empty size means the socket could not tell, which the log shows as "unknown".
std::string granted(std::optional<std::size_t> size) { return size ? fmt::format("{}", *size) : "unknown"; }

// A handle without a thread is skipped, which lets wait_for_exit work on a runtime whose threads
// were not started. A failed join is logged and not passed on, so the remaining threads are still
// joined.
void join_logged(sorvik_utils::thread::JoinHandle<void>& thread, std::string_view what) {
  log::info(kRuntimeTarget, "Waiting for {} to exit...", what);
  if (!thread.joinable()) return;
  if (auto joined = thread.join(); !joined) {
    log::error(kRuntimeTarget, "Error waiting for {} thread to exit: {}", what, joined.error().message.value_or("Any { .. }"));
  }
}
}  // namespace

DatagramRuntime DatagramRuntime::from_socket(std::unique_ptr<sockets::connected_socket::ConnectedUdpSocket> socket,
                                             session::Role role, std::optional<LostMessageSender> loss_sender,
                                             connectivity::ResolvedAdapterType adapter_type,
                                             DatagramRuntimeOptions options,
                                             const external_socket::ExternalSocketChannels* external_channels) {
  DatagramRuntime rt;
  auto [message_tx, message_rx] = ch::bounded<MessageBatch>(0);
  auto [event_tx, event_rx] = ch::unbounded<SocketSendEvent>();
  auto [runtime_tx, runtime_rx] = ch::unbounded<RuntimeEvent>();
  // Created even when the caller brings a loss sender. In that case nothing is sent on it, and
  // lost_message_receiver() yields no batches.
  auto [own_loss_tx, own_loss_rx] = ch::unbounded<LostBatch>();
  // The sending end is moved into the write loop and no copy is kept here, so the receiver sees
  // the disconnect when that loop lets go of it.
  auto [disconnect_tx, disconnect_rx] = ch::bounded<std::monostate>(0);

  LostMessageSender chosen_loss;
  if (loss_sender) {
    chosen_loss = *loss_sender;
  } else {
    log::warn(kRuntimeTarget, "Using non-static lost messages producer!");
    chosen_loss = own_loss_tx;
  }
  auto pulse_state = make_pulse_state();
  rt.running_ = std::make_shared<std::atomic<bool>>(true);
  rt.stats_ = std::make_shared<DatagramStats>();
  log::info(kRuntimeTarget, "/conn Starting datagram runtime with interface type: {}", connectivity::adapter_type_name(adapter_type));
  if (socket->kind() == SocketKind::External) {
    // Thrown before a thread exists, so there is nothing to stop or join.
    if (!external_channels) throw std::logic_error("Expected external channels");
    socket->update_external_channels(external_channels->session_data_channels());
  }

  // A refused buffer size is logged and startup goes on with whatever the socket has.
  if (auto r = socket->set_send_buffer_size(kSocketBufferSize); !r) {
    log::error(kRuntimeTarget, "Unable to set send buffer size: {}", r.error().to_string());
  } else {
    log::info(kRuntimeTarget, "TRANSMITTER socket buffer set to {} bytes", kSocketBufferSize);
  }
  if (auto r = socket->set_recv_buffer_size(kSocketBufferSize); !r) {
    log::error(kRuntimeTarget, "Unable to set receive buffer size: {} bytes", r.error().to_string());
  } else {
    log::info(kRuntimeTarget, "RECV socket buffer set to {}", kSocketBufferSize);
  }
  // The kernel may grant less (net.core.rmem_max / wmem_max); say what we really have.
  log::info(kRuntimeTarget, "Socket buffers granted by the kernel: send {} bytes, receive {} bytes",
            granted(socket->send_buffer_size()), granted(socket->recv_buffer_size()));

  log::info(kRuntimeTarget, "/conn datagram creating nq with interface: {}", connectivity::adapter_type_name(adapter_type));
  rt.network_quality_ = connectivity::NetworkQuality::default_network_quality_lock(adapter_type);
  rt.socket_name_ = socket->name();
  // The channel ends are stored before the clone can fail, so that an early return still hands the
  // owner a receiver holding the termination event.
  rt.message_sender_ = message_tx;
  rt.send_event_sender_ = event_tx;
  rt.termination_sender_ = runtime_tx;
  rt.message_receiver_ = message_rx;
  rt.runtime_event_receiver_ = runtime_rx;
  rt.lost_message_receiver_ = own_loss_rx;
  rt.disconnect_receiver_ = disconnect_rx;

  // The clone has to be made before the socket is moved into the read loop below.
  auto clone = socket->try_clone();
  if (!clone) {
    log::error(kRuntimeTarget, "Failed to copy the datagram socket for the write thread: {}", clone.error().to_string());
    // No thread has started at this point. The owner gets a runtime that is already flagged as
    // stopped and learns the reason from the queued event.
    rt.running_->store(false);
    try_send_termination(runtime_tx, TerminationReason::io_error(clone.error()));
    return rt;
  }

  rt.read_thread_ = packet_reader::start_readloop(packet_reader::ReadLoopParams{
      pulse_state, rt.running_, std::move(socket), message_tx, chosen_loss, event_tx, runtime_tx, rt.network_quality_,
      rt.socket_name_, role, rt.stats_, options.read_timeout, std::nullopt});
  rt.write_thread_ = packet_sender::start_writeloop(packet_sender::WriteLoopParams{
      pulse_state, rt.running_, std::move(*clone), event_rx, runtime_tx, rt.socket_name_, adapter_type,
      std::move(disconnect_tx), options.write_tick});
  // Copies the type out, so the read access to the quality record ends with this statement and is
  // not held while the pulse thread starts.
  const auto type = rt.network_quality_->read()->connection_type;
  const std::string pulse_name =
      fmt::format("[{}] [{}] Datagram Runtime: Pulse", rt.socket_name_, connectivity::adapter_type_name(type));
  // The lambda captures copies, not references to rt or to locals, because the thread outlives
  // this call.
  rt.pulse_thread_ = sorvik_utils::thread::spawn_named(
      pulse_name, [pulse_name, running = rt.running_, pulse_state, quality = rt.network_quality_, sender = event_tx,
                   period = options.pulse_period] { pulse_loop(pulse_name, running, pulse_state, quality, sender, period); });
  return rt;
}

void DatagramRuntime::shutdown_external() const {
  log::info(kRuntimeTarget, "Datagram runtime shutdown. Flagging to exit and sending shutdown termination event");
  log::info(kRuntimeTarget, "Datagram runtime sending termination event");
  // The flag is cleared before the event is sent, so an owner woken by the event already finds the
  // runtime marked as stopping.
  running_->store(false);
  try_send_termination(termination_sender_, TerminationReason::stopped());
}

// Does not clear the running flag itself: without an earlier stop, the first join lasts as long as
// the read thread runs.
void DatagramRuntime::wait_for_exit() && {
  // The channel ends are released before the joins; with the receivers still held, a thread
  // blocked on handing over a batch could keep its join from returning. Copies the owner has taken
  // of these ends are not affected.
  message_receiver_ = {};
  runtime_event_receiver_ = {};
  lost_message_receiver_ = {};
  disconnect_receiver_ = {};
  send_event_sender_ = {};
  join_logged(read_thread_, "read");
  join_logged(write_thread_, "write");
  join_logged(pulse_thread_, "pulse");
  log::info(kRuntimeTarget, "Datagram runtime exit complete");
}

}  // namespace sorvik_net::runtime::datagram
