// A handshaken session (ConnectedSession: its coordinator stream socket and its session socket,
// nothing running) and its started form (RunningSession: a coordinator StreamRuntime and a
// datagram or session-data stream runtime). The records SessionSenders and SessionReceivers hand
// out independent clones of channel ends; the connectivity state's static channel sets have the
// same shape. Dropping a RunningSession releases its ends and handles without joining; the
// termination operations end and join the threads.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "sorvik_net/connectivity/network_quality.h"
#include "sorvik_net/connectivity/resolved_adapter_type.h"
#include "sorvik_net/external_socket.h"
#include "sorvik_net/runtime/datagram/runtime.h"
#include "sorvik_net/runtime/socket_send_event.h"
#include "sorvik_net/runtime/stream/runtime.h"
#include "sorvik_net/session/role.h"
#include "sorvik_net/session/termination_reason.h"
#include "sorvik_net/sockets/connected_socket.h"
#include "sorvik_net/sockets/connected_stream.h"
#include "sorvik_utils/channel.h"

namespace sorvik_net::session {

using sockets::connected_stream::AdapterType;
using sockets::connected_stream::ConnectedSyncStream;
using MessageBatch = std::vector<protocol::NetworkMessage>;
using LostBatch = runtime::datagram::LostBatch;
using EventSender = sorvik_utils::channel::Sender<runtime::SocketSendEvent>;
using EventReceiver = sorvik_utils::channel::Receiver<runtime::SocketSendEvent>;
using BatchSender = sorvik_utils::channel::Sender<MessageBatch>;
using BatchReceiver = sorvik_utils::channel::Receiver<MessageBatch>;
using LostSender = sorvik_utils::channel::Sender<LostBatch>;
using LostReceiver = sorvik_utils::channel::Receiver<LostBatch>;
using DisconnectedReceiver = sorvik_utils::channel::Receiver<std::monostate>;

struct SessionSenders {
  EventSender stream;
  EventSender session;
  DisconnectedReceiver disconnected;
};

struct SessionReceivers {
  BatchReceiver stream;
  BatchReceiver session;
  std::optional<LostReceiver> lost;

  static SessionReceivers new_with_lost(SessionReceivers receivers, LostReceiver lost) {
    receivers.lost = std::move(lost);
    return receivers;
  }
};

struct SessionSocket {
  struct Datagram {
    std::unique_ptr<sockets::connected_socket::ConnectedUdpSocket> socket;
  };
  struct Stream {
    ConnectedSyncStream socket;
  };
  std::variant<Datagram, Stream> value;

  static SessionSocket datagram(std::unique_ptr<sockets::connected_socket::ConnectedUdpSocket> s) {
    return {Datagram{std::move(s)}};
  }
  static SessionSocket stream(ConnectedSyncStream s) { return {Stream{std::move(s)}}; }
  // The USB multiplexer's local socket (taken): a duplicate reads, the socket itself writes. When
  // the duplicate cannot be made the error is logged and the session ends on its first read.
  static SessionSocket from_unix_stream(int fd);

  AdapterType adapter_type() const;
  std::string debug() const;
};

// Intervals of the two runtimes; tests shorten them.
struct SessionRuntimeOptions {
  runtime::datagram::DatagramRuntimeOptions datagram;
  runtime::stream::StreamRuntimeOptions stream;
};

// The runtime of the session socket.
class Runtime {
 public:
  using Value = std::variant<runtime::datagram::DatagramRuntime, runtime::stream::StreamRuntime>;
  explicit Runtime(Value value) : value_(std::move(value)) {}

  std::string socket_name() const;
  void shutdown() const;
  void wait_for_exit() &&;

  const EventSender& send_sender() const;
  const BatchReceiver& batch_receiver() const;
  const BatchSender& batch_sender() const;
  const DisconnectedReceiver& disconnect_receiver() const;
  const sorvik_utils::channel::Receiver<runtime::RuntimeEvent>& event_receiver() const;
  // The datagram runtime's own loss channel; nothing for a stream runtime.
  std::optional<LostReceiver> lost_receiver() const;
  const connectivity::NetworkQualityLock& network_quality() const;
  bool is_datagram() const { return std::holds_alternative<runtime::datagram::DatagramRuntime>(value_); }

