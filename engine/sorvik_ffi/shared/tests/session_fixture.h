// A session channel set over queues the test holds the other ends of: what the senders queue comes
// out of `stream_out`/`dgram_out`, and batches put into `stream_in`/`dgram_in`/`lost_in` reach the
// receiver handles.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sorvik_ffi/core/tests/outcome.h"
#include "sorvik_ffi/shared/session_channels.h"
#include "sorvik_utils/channel.h"
#include "sorvik_utils/log.h"

namespace sorvik_ffi_shared::testing {

namespace net = sorvik_net;
using net::protocol::Bytes;
using net::protocol::Channel;
using net::protocol::NetworkMessage;
using net::runtime::SocketSendEvent;
using net::runtime::datagram::bookkeeping_v2::LostMessage;
using net::session::MessageBatch;

// Every line of the session exports is logged under this target.
constexpr std::string_view kSessionTarget = "sorvik_ffi_shared::session";

// The outcomes of a call that succeeded and of one that failed without a message.
inline const sorvik_ffi_core::testing::Outcome kOk{0, std::nullopt};
inline const sorvik_ffi_core::testing::Outcome kNull{-1, std::nullopt};

// The captured lines of that target as "LEVEL message".
inline std::vector<std::string> session_lines(const sorvik_utils::log::ScopedCapture& log) {
  std::vector<std::string> out;
  for (const auto& r : log.records()) {
    if (r.target == kSessionTarget) out.push_back(std::string(sorvik_utils::log::level_name(r.level)) + " " + r.message);
  }
  return out;
}

struct SessionQueues {
  net::session::EventReceiver stream_out;
  net::session::EventReceiver dgram_out;
  std::optional<net::session::BatchSender> stream_in;
  std::optional<net::session::BatchSender> dgram_in;
  std::optional<net::session::LostSender> lost_in;
  sorvik_session_channels_t* set = nullptr;

  // Capacities as the server makes them: 10, 10 and 500 batches.
  static SessionQueues make(bool with_lost = true, std::size_t send_capacity = 64) {
    using sorvik_utils::channel::bounded;
    SessionQueues q;
    auto [stream_tx, stream_rx] = bounded<SocketSendEvent>(send_capacity);
    auto [dgram_tx, dgram_rx] = bounded<SocketSendEvent>(send_capacity);
    auto [disconnected_tx, disconnected_rx] = bounded<std::monostate>(1);
    auto [in_stream_tx, in_stream_rx] = bounded<MessageBatch>(10);
    auto [in_dgram_tx, in_dgram_rx] = bounded<MessageBatch>(10);
    q.stream_out = std::move(stream_rx);
    q.dgram_out = std::move(dgram_rx);
    q.stream_in = std::move(in_stream_tx);
    q.dgram_in = std::move(in_dgram_tx);
    net::session::SessionReceivers receivers{std::move(in_stream_rx), std::move(in_dgram_rx), std::nullopt};
    if (with_lost) {
      auto [lost_tx, lost_rx] = bounded<net::session::LostBatch>(500);
      q.lost_in = std::move(lost_tx);
      receivers.lost = std::move(lost_rx);
    }
    q.set = new sorvik_session_channels_t{
        net::session::SessionSenders{std::move(stream_tx), std::move(dgram_tx), std::move(disconnected_rx)},
        net::external_socket::ExternalSocketFFIChannels{}, std::move(receivers),
        net::external_socket::ExternalSocketFFIChannelsCollection{}};
    return q;
  }

  SessionQueues() = default;
  SessionQueues(SessionQueues&& other) noexcept
      : stream_out(std::move(other.stream_out)),
        dgram_out(std::move(other.dgram_out)),
        stream_in(std::move(other.stream_in)),
        dgram_in(std::move(other.dgram_in)),
        lost_in(std::move(other.lost_in)),
        set(std::exchange(other.set, nullptr)) {}
  SessionQueues& operator=(SessionQueues&&) = delete;
  ~SessionQueues() { sorvik_session_channels_free(set); }
};

// A lent buffer that counts how often its owner got it back.
class CountedForeign final : public net::protocol::ForeignData {
 public:
  CountedForeign(Bytes bytes, std::shared_ptr<std::atomic<int>> releases)
      : bytes_(std::move(bytes)), releases_(std::move(releases)) {}
  ~CountedForeign() override { ++*releases_; }
  std::span<const std::uint8_t> data() const override { return bytes_; }

 private:
  Bytes bytes_;
  std::shared_ptr<std::atomic<int>> releases_;
};

inline NetworkMessage lent_message(Channel channel, std::uint8_t type, Bytes bytes,
                                   std::shared_ptr<std::atomic<int>> releases) {
  return NetworkMessage::make_foreign(channel, type, std::make_unique<CountedForeign>(std::move(bytes), releases));
}

// The handed-out messages' header values and payload bytes, released.
struct Received {
  std::uint8_t channel;
  std::uint8_t msg_type;
  std::uint16_t payload_len;
  Bytes payload;
  friend bool operator==(const Received&, const Received&) = default;
};

}  // namespace sorvik_ffi_shared::testing
