// Two channels joined back to back for tests, the fuzz target and the benchmark: what one side
// sends is queued and reaches the other side's delegate when the test pumps, so replies never nest
// inside sends and a test can drop a message to play a loss. A side may refuse its sends.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "framework/Networking/Connectivity/qx_channel.h"

namespace app::event::testing {

struct LoopbackMessage {
  int from = 0;  // 0 or 1
  bool dgram = false;
  std::uint8_t type = 0;
  std::uint32_t id = 0;
  std::vector<std::uint8_t> payload;
};

class LoopbackChannelPair {
 public:
  explicit LoopbackChannelPair(std::uint8_t number = 4) {
    framework::networking::connectivity::QXSessionFunctions functions;
    functions.stream_sender_send = &streamSend;
    functions.dgram_sender_send = &dgramSend;
    functions.stream_sender_free = [](sorvik_session_stream_sender_t*) {};
    functions.dgram_sender_free = [](sorvik_session_dgram_sender_t*) {};
    functions.network_quality_lock_free = [](sorvik_network_quality_lock_t*) {};
    for (int i = 0; i < 2; ++i) {
      ends_[i].pair = this;
      ends_[i].side = i;
      channels_[i] = framework::networking::connectivity::QXChannel::channelWithNumber(
          number, "Event", std::make_shared<framework::networking::connectivity::QXChannelDriver>(), functions);
    }
  }

  const std::shared_ptr<framework::networking::connectivity::QXChannel>& channel(int side) const {
    return channels_[side];
  }

  // Gives both channels their senders and tells both delegates.
  void connect() {
    for (int i = 0; i < 2; ++i) {
      channels_[i]->setupWithSenders(reinterpret_cast<sorvik_session_stream_sender_t*>(&ends_[i]),
                                     reinterpret_cast<sorvik_session_dgram_sender_t*>(&ends_[i]), nullptr);
    }
    for (auto& channel : channels_) channel->didConnect();
  }
  void disconnect() {
    for (auto& channel : channels_) {
      channel->setupWithSenders(nullptr, nullptr, nullptr);
      channel->didDisconnect();
    }
  }

  // Off: sends succeed and are forgotten (for the benchmark).
  void keepSends(bool keep) {
    std::lock_guard guard(lock_);
    keep_ = keep;
  }

  void refuseSends(int side, bool refuse) {
    std::lock_guard guard(lock_);
    ends_[side].refuse = refuse;
  }

  // Every message sent so far, delivered or not.
  std::vector<LoopbackMessage> sent() const {
    std::lock_guard guard(lock_);
    return sent_;
  }
  void clearSent() {
    std::lock_guard guard(lock_);
    sent_.clear();
  }
  // Drops what waits for delivery.
  void dropPending() {
    std::lock_guard guard(lock_);
    pending_.clear();
  }

  // Delivers until nothing waits; how many messages were delivered.
  std::size_t pump() {
    std::size_t delivered = 0;
    for (;;) {
      LoopbackMessage message;
      {
        std::lock_guard guard(lock_);
        if (pending_.empty()) return delivered;
        message = std::move(pending_.front());
        pending_.pop_front();
      }
      auto& target = *channels_[1 - message.from];
      auto delegate = target.delegate();
      ++delivered;
      if (!delegate) continue;
      framework::networking::connectivity::QXMessages batch{
          framework::networking::data::QXReadData::readDataWithBytes(message.payload.data(), message.payload.size())};
      if (message.dgram) {
        delegate->channelDgramDidReceiveMessages(target, batch, message.type);
      } else {
        delegate->channelStreamDidReceiveMessages(target, batch, message.type);
      }
    }
  }

 private:
  struct End {
    LoopbackChannelPair* pair = nullptr;
    int side = 0;
    bool refuse = false;
  };

  static SorvikResult record(const void* sender, bool dgram, std::uint8_t type, std::uint32_t id,
                             const std::uint8_t* payload, std::size_t length) {
    const auto& end = *static_cast<const End*>(sender);
    auto& pair = *end.pair;
    std::lock_guard guard(pair.lock_);
    if (end.refuse) return {1, nullptr};
    if (!pair.keep_) return {0, nullptr};
    LoopbackMessage message{end.side, dgram, type, id, std::vector<std::uint8_t>(payload, payload + length)};
    pair.sent_.push_back(message);
    pair.pending_.push_back(std::move(message));
    return {0, nullptr};
  }
  static SorvikResult streamSend(const sorvik_session_stream_sender_t* sender, std::uint8_t, std::uint8_t type,
                                 const std::uint8_t* payload, std::size_t length) {
    return record(sender, false, type, 0, payload, length);
  }
  static SorvikResult dgramSend(const sorvik_session_dgram_sender_t* sender, std::uint8_t, std::uint8_t type,
                                std::uint32_t id, const std::uint8_t* payload, std::size_t length) {
    return record(sender, true, type, id, payload, length);
  }

  mutable std::mutex lock_;
  bool keep_ = true;
  End ends_[2];
  std::shared_ptr<framework::networking::connectivity::QXChannel> channels_[2];
  std::vector<LoopbackMessage> sent_;
  std::deque<LoopbackMessage> pending_;
};

}  // namespace app::event::testing