 private:
  Value value_;
};

class RunningSession;

class ConnectedSession {
 public:
  ConnectedSession(Role role, SessionSocket session_socket, ConnectedSyncStream coordinator_socket,
                   connectivity::ResolvedAdapterType resolved_adapter_type)
      : role_(role),
        session_socket_(std::move(session_socket)),
        coordinator_socket_(std::move(coordinator_socket)),
        resolved_adapter_type_(resolved_adapter_type) {}
  ConnectedSession(ConnectedSession&&) noexcept = default;
  ConnectedSession& operator=(ConnectedSession&&) noexcept = default;

  // Starts the session socket's runtime, then the coordinator's.
  RunningSession start_session_runtimes(std::optional<LostSender> loss_sender,
                                        std::optional<external_socket::ExternalSocketChannels> external_channels,
                                        const SessionRuntimeOptions& options = {}) &&;

  // Coordinator bytes the handshake read past its end: the coordinator runtime reads them first.
  void set_read_ahead(protocol::Bytes bytes) { read_ahead_ = std::move(bytes); }
  const protocol::Bytes& read_ahead() const { return read_ahead_; }

  // The coordinator socket's adapter type, then the session socket's.
  std::pair<AdapterType, AdapterType> adapters() const;
  connectivity::ResolvedAdapterType resolved_adapter_type() const { return resolved_adapter_type_; }
  Role role() const { return role_; }
  std::string debug() const;

 private:
  Role role_;
  SessionSocket session_socket_;
  ConnectedSyncStream coordinator_socket_;
  connectivity::ResolvedAdapterType resolved_adapter_type_;
  protocol::Bytes read_ahead_;
};

class RunningSession {
 public:
  RunningSession(runtime::stream::StreamRuntime stream_runtime, Runtime session_runtime,
                 connectivity::ResolvedAdapterType resolved_adapter_type)
      : stream_runtime_(std::move(stream_runtime)),
        session_runtime_(std::move(session_runtime)),
        resolved_adapter_type_(resolved_adapter_type) {}
  RunningSession(RunningSession&&) noexcept = default;
  RunningSession& operator=(RunningSession&&) noexcept = default;

  EventSender stream_sender() const { return stream_runtime_.send_queue_sender(); }
  EventSender session_sender() const { return session_runtime_.send_sender(); }
  BatchReceiver stream_receiver() const { return stream_runtime_.delivery_receiver(); }
  BatchReceiver session_receiver() const { return session_runtime_.batch_receiver(); }
  BatchSender session_receiver_tx() const { return session_runtime_.batch_sender(); }
  std::optional<LostReceiver> lost_receiver() const { return session_runtime_.lost_receiver(); }
  SessionSenders senders() const;
  SessionReceivers receivers() const;

  // Polls both runtimes' events without waiting; on the first termination tells the other runtime
  // to stop and gives the reason. Joins nothing.
  std::optional<TerminationReason> check_termination() const;
  // Flags both runtimes to stop and queues Stop to each without waiting.
  void stop() const;
  // Waits for the first termination, stops the other runtime and joins both.
  TerminationReason wait() &&;
  // Stops the coordinator with a Stop, waits for both; always Stopped.
  TerminationReason stop_and_wait() &&;
  // Shuts both runtimes down when the coordinator runs on the external socket.
  void shutdown_external() const;

  // The record the link's quality is read from: the session runtime's, never the coordinator's.
  const connectivity::NetworkQualityLock& network_quality() const { return session_runtime_.network_quality(); }
  bool is_external() const { return stream_runtime_.is_external(); }
  connectivity::ResolvedAdapterType resolved_adapter_type() const { return resolved_adapter_type_; }
  const runtime::stream::StreamRuntime& stream_runtime() const { return stream_runtime_; }
  const Runtime& session_runtime() const { return session_runtime_; }
  // The two runtime names joined by " + ", the coordinator's first.
  std::string combined_name() const;

 private:
  runtime::stream::StreamRuntime stream_runtime_;
  Runtime session_runtime_;
  connectivity::ResolvedAdapterType resolved_adapter_type_;
};

}  // namespace sorvik_net::session
