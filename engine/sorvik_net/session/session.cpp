/*
 * Starts the runtimes of a connected session and puts one interface over the two kinds of data
 * runtime. start_session_runtimes consumes the ConnectedSession: its session socket becomes a
 * datagram or a stream runtime, its coordinator socket a stream runtime, and a RunningSession
 * takes both. Runtime's accessors dispatch on whichever kind it holds, so senders() and
 * receivers() hand out channel ends without knowing the transport.
 */
#include "sorvik_net/session/session.h"
#include "sorvik_net/overloaded.h"

#include <cerrno>

#include "sorvik_net/sockets/external_udp.h"
#include "sorvik_utils/io_error.h"
#include "sorvik_utils/log.h"

namespace sorvik_net::session {
namespace {

constexpr std::string_view kSessionTarget = "sorvik_net::session";

using runtime::datagram::DatagramRuntime;
using runtime::stream::StreamRuntime;
using sockets::connected_stream::StreamKind;

// Null when there are no channels, which StreamRuntime::from_socket refuses for an external
// socket. The pointer is into the caller's optional and must not outlive it.
const external_socket::ExternalSocketChannels* borrow(
    const std::optional<external_socket::ExternalSocketChannels>& channels) {
  return channels ? &*channels : nullptr;
}

// Everything except P2PUSB comes out as P2PWiFi, so a new resolved type needs its own case here.
AdapterType p2p_adapter(connectivity::ResolvedAdapterType t) {
  return t == connectivity::ResolvedAdapterType::P2PUSB ? AdapterType::P2PUSB : AdapterType::P2PWiFi;
}

}  // namespace

SessionSocket SessionSocket::from_unix_stream(int fd) {
  auto s = ConnectedSyncStream::new_usb(fd);
  // A failed duplicate is only logged; the caller still gets a stream and no error.
  if (s.reader_fd() < 0) {
    // Reads then fail at once, so the session ends as ConnectionLost on its first pass.
    sorvik_utils::log::error(kSessionTarget, "Error duplicating USB socket descriptor: {}",
                             sorvik_utils::io::IoError::from_errno(errno).to_string());
  }
  return stream(std::move(s));
}

AdapterType SessionSocket::adapter_type() const {
  return std::visit(Overloaded{
                        [](const Datagram& d) {
                          // Only an external UDP socket knows its link; for other datagram sockets
                          // the cast gives null and the answer is Unknown.
                          if (const auto* ext = dynamic_cast<const sockets::connected_socket::ExternalUdpSocket*>(
                                  d.socket.get())) {
                            return p2p_adapter(ext->external_socket().resolved_adapter_type());
                          }
                          return AdapterType::Unknown;
                        },
                        [](const Stream& s) {
                          // Unlike an external datagram socket, an external stream is not asked
                          // for its link.
                          return s.socket.kind() == StreamKind::External ? AdapterType::Unknown
                                                                         : s.socket.adapter_type();
                        },
                    },
                    value);
}

std::string SessionSocket::debug() const {
  return std::visit(Overloaded{
                        [](const Datagram& d) { return "Datagram(" + d.socket->debug() + ")"; },
                        [](const Stream& s) { return "Stream(" + s.socket.debug() + ")"; },
                    },
                    value);
}

std::string Runtime::socket_name() const {
  return std::visit(Overloaded{
                        [](const DatagramRuntime& r) { return r.socket_name(); },
                        [](const StreamRuntime& r) { return r.name(); },
                    },
                    value_);
}

// For a stream this only clears `running` and reports Stopped. An idle write thread notices at its
// next tick, one second by default, unless a queued Stop wakes it sooner.
void Runtime::shutdown() const {
  std::visit(Overloaded{
                 [](const DatagramRuntime& r) { r.shutdown_external(); },
                 [](const StreamRuntime& r) { r.shutdown(); },
             },
             value_);
}

// Joins the threads, so it blocks until they have been told to end. `value_` is an lvalue even
// here, hence the move inside the visitor.
void Runtime::wait_for_exit() && {
  std::visit([](auto& r) { std::move(r).wait_for_exit(); }, value_);
}

// The reference return types are spelled out because a deduced one would be a value, leaving the
// caller a reference to a destroyed copy. The reference lasts as long as this Runtime stays in
// place.
const EventSender& Runtime::send_sender() const {
  return std::visit(Overloaded{
                        [](const DatagramRuntime& r) -> const EventSender& { return r.send_event_sender(); },
                        [](const StreamRuntime& r) -> const EventSender& { return r.send_queue_sender(); },
                    },
                    value_);
}

const BatchReceiver& Runtime::batch_receiver() const {
  return std::visit(Overloaded{
                        [](const DatagramRuntime& r) -> const BatchReceiver& { return r.message_receiver(); },
                        [](const StreamRuntime& r) -> const BatchReceiver& { return r.delivery_receiver(); },
                    },
                    value_);
}

// A stream runtime keeps this sender itself, so its batch receiver does not disconnect merely
// because the read thread ended; disconnect_receiver() is the signal to watch.
const BatchSender& Runtime::batch_sender() const {
  return std::visit(Overloaded{
                        [](const DatagramRuntime& r) -> const BatchSender& { return r.message_sender(); },
                        [](const StreamRuntime& r) -> const BatchSender& { return r.delivery_sender(); },
                    },
                    value_);
}

const DisconnectedReceiver& Runtime::disconnect_receiver() const {
  return std::visit([](const auto& r) -> const DisconnectedReceiver& { return r.disconnect_receiver(); }, value_);
}

const sorvik_utils::channel::Receiver<runtime::RuntimeEvent>& Runtime::event_receiver() const {
  return std::visit(
      [](const auto& r) -> const sorvik_utils::channel::Receiver<runtime::RuntimeEvent>& {
        return r.runtime_event_receiver();
      },
      value_);
}

// A stream has no lost-message channel, so callers must check for nullopt before waiting on it.
std::optional<LostReceiver> Runtime::lost_receiver() const {
  if (const auto* d = std::get_if<DatagramRuntime>(&value_)) return d->lost_message_receiver();
  return std::nullopt;
}

const connectivity::NetworkQualityLock& Runtime::network_quality() const {
  return std::visit([](const auto& r) -> const connectivity::NetworkQualityLock& { return r.network_quality(); },
                    value_);
}

RunningSession ConnectedSession::start_session_runtimes(
    std::optional<LostSender> loss_sender, std::optional<external_socket::ExternalSocketChannels> external_channels,
    const SessionRuntimeOptions& options) && {
  const auto type = resolved_adapter_type_;
  const auto type_name = connectivity::adapter_type_name(type);
  // Optional because the runtime is built inside the visitor; both branches fill it, which the
  // dereference at the end relies on.
  std::optional<Runtime> session_runtime;
  std::visit(Overloaded{
                 [&](SessionSocket::Datagram& d) {
                   sorvik_utils::log::info(kSessionTarget, "ConnectedSession start() : Datagram, quality interface type: {}",
                                           type_name);
                   session_runtime.emplace(DatagramRuntime::from_socket(std::move(d.socket), role_,
                                                                        std::move(loss_sender), type,
                                                                        options.datagram, borrow(external_channels)));
                 },
                 [&](SessionSocket::Stream& s) {
                   sorvik_utils::log::info(kSessionTarget, "ConnectedSession start() : TCP, quality interface type: {}",
                                           type_name);
                   session_runtime.emplace(StreamRuntime::from_socket(std::move(s.socket), type,
                                                                      runtime::StreamRunTimeRole::SessionData,
                                                                      borrow(external_channels), options.stream));
                 },
             },
             session_socket_.value);
  // The read-ahead goes into a copy, because those bytes came from the coordinator's stream. Put
  // into the shared options before the visit, they would also be parsed as session data.
  auto coordinator_options = options.stream;
  coordinator_options.read_ahead = std::move(read_ahead_);
  // The link is the same as the data runtime's, so the role is what keeps the Pulse thread off the
  // coordinator, even on a wired link.
  auto coordinator = StreamRuntime::from_socket(std::move(coordinator_socket_), type,
                                                runtime::StreamRunTimeRole::Coordinator, borrow(external_channels),
                                                std::move(coordinator_options));
  return RunningSession(std::move(coordinator), std::move(*session_runtime), type);
}

// Coordinator first, session second; both have the same type, so the compiler won't catch a swap.
std::pair<AdapterType, AdapterType> ConnectedSession::adapters() const {
  return {coordinator_socket_.adapter_type(), session_socket_.adapter_type()};
}

std::string ConnectedSession::debug() const {
  return "ConnectedSession { role: " + std::string(role_name(role_)) + ", session_socket: " + session_socket_.debug() +
         ", coordinator_socket: " + coordinator_socket_.debug() +
         ", resolved_adapter_type: " + std::string(connectivity::adapter_type_name(resolved_adapter_type_)) + " }";
}

// `stream_runtime_` is the coordinator's runtime, whichever transport the session uses. The
// disconnect receiver is the data runtime's, so the end of the coordinator's write thread does not
// show there.
SessionSenders RunningSession::senders() const {
  return {stream_runtime_.send_queue_sender(), session_runtime_.send_sender(), session_runtime_.disconnect_receiver()};
}

SessionReceivers RunningSession::receivers() const {
  return {stream_runtime_.delivery_receiver(), session_runtime_.batch_receiver(), session_runtime_.lost_receiver()};
}

// The coordinator's part carries socket, link and role; a datagram session adds just its socket
// name, a stream session the same three parts.
std::string RunningSession::combined_name() const {
  return stream_runtime_.name() + " + " + session_runtime_.socket_name();
}

}  // namespace sorvik_net::session
