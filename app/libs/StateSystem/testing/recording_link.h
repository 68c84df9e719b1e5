// A channel for the peer-service tests: its senders record every message sent on it instead of
// reaching an engine, connect and disconnect are told to the channel's delegate on the calling
// thread, and a received stream message is handed to the delegate as the router would. Messages
// sent on one link can be delivered to another, so two services talk as peers. One test thread.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/Networking/Connectivity/qx_channel.h"
#include "sorvik_utils/json/value.h"

namespace peer_service_testing {

struct RecordedMessage {
  std::uint8_t type = 0;
  std::string payload;
  // The payload read as JSON; none when it is no JSON text.
  std::optional<sorvik_utils::json::Value> json() const;
};

class RecordingLink {
 public:
  explicit RecordingLink(std::uint8_t number = 3);
  ~RecordingLink();
  RecordingLink(const RecordingLink&) = delete;
  RecordingLink& operator=(const RecordingLink&) = delete;

  const std::shared_ptr<framework::networking::connectivity::QXChannel>& channel() const { return channel_; }

  // Installs (or removes) the senders, then tells the delegate.
  void connect();
  void disconnect();

  // What was sent since the last take, in order.
  std::vector<RecordedMessage> takeSent();
  // A received stream message of `type`.
  void receive(std::uint8_t type, std::string_view payload);
  // Every message sent here so far, received by `peer`.
  void deliverTo(RecordingLink& peer);

  // The result code of the next sends; 0 succeeds.
  void setSendCode(std::int32_t code) { sendCode_ = code; }

  // Internal to the senders.
  void record(std::uint8_t type, const std::uint8_t* payload, std::size_t length);
  std::int32_t sendCode() const { return sendCode_; }

 private:
  std::shared_ptr<framework::networking::connectivity::QXChannel> channel_;
  std::mutex lock_;
  std::vector<RecordedMessage> sent_;
  std::int32_t sendCode_ = 0;
};

}  // namespace peer_service_testing
