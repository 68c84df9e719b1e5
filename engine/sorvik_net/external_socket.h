// The socket whose bytes the application's peer-to-peer layer moves: chunks of bytes cross between
// the engine and the application through four in-process channels per peer-to-peer adapter
// (ExternalSocketChannels, created once by the connectivity state and reused by every session on
// that adapter). An ExternalSocket offers datagram-style send/recv (one chunk each) and
// stream-style read/write/flush (one chunk per flush). Clones share the channels; each chunk goes
// to exactly one receiving clone. No locks: all exchange goes through the channels.
//
// Releasing a socket that holds an inbound end drains it for up to 500 ms, so that stale bytes do
// not reach the next session on the same channels; the releasing thread blocks that long.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "sorvik_net/connectivity/resolved_adapter_type.h"
#include "sorvik_net/io/error.h"
#include "sorvik_net/protocol/byte_io.h"
#include "sorvik_net/runtime/termination_reason.h"
#include "sorvik_net/session/role.h"
#include "sorvik_utils/channel.h"

namespace sorvik_net::listener {
struct PendingConnectedSession;
}

namespace sorvik_net::external_socket {

using Chunk = protocol::Bytes;
using ChunkSender = sorvik_utils::channel::Sender<Chunk>;
using ChunkReceiver = sorvik_utils::channel::Receiver<Chunk>;
// The engine's pair for one socket: where its bytes go, where its bytes come from.
using ChannelPair = std::pair<ChunkSender, ChunkReceiver>;
using Duration = std::chrono::steady_clock::duration;

enum class ExternalChannelDirection : std::uint8_t { Outbound = 0, Inbound = 1 };
enum class ExternalChannelKind : std::uint8_t { Coordinator = 0, SessionData = 1 };

inline constexpr std::size_t kSessionDataChannelCapacity = 100;
inline constexpr auto kSendWait = std::chrono::seconds(1);
inline constexpr auto kDrainWait = std::chrono::milliseconds(500);

// The application's four ends of one channel set.
struct ExternalSocketFFIChannels {
  ChunkReceiver coordinator_rx_outbound;
  ChunkReceiver session_rx_outbound;
  ChunkSender coordinator_tx_inbound;
  ChunkSender session_tx_inbound;

  // Only Inbound senders and Outbound receivers exist on this side; the other direction is a
  // programming error (std::logic_error "not implemented: Not supported").
  ChunkSender sender(ExternalChannelDirection direction, ExternalChannelKind kind) const;
  ChunkReceiver receiver(ExternalChannelDirection direction, ExternalChannelKind kind) const;
};

struct ExternalSocketFFIChannelsDescriptor {
  ExternalSocketFFIChannels channels;
  connectivity::ResolvedAdapterType adapter_type = connectivity::ResolvedAdapterType::P2PWiFi;
};

struct ExternalSocketFFIChannelsCollection {
  std::vector<ExternalSocketFFIChannelsDescriptor> channels;

  // The first descriptor of that adapter type.
  std::optional<ExternalSocketFFIChannels> channels_for_adapter(connectivity::ResolvedAdapterType adapter) const;
};

// The channel set of one adapter: coordinator channels hand over (capacity 0), session-data
// channels hold 100 chunks. Copies share the channels.
class ExternalSocketChannels {
 public:
  ExternalSocketChannels();

  ChannelPair coordinator_channels() const { return {coordinator_tx_outbound_, coordinator_rx_inbound_}; }
  ChannelPair session_data_channels() const { return {session_tx_outbound_, session_rx_inbound_}; }
  ExternalSocketFFIChannels ffi_channels() const;
  ChunkSender sender(ExternalChannelDirection direction, ExternalChannelKind kind) const;
  ChunkReceiver receiver(ExternalChannelDirection direction, ExternalChannelKind kind) const;

