/*
 * Stands in for the engine below a real channel by giving it session functions that write into the
 * link. connect() hands the channel two heap-made Sender handles, each send finds its link through
 * the handle, and the free functions delete them. takeSent() empties the record, and deliverTo()
 * feeds it to another link's receive().
 */
#include "app/libs/StateSystem/testing/recording_link.h"

#include <cstring>
#include <utility>

#include "framework/Foundation/qx_json_serialization.h"
#include "framework/Networking/Data/qx_data.h"

namespace peer_service_testing {

namespace {

using framework::networking::connectivity::QXChannel;
using framework::networking::connectivity::QXChannelDriver;
using framework::networking::connectivity::QXSessionFunctions;

// What a sender handle points at.
struct Sender {
  // Not owned, so the link must detach its senders before it goes away.
  RecordingLink* link;
};

SorvikResult record_send(const void* handle, std::uint8_t type, const std::uint8_t* payload, std::size_t length) {
  auto* link = static_cast<const Sender*>(handle)->link;
  const std::int32_t code = link->sendCode();
  // A refused message is not recorded. The text comes from strdup because string_free below
  // releases it with std::free.
  if (code != 0) return SorvikResult{code, strdup("refused by the test")};
  link->record(type, payload, length);
  return SorvikResult{0, nullptr};
}

QXSessionFunctions recording_functions() {
  QXSessionFunctions functions;
  functions.stream_sender_send = [](const sorvik_session_stream_sender_t* sender, std::uint8_t, std::uint8_t type,
                                    const std::uint8_t* payload, std::size_t length) {
    return record_send(sender, type, payload, length);
  };
  // Shares the recorder with streams and drops the extra arguments, so a recorded message does not
  // tell which way it was sent.
  functions.dgram_sender_send = [](const sorvik_session_dgram_sender_t* sender, std::uint8_t, std::uint8_t type,
                                   std::uint32_t, const std::uint8_t* payload, std::size_t length) {
    return record_send(sender, type, payload, length);
  };
  // The handles are really Sender objects made in connect(), so they are cast back to that type
  // before being deleted.
  functions.stream_sender_free = [](sorvik_session_stream_sender_t* sender) { delete reinterpret_cast<Sender*>(sender); };
  functions.dgram_sender_free = [](sorvik_session_dgram_sender_t* sender) { delete reinterpret_cast<Sender*>(sender); };
  functions.network_quality_lock_free = [](sorvik_network_quality_lock_t*) {};
  functions.string_free = [](char* text) { std::free(text); };
  return functions;
}

}  // namespace

std::optional<sorvik_utils::json::Value> RecordedMessage::json() const {
  auto value = framework::foundation::JSONObjectWithText(payload);
  if (!value) return std::nullopt;
  return std::move(*value);
}

RecordingLink::RecordingLink(std::uint8_t number)
    : channel_(QXChannel::channelWithNumber(number, "recording", std::make_shared<QXChannelDriver>(),
                                            recording_functions())) {}

// Others may still hold the channel. Taking its senders away keeps later sends from reaching a
// destroyed link; the delegate is not told.
RecordingLink::~RecordingLink() { channel_->setupWithSenders(nullptr, nullptr, nullptr); }

void RecordingLink::connect() {
  // The senders go in first, so a delegate that sends from within didConnect() is already
  // recorded. Two handles are made because each is freed by its own function.
  channel_->setupWithSenders(reinterpret_cast<sorvik_session_stream_sender_t*>(new Sender{this}),
                             reinterpret_cast<sorvik_session_dgram_sender_t*>(new Sender{this}), nullptr);
  channel_->didConnect();
}

void RecordingLink::disconnect() {
  // Removed before the delegate is told, so nothing it sends in reply is recorded.
  channel_->setupWithSenders(nullptr, nullptr, nullptr);
  channel_->didDisconnect();
}

void RecordingLink::record(std::uint8_t type, const std::uint8_t* payload, std::size_t length) {
  std::lock_guard held(lock_);
  // Copies the bytes by length, which keeps zero bytes and lets the caller release its buffer.
  sent_.push_back({type, std::string(reinterpret_cast<const char*>(payload), length)});
}

std::vector<RecordedMessage> RecordingLink::takeSent() {
  std::lock_guard held(lock_);
  return std::exchange(sent_, {});
}

void RecordingLink::receive(std::uint8_t type, std::string_view payload) {
  auto delegate = channel_->delegate();
  if (!delegate) return;
  const framework::networking::connectivity::QXMessages messages{
      framework::networking::data::QXReadData::readDataWithBytes(payload.data(), payload.size())};
  delegate->channelStreamDidReceiveMessages(*channel_, messages, type);
}

void RecordingLink::deliverTo(RecordingLink& peer) {
  // The record is emptied before the first delivery. Messages sent on this link while the loop
  // runs wait for the next call.
  for (const auto& message : takeSent()) peer.receive(message.type, message.payload);
}

}  // namespace peer_service_testing
