/*
 * Builds a stream runtime around a connected socket and takes it down again. from_socket creates
 * the channels, the running flag and the quality record, splits the socket into a reader and a
 * writer, and starts a read thread, a write thread and, for wired session data, a pulse thread.
 * The threads share those objects through copies of the handles, so they do not depend on the
 * StreamRuntime's address. shutdown only signals the end; wait_for_exit consumes the runtime and
 * blocks until the threads are joined.
 */
#include "sorvik_net/runtime/stream/runtime.h"

#include <fmt/core.h>

#include <stdexcept>

#include "sorvik_net/runtime/stream/prefixed_reader.h"
#include "sorvik_net/runtime/stream/read_loop.h"
#include "sorvik_net/runtime/stream/write_loop.h"
#include "sorvik_utils/log.h"

namespace sorvik_net::runtime::stream {

namespace {
constexpr std::string_view kRuntimeTarget = "sorvik_net::runtime::stream::runtime";
namespace log = sorvik_utils::log;
namespace ch = sorvik_utils::channel;
using sockets::connected_stream::StreamKind;

// Depends on the numeric order of the enumerators: 2 is not wired, 3 and above are. Reordering
// them changes which links get the fixed send buffer and the pulse.
bool is_wired(connectivity::ResolvedAdapterType link) { return static_cast<std::uint8_t>(link) >= 3; }

// A thread that was never started is skipped. A failed join is logged and not passed on, so the
// remaining threads are still joined.
void join_logged(sorvik_utils::thread::JoinHandle<void>& thread, const std::string& link, std::string_view what) {
  if (!thread.joinable()) return;
  if (auto joined = thread.join(); !joined) {
    log::error(kRuntimeTarget, "[{}] Error waiting for {} thread to exit: {}", link, what,
               joined.error().message ? fmt::format("Any {{ {} }}", *joined.error().message) : "Any { .. }");
  }
}
}  // namespace

void Shutdown::shutdown() const {
  log::info(kRuntimeTarget, "Stream runtime sending termination event");
  // Works on copies of the flag and the event sender, and returns without waiting for the threads.
  try_send_termination(running_, events_, TerminationReason::stopped());
}

StreamRuntime StreamRuntime::from_socket(sockets::connected_stream::ConnectedSyncStream socket,
                                         connectivity::ResolvedAdapterType link, StreamRunTimeRole role,
                                         const external_socket::ExternalSocketChannels* external_channels,
                                         StreamRuntimeOptions options) {
  StreamRuntime rt;
  auto [delivery_tx, delivery_rx] = ch::bounded<MessageList>(0);
  auto [send_tx, send_rx] = ch::bounded<SocketSendEvent>(kSendQueueCapacity);
  auto [pulse_tx, pulse_rx] = ch::bounded<SocketSendEvent>(kPulseLaneCapacity);
  auto [event_tx, event_rx] = ch::bounded<RuntimeEvent>(kEventChannelCapacity);
  auto [disconnect_tx, disconnect_rx] = ch::bounded<std::monostate>(0);
  rt.pulse_state_ = make_stream_pulse_state();
  // One flag shared by the threads and `stop_`, so that clearing it reaches them all.
  auto running = std::make_shared<std::atomic<bool>>(true);
  rt.network_quality_ = connectivity::NetworkQuality::default_network_quality_lock(link);
  auto backlog = std::make_shared<connectivity::SendBacklog>();
  // The quality record and the write loop hold the same backlog object. It is put in place before
  // a thread starts, so none sees the record without it.
  rt.network_quality_->write()->send_backlog = backlog;

  const bool external = socket.kind() == StreamKind::External;
  if (external) {
    // Thrown before a thread has been spawned, so there is nothing to stop or join.
    if (!external_channels) throw std::logic_error("Expected external channels");
    socket.update_external_channels(role == StreamRunTimeRole::SessionData ? external_channels->session_data_channels()
                                                                            : external_channels->coordinator_channels());
    // The write thread's end: its report may go to the session instead of the blocked read.
    socket.set_external_runtime_event_rx(event_rx, disconnect_rx);
  }

  // Taken while `socket` is still whole; into_halves consumes it further down, and the pulse log
  // line needs this text after that.
  const std::string description = socket.debug();
  rt.socket_name_ = socket.name();
  const auto kind = rt.network_quality_->read()->connection_type;
  rt.name_ = fmt::format("[{}] [{}] [{}]", rt.socket_name_, connectivity::adapter_type_name(kind), role_name(role));

  if (is_wired(link) && role == StreamRunTimeRole::SessionData) {
    // A fixed send buffer: the kernel's own growth of it (to megabytes, seconds of a narrow link)
    // would hide the queue from the backlog and make the socket take bytes faster than the link.
    if (auto set = socket.set_send_buffer_size(kSessionSendBuffer); !set) {
      log::debug(kRuntimeTarget, "{} send buffer left to the kernel: {}", description, set.error().debug());
    }
  }
  // The clones must be made before into_halves takes the socket. The write handle is cloned from
  // the read handle, so if the first clone is missing both stay empty, and shutdown_canonical then
  // does nothing for them.
  auto read_handle = socket.try_clone();
  std::optional<sockets::connected_stream::ConnectedSyncStream> write_handle;
  if (read_handle) write_handle = read_handle->try_clone();
  if (socket.kind() == StreamKind::UsbTcp) log::info(kRuntimeTarget, "{} Starting UsbTcp based", rt.name_);

  auto halves = std::move(socket).into_halves();
  // Bytes that were read before the runtime existed go in with the reader, so the read loop cuts
  // them into messages like the rest.
  if (!options.read_ahead.empty()) {
    halves.reader = std::make_unique<PrefixedReader>(std::move(options.read_ahead), std::move(halves.reader));
  }
  rt.delivery_tx_ = delivery_tx;
  rt.delivery_rx_ = delivery_rx;
  rt.send_tx_ = send_tx;
  rt.event_rx_ = event_rx;
  rt.disconnect_rx_ = disconnect_rx;
  rt.stop_ = Shutdown(event_tx, running);
  rt.external_ = external;

  // The initializers follow the field order of ReadLoopParams. `send_tx` and `pulse_tx` have the
  // same type, as do the two durations after the quality record, so swapping a pair would still
  // compile.
  rt.read_thread_ = sorvik_utils::thread::spawn_named(
      rt.name_ + " Stream Runtime: Read",
      [p = ReadLoopParams{std::move(halves.reader), std::move(read_handle), rt.socket_name_, delivery_tx, send_tx,
                          pulse_tx, event_tx, running, rt.pulse_state_, rt.network_quality_, options.empty_pause,
                          options.delivery_timeout, std::nullopt}]() mutable { start_readloop(std::move(p)); });
  const std::string write_name = rt.name_ + " Stream Runtime: Write";
  // `disconnect_tx` is moved, not copied, which leaves the write thread as its sole holder.
  rt.write_thread_ = sorvik_utils::thread::spawn_named(
      write_name, [p = WriteLoopParams{write_name, std::move(halves.writer), std::move(write_handle), rt.socket_name_,
                                       send_rx, pulse_rx, pulse_tx, backlog, event_tx, running, std::move(disconnect_tx), options.write_tick,
                                       STREAM_WRITE_BUFFER_CAPACITY}]() mutable { start_writeloop(std::move(p)); });

  if (is_wired(link) && role == StreamRunTimeRole::SessionData) {
    log::info(kRuntimeTarget, "Will start pulse for: [{}] [isWired: {}] [{}] [isPulseSocket: {}]", fmt::format("\"{}\"", description),
              "true", role_name(role), "true");
    const std::string pulse_name = rt.name_ + " Stream Runtime: Pulse";
    // Pings take `pulse_tx`, the lane the pong answers use, so they do not queue up behind
    // messages in the send queue.
    rt.pulse_thread_ = sorvik_utils::thread::spawn_named(
        pulse_name, [pulse_name, running, state = rt.pulse_state_, quality = rt.network_quality_, pulse_tx, event_tx,
                     timers = options.pulse]() mutable {
          start_pulse(pulse_name, std::move(running), state, quality, pulse_tx, event_tx, timers);
        });
  }
  return rt;
}

void StreamRuntime::shutdown() const {
  log::info(kRuntimeTarget, "Stream runtime shutdown. Flagging to exit and sending shutdown termination event)");
  stop_.shutdown();
}

// Sets no stop flag itself: unless shutdown was called or a thread ended the runtime, the joins
// wait. The runtime's own channel ends are released first, so that they do not keep a channel open
// while a thread is waiting on it.
void StreamRuntime::wait_for_exit() && {
  delivery_tx_ = {};
  delivery_rx_ = {};
  send_tx_ = {};
  event_rx_ = {};
  disconnect_rx_ = {};
  std::string link = "None";
  // Only for the log lines, so it does not wait for the lock: if the record is busy, the link is
  // logged as "None".
  if (auto q = network_quality_->try_read()) {
    link = fmt::format("Some({})", connectivity::adapter_type_name((*q)->connection_type));
  }
  log::debug(kRuntimeTarget, "[{}] Stream::wait_for_exit", link);
  join_logged(read_thread_, link, "read");
  join_logged(write_thread_, link, "write");
  if (pulse_thread_.joinable()) {
    log::info(kRuntimeTarget, "[{}] Waiting for pulse to exit...", link);
    join_logged(pulse_thread_, link, "pulse");
  }
  log::info(kRuntimeTarget, "[{}] Stream runtime exit complete", link);
  // Released after the joins; the threads held their own references until then.
  network_quality_.reset();
  pulse_state_.reset();
  stop_ = {};
}

}  // namespace sorvik_net::runtime::stream