 private:
  ChunkSender coordinator_tx_outbound_;
  ChunkReceiver coordinator_rx_outbound_;
  ChunkSender session_tx_outbound_;
  ChunkReceiver session_rx_outbound_;
  ChunkSender coordinator_tx_inbound_;
  ChunkReceiver coordinator_rx_inbound_;
  ChunkSender session_tx_inbound_;
  ChunkReceiver session_rx_inbound_;
};

class ExternalSocket {
 public:
  ExternalSocket(std::optional<std::string> name, connectivity::ResolvedAdapterType adapter);
  ~ExternalSocket();
  ExternalSocket(ExternalSocket&& other) noexcept;
  // Drains this socket's inbound end first, as a release does.
  ExternalSocket& operator=(ExternalSocket&& other) noexcept;
  ExternalSocket(const ExternalSocket&) = delete;
  ExternalSocket& operator=(const ExternalSocket&) = delete;

  // A second handle on the same channels, with a copy of the unflushed bytes.
  ExternalSocket clone() const;

  // A peer-to-peer session before its channels exist: a coordinator socket
  // "External_Socket_Coordinator" and a session-data datagram socket "External_Socket_Session_Data",
  // both on `adapter`, with no read time-out. The connectivity state hands them their channels when
  // it starts the session.
  static listener::PendingConnectedSession new_pending_connected_session(session::Role role,
                                                                         connectivity::ResolvedAdapterType adapter);

  // The socket's own name, or "External_Socket".
  std::string name() const;
  const std::optional<std::string>& own_name() const { return name_; }
  void set_name(std::string name) { name_ = std::move(name); }
  connectivity::ResolvedAdapterType resolved_adapter_type() const { return resolved_adapter_type_; }
  std::optional<Duration> read_timeout() const { return read_timeout_; }
  void set_read_timeout(std::optional<Duration> timeout);
  // Termination events of the stream runtime that reads this socket end a blocked receive.
  void set_runtime_event_rx(sorvik_utils::channel::Receiver<runtime::RuntimeEvent> receiver);
  // So does the disconnection of `ended`, which, unlike an event that one receiver takes and the
  // session may take first, wakes every receive at once.
  void set_runtime_ended_rx(sorvik_utils::channel::Receiver<std::monostate> ended);
  // Installs the pair unless both ends are already there.
  void update_channels(ChannelPair channels);
  bool has_channels() const { return tx_.has_value() && rx_.has_value(); }

  // One chunk out, waiting at most 1 s (NotConnected on time-out or disconnection).
  std::expected<void, io::IoError> send(std::span<const std::uint8_t> bytes) const;
  // One chunk in: waits for a chunk, the read time-out or a runtime termination event.
  std::expected<std::size_t, io::IoError> recv(std::span<std::uint8_t> buffer) const;
  std::expected<std::size_t, io::IoError> recv_non_blocking(std::span<std::uint8_t> buffer) const;

  // Stream-style: read is recv with a warning on failure; write only buffers; flush sends what was
  // written since the last flush as one chunk.
  std::expected<std::size_t, io::IoError> read(std::span<std::uint8_t> buffer) const;
  std::size_t write(std::span<const std::uint8_t> bytes);
  std::expected<void, io::IoError> flush();

 private:
  void drain_for_reuse();
  const ChunkReceiver& rx_or_refuse() const;

  std::optional<ChunkSender> tx_;
  std::optional<ChunkReceiver> rx_;
  protocol::Bytes write_buffer_;
  std::optional<Duration> read_timeout_;
  std::optional<sorvik_utils::channel::Receiver<runtime::RuntimeEvent>> runtime_event_rx_;
  std::optional<sorvik_utils::channel::Receiver<std::monostate>> runtime_ended_rx_;
  std::optional<std::string> name_;
  connectivity::ResolvedAdapterType resolved_adapter_type_;
  bool moved_from_ = false;  // a moved-from socket is not a drop of its own
};

}  // namespace sorvik_net::external_socket
