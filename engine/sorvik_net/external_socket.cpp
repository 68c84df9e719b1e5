/*
 * Carries session bytes over in-process channels behind a socket-like interface, so that code
 * outside can supply the transport. ExternalSocketChannels creates the channels and keeps both
 * ends, while the FFI view holds only the outer side's ends: it receives outbound chunks and sends
 * inbound ones. An ExternalSocket starts without channels and must be given a pair through
 * update_channels before it sends or receives. Outgoing bytes either go at once through send or
 * gather through write until flush; incoming chunks come through recv, which also watches the
 * timeout and the runtime's end. Leftover incoming chunks are drained when a socket is destroyed
 * or assigned over.
 */
#include "sorvik_net/external_socket.h"

#include <fmt/core.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "sorvik_net/runtime/duration_debug.h"
#include "sorvik_utils/debug_text.h"
#include "sorvik_utils/log.h"
#include "sorvik_utils/thread.h"

namespace sorvik_net::external_socket {

namespace {
constexpr std::string_view kExternalSocketTarget = "sorvik_net::external_socket";
namespace ch = sorvik_utils::channel;
namespace log = sorvik_utils::log;
using io::ErrorKind;
using io::IoError;

// For calls that break a precondition, such as using a socket without channels; conditions of the
// channel itself are returned as IoError.
[[noreturn]] void refuse(const char* text) { throw std::logic_error(text); }

IoError not_connected(std::string_view text) { return IoError::custom(ErrorKind::NotConnected, std::string(text)); }

// Copies as much of the chunk as fits; a chunk longer than the buffer loses its rest.
std::expected<std::size_t, IoError> copy_chunk(const Chunk& chunk, std::span<std::uint8_t> buffer) {
  // With a 10-byte chunk and a 4-byte buffer, 4 bytes are copied and the caller gets WriteZero
  // instead of a count. The chunk has already left the channel, so the other 6 bytes cannot be
  // read later.
  const std::size_t n = std::min(buffer.size(), chunk.size());
  // Skips memcpy for zero bytes, where an empty buffer or chunk may have a null data pointer.
  if (n > 0) std::memcpy(buffer.data(), chunk.data(), n);
  if (n < chunk.size()) return std::unexpected(IoError::custom(ErrorKind::WriteZero, "failed to write whole buffer"));
  return n;
}

std::string name_debug(const std::optional<std::string>& name) {
  return name ? fmt::format("Some({})", sorvik_utils::debug_text::quoted(*name)) : "None";
}
}  // namespace

ChunkSender ExternalSocketFFIChannels::sender(ExternalChannelDirection direction, ExternalChannelKind kind) const {
  // The outer side only feeds inbound data; asking it for an outbound sender is a caller's mistake
  // and throws.
  if (direction != ExternalChannelDirection::Inbound) refuse("not implemented: Not supported");
  return kind == ExternalChannelKind::Coordinator ? coordinator_tx_inbound : session_tx_inbound;
}

ChunkReceiver ExternalSocketFFIChannels::receiver(ExternalChannelDirection direction, ExternalChannelKind kind) const {
  if (direction != ExternalChannelDirection::Outbound) refuse("not implemented: Not supported");
  return kind == ExternalChannelKind::Coordinator ? coordinator_rx_outbound : session_rx_outbound;
}

std::optional<ExternalSocketFFIChannels> ExternalSocketFFIChannelsCollection::channels_for_adapter(
    connectivity::ResolvedAdapterType adapter) const {
  // The first entry for the adapter wins if the list has several.
  for (const auto& d : channels) {
    if (d.adapter_type == adapter) return d.channels;
  }
  return std::nullopt;
}

ExternalSocketChannels::ExternalSocketChannels() {
  // Coordinator channels have capacity zero and so hold no backlog, while session chunks may queue
  // up to kSessionDataChannelCapacity in each direction.
  std::tie(coordinator_tx_outbound_, coordinator_rx_outbound_) = ch::bounded<Chunk>(0);
  std::tie(session_tx_outbound_, session_rx_outbound_) = ch::bounded<Chunk>(kSessionDataChannelCapacity);
  std::tie(coordinator_tx_inbound_, coordinator_rx_inbound_) = ch::bounded<Chunk>(0);
  std::tie(session_tx_inbound_, session_rx_inbound_) = ch::bounded<Chunk>(kSessionDataChannelCapacity);
}

ExternalSocketFFIChannels ExternalSocketChannels::ffi_channels() const {
  // The order must match the fields of the aggregate: both outbound receivers, then both inbound
  // senders, coordinator before session.
  return {coordinator_rx_outbound_, session_rx_outbound_, coordinator_tx_inbound_, session_tx_inbound_};
}

// Unlike the FFI view, this side can hand out either end for both directions.
ChunkSender ExternalSocketChannels::sender(ExternalChannelDirection direction, ExternalChannelKind kind) const {
  const bool coordinator = kind == ExternalChannelKind::Coordinator;
  if (direction == ExternalChannelDirection::Outbound) return coordinator ? coordinator_tx_outbound_ : session_tx_outbound_;
  return coordinator ? coordinator_tx_inbound_ : session_tx_inbound_;
}

ChunkReceiver ExternalSocketChannels::receiver(ExternalChannelDirection direction, ExternalChannelKind kind) const {
  const bool coordinator = kind == ExternalChannelKind::Coordinator;
  if (direction == ExternalChannelDirection::Outbound) return coordinator ? coordinator_rx_outbound_ : session_rx_outbound_;
  return coordinator ? coordinator_rx_inbound_ : session_rx_inbound_;
}

ExternalSocket::ExternalSocket(std::optional<std::string> name, connectivity::ResolvedAdapterType adapter)
    : name_(std::move(name)), resolved_adapter_type_(adapter) {}

// Moving from an optional leaves it engaged, so the channel ends are exchanged for nullopt to
// leave the source truly without them. The moved_from_ mark then keeps the source's destructor
// from draining and logging.
ExternalSocket::ExternalSocket(ExternalSocket&& other) noexcept
    : tx_(std::exchange(other.tx_, std::nullopt)),
      rx_(std::exchange(other.rx_, std::nullopt)),
      write_buffer_(std::move(other.write_buffer_)),
      read_timeout_(other.read_timeout_),
      runtime_event_rx_(std::exchange(other.runtime_event_rx_, std::nullopt)),
      runtime_ended_rx_(std::exchange(other.runtime_ended_rx_, std::nullopt)),
      name_(std::move(other.name_)),
      resolved_adapter_type_(other.resolved_adapter_type_) {
  other.moved_from_ = true;
}

ExternalSocket& ExternalSocket::operator=(ExternalSocket&& other) noexcept {
  if (this == &other) return *this;
  // Empties this socket's old receiver before it is replaced; this can block for up to about
  // kDrainWait. The self-assignment check must come first, or the socket would drain its own live
  // data.
  drain_for_reuse();
  tx_ = std::exchange(other.tx_, std::nullopt);
  rx_ = std::exchange(other.rx_, std::nullopt);
  write_buffer_ = std::move(other.write_buffer_);
  read_timeout_ = other.read_timeout_;
  runtime_event_rx_ = std::exchange(other.runtime_event_rx_, std::nullopt);
  runtime_ended_rx_ = std::exchange(other.runtime_ended_rx_, std::nullopt);
  name_ = std::move(other.name_);
  resolved_adapter_type_ = other.resolved_adapter_type_;
  // A socket that was moved from earlier becomes live again, so its destructor must drain once
  // more.
  moved_from_ = false;
  other.moved_from_ = true;
  return *this;
}

ExternalSocket::~ExternalSocket() {
  if (moved_from_) return;
  // Destruction can therefore block for up to about kDrainWait when the socket has a receiver.
  drain_for_reuse();
  auto thread = sorvik_utils::thread::current_name();
  log::debug(kExternalSocketTarget, "[{}] {} ExternalSocket drop'd", thread.empty() ? std::string_view("n/a") : thread,
             name_debug(name_));
}

ExternalSocket ExternalSocket::clone() const {
  ExternalSocket copy(name_, resolved_adapter_type_);
  copy.tx_ = tx_;
  copy.rx_ = rx_;
  // Bytes written but not yet flushed are copied too, so they go out twice if both sockets flush.
  copy.write_buffer_ = write_buffer_;
  copy.read_timeout_ = read_timeout_;
  copy.runtime_event_rx_ = runtime_event_rx_;
  copy.runtime_ended_rx_ = runtime_ended_rx_;
  return copy;
}

std::string ExternalSocket::name() const { return name_.value_or("External_Socket"); }

void ExternalSocket::set_read_timeout(std::optional<Duration> timeout) {
  read_timeout_ = timeout;
  log::debug(kExternalSocketTarget, "[{}] Set recv read timeout to `{}`", name(),
             timeout ? fmt::format("Some({})", runtime::duration_debug(*timeout)) : "None");
}

void ExternalSocket::set_runtime_event_rx(ch::Receiver<runtime::RuntimeEvent> receiver) {
  runtime_event_rx_ = std::move(receiver);
}

void ExternalSocket::set_runtime_ended_rx(ch::Receiver<std::monostate> ended) { runtime_ended_rx_ = std::move(ended); }

void ExternalSocket::update_channels(ChannelPair channels) {
  // The first pair stays in place; a later one is dropped with a warning and no error to the
  // caller.
  if (has_channels()) {
    log::warn(kExternalSocketTarget, "External socket channels already exist. Ignoring call to set them.");
    return;
  }
  log::debug(kExternalSocketTarget, "Assigning external socket static channels");
  tx_ = std::move(channels.first);
  rx_ = std::move(channels.second);
}

const ChunkReceiver& ExternalSocket::rx_or_refuse() const {
  if (!rx_) refuse("Expected rx receiver");
  return *rx_;
}

// Sends the bytes directly as one chunk and leaves write_buffer_ alone, so bytes written earlier
// still wait for their flush.
std::expected<void, IoError> ExternalSocket::send(std::span<const std::uint8_t> bytes) const {
  if (!tx_) refuse("Expected tx sender");
  auto sent = tx_->send_timeout(Chunk(bytes.begin(), bytes.end()), kSendWait);
  // Every failed send is reported as NotConnected, a timeout after kSendWait included; only the
  // message tells them apart.
  if (!sent) return std::unexpected(not_connected(sent.error().message()));
  return {};
}

// Waits for whichever comes first: a chunk, the read timeout, a runtime event or the runtime's
// end. Everything but a chunk becomes an error.
std::expected<std::size_t, IoError> ExternalSocket::recv(std::span<std::uint8_t> buffer) const {
  const auto& rx = rx_or_refuse();
  // Options that are not set are replaced by channels that never deliver, so the same four cases
  // can be registered each time. Without a read timeout the wait has no time limit.
  const auto timer = read_timeout_ ? ch::after(*read_timeout_) : ch::never<ch::Instant>();
  const auto events = runtime_event_rx_ ? *runtime_event_rx_ : ch::never<runtime::RuntimeEvent>();
  const auto ended = runtime_ended_rx_ ? *runtime_ended_rx_ : ch::never<std::monostate>();
  // Each handler below fills this on all its paths, which is what allows the dereference after
  // wait.
  std::optional<std::expected<std::size_t, IoError>> result;
  auto disconnected = [&](ch::RecvError e) {
    log::error(kExternalSocketTarget, "{}", ch::to_string(e));
    result.emplace(std::unexpected(not_connected(ch::to_string(e))));
  };
  ch::Select select;
  select.recv(rx, [&](std::expected<Chunk, ch::RecvError> chunk) {
    if (!chunk) return disconnected(chunk.error());
    result.emplace(copy_chunk(*chunk, buffer));
  });
  select.recv(timer, [&](std::expected<ch::Instant, ch::RecvError> fired) {
    if (!fired) return disconnected(fired.error());
    // Reading read_timeout_ is valid here, since this timer fires only when a timeout was set.
    result.emplace(std::unexpected(IoError::custom(
        ErrorKind::TimedOut, fmt::format("External socket recv timed out after `read_timeout`: {}",
                                         runtime::duration_debug(*read_timeout_)))));
  });
  select.recv(events, [&](std::expected<runtime::RuntimeEvent, ch::RecvError> event) {
    if (!event) return disconnected(event.error());
    const auto text = fmt::format("Received runtime termination event: {}, exiting thread", event->debug());
    log::debug(kExternalSocketTarget, "{}", text);
    result.emplace(std::unexpected(not_connected(text)));
  });
  // The argument is ignored on purpose: a delivered value and a disconnected channel both mean
  // that the runtime has ended.
  select.recv(ended, [&](std::expected<std::monostate, ch::RecvError>) {
    constexpr std::string_view text = "Stream runtime ended, exiting thread";
    log::debug(kExternalSocketTarget, "{}", text);
    result.emplace(std::unexpected(not_connected(text)));
  });
  select.wait();
  return std::move(*result);
}

std::expected<std::size_t, IoError> ExternalSocket::recv_non_blocking(std::span<std::uint8_t> buffer) const {
  auto chunk = rx_or_refuse().try_recv();
  if (!chunk) {
    // An empty channel gives WouldBlock, so the caller may try again; a disconnected one gives
    // NotConnected. The read timeout and the runtime channels play no part here.
    const auto kind = chunk.error() == ch::TryRecvError::Empty ? ErrorKind::WouldBlock : ErrorKind::NotConnected;
    return std::unexpected(IoError::custom(kind, std::string(ch::to_string(chunk.error()))));
  }
  return copy_chunk(*chunk, buffer);
}

std::expected<std::size_t, IoError> ExternalSocket::read(std::span<std::uint8_t> buffer) const {
  auto got = recv(buffer);
  if (!got) log::warn(kExternalSocketTarget, "[{}] Stream session: {}", name(), got.error().to_string());
  return got;
}

// Only gathers bytes and accepts them all; nothing is sent before flush.
std::size_t ExternalSocket::write(std::span<const std::uint8_t> bytes) {
  write_buffer_.insert(write_buffer_.end(), bytes.begin(), bytes.end());
  return bytes.size();
}

std::expected<void, IoError> ExternalSocket::flush() {
  // Takes the whole buffer as one chunk, so writes of 4 and 96 bytes leave as a single chunk of
  // 100. The buffer is emptied before the send, and a failed send does not put the bytes back.
  Chunk chunk = std::exchange(write_buffer_, {});
  // An empty flush counts as success and sends nothing, even on a socket without channels.
  if (chunk.empty()) {
    log::warn(kExternalSocketTarget,
              "/ext: Attempted to flush and send an external socket's empty writer buffer. You should first call "
              "`write` on the external socket and then flush to send as appropriate.");
    return {};
  }
  if (!tx_) refuse("Expected tx sender");
  auto sent = tx_->send_timeout(std::move(chunk), kSendWait);
  if (!sent) return std::unexpected(not_connected(sent.error().message()));
  return {};
}

void ExternalSocket::drain_for_reuse() {
  if (!rx_) return;
  auto thread = sorvik_utils::thread::current_name();
  const std::string tag = fmt::format("{} {}", thread.empty() ? std::string_view("n/a") : thread, name_debug(name_));
  // One deadline covers the whole drain, so the wait does not grow with the number of chunks
  // received.
  const auto deadline = ch::Clock::now() + kDrainWait;
  log::debug(kExternalSocketTarget, "{} will drain rx until empty for {}", tag, deadline.time_since_epoch().count());
  std::vector<std::size_t> lengths;
  for (;;) {
    // Only the deadline or a disconnected channel ends the loop. A channel that is empty but still
    // connected is watched until the deadline, which also catches chunks that arrive late.
    auto chunk = rx_->recv_deadline(deadline);
    if (!chunk) {
      if (chunk.error() == ch::RecvTimeoutError::Timeout) {
        log::debug(kExternalSocketTarget, "{} Drain timed out: {}", tag, ch::to_string(chunk.error()));
      } else {
        log::debug(kExternalSocketTarget, "{} Drain error: {}", tag, ch::to_string(chunk.error()));
      }
      break;
    }
    // The chunks themselves are discarded; their sizes are kept for the closing log line.
    lengths.push_back(chunk->size());
    log::debug(kExternalSocketTarget, "{} Drain {} batch bytes", tag, chunk->size());
  }
  log::info(kExternalSocketTarget, "{} {} Finished and drained {} batches with batch bytes: {} at {}", tag, name_debug(name_),
            lengths.size(), fmt::format("[{}]", fmt::join(lengths, ", ")),
            ch::Clock::now().time_since_epoch().count());
}

}  // namespace sorvik_net::external_socket
