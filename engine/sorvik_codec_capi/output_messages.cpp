// Output messages for C callers: one encoder's queue items as plain byte buffers.
#include <cstdint>
#include <new>
#include <type_traits>
#include <variant>

#include "sorvik_codec_capi/handles.h"
#include "sorvik_utils/log.h"

namespace log = sorvik_utils::log;
namespace outbound = sorvik_codec::encoder::encoder_inner::outbound;

namespace {
constexpr std::string_view kOutputMessagesTarget = "sorvik_codec_capi::tiles";

OutputMessage no_message() { return OutputMessage{NoMessage, nullptr, nullptr}; }

// Null for the items callers are never shown (frames, drain markers, drops).
std::optional<OutputMessage> to_message(sorvik_codec::encoder::encoder_inner::EncoderOutboundQueueData&& item) {
  // The visitor is instantiated once per queue item type, and `if constexpr` drops the branches
  // that don't match, so `v.tile` and `v.segment` need to exist only on the types that select
  // them. A message carries at most one payload pointer, and `kind` tells the functions below
  // which one to look at.
  return std::visit(
      [](auto&& v) -> std::optional<OutputMessage> {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, outbound::Tile>) {
          // The tile moves to the heap because the message crosses the C boundary as plain
          // pointers. From here the caller owns it until qxcodec_output_message_free_internals
          // deletes it.
          return OutputMessage{TileBytes, new CompressedTile{std::move(v.tile)}, nullptr};
        } else if constexpr (std::is_same_v<V, outbound::H264Segment> || std::is_same_v<V, outbound::RenderFrame>) {
          // Both item types carry a `segment`, so callers get one kind for them and can't tell
          // which it was.
          return OutputMessage{H264Bytes, nullptr, new H264EncodedFrameBytesSegment{std::move(v.segment)}};
        } else if constexpr (std::is_same_v<V, outbound::H264NonRecoverableError>) {
          // A failure has no payload: the getters answer null or 0 for it, and freeing its
          // internals does nothing and logs nothing.
          return OutputMessage{H264Failure, nullptr, nullptr};
        } else {
          return std::nullopt;
        }
      },
      std::move(item));
}
}  // namespace

extern "C" SORVIK_EXPORT OutputMessage qxcodec_output_message_receiver_get_message(
    const OutputMessageReceiver* receiver) {
  if (receiver == nullptr) {
    // The function's former name stays in the text: log searches rely on it.
    log::error(kOutputMessagesTarget, "OutputMessageReceiver pointer passed to qxcodec_tile_receiver_get_message() is null!");
    return no_message();
  }
  // Items that to_message turns into nullopt are consumed here and the wait goes on. Two hidden
  // items followed by a tile mean three recv() calls and one returned message.
  for (;;) {
    auto item = receiver->rx.recv();
    if (!item) {
      // Each encoder's end ends its receiver's wait, and a tablet restarts encoders at will.
      static log::RateLimit ends;
      ends.error(kOutputMessagesTarget, "receiving on an empty and disconnected channel");
      return no_message();
    }
    if (auto message = to_message(std::move(*item))) return *message;
  }
}

// Deleting null does nothing, so a null receiver needs no check and gives no warning.
extern "C" SORVIK_EXPORT void qxcodec_output_message_receiver_free(OutputMessageReceiver* receiver) { delete receiver; }

extern "C" SORVIK_EXPORT const uint8_t* qxcodec_output_message_get_data(const OutputMessage* message) {
  if (message == nullptr) {
    log::warn(kOutputMessagesTarget, "OutputMessage pointer passed to qxcodec_output_message_get_data() is null! returning null ptr...");
    return nullptr;
  }
  if (message->kind == TileBytes || message->kind == H264Bytes) {
    if (message->kind == TileBytes ? message->tile == nullptr : message->segment == nullptr) {
      log::warn(kOutputMessagesTarget,
                "OutputMessage pointer passed to qxcodec_output_message_get_data() has a null member! returning null "
                "ptr...");
      return nullptr;
    }
    // The pointer is borrowed from the payload object and must not be used once free_internals has
    // deleted it.
    return message->kind == TileBytes ? message->tile->tile.bytes().data() : message->segment->segment.raw_bytes.data();
  }
  // Kinds without a payload are a normal case, so they answer null with no warning.
  return nullptr;
}

extern "C" SORVIK_EXPORT size_t qxcodec_output_message_get_length(const OutputMessage* message) {
  if (message == nullptr) {
    log::warn(kOutputMessagesTarget, "OutputMessage pointer passed to qxcodec_output_message_get_length() is null! returning 0...");
    return 0;
  }
  if (message->kind == TileBytes || message->kind == H264Bytes) {
    if (message->kind == TileBytes ? message->tile == nullptr : message->segment == nullptr) {
      log::warn(kOutputMessagesTarget,
                "OutputMessage pointer passed to qxcodec_output_message_get_length() has a null member! returning 0...");
      return 0;
    }
    return message->kind == TileBytes ? message->tile->tile.bytes().size() : message->segment->segment.raw_bytes.size();
  }
  return 0;
}

extern "C" SORVIK_EXPORT uint32_t qxcodec_output_message_get_message_id(const OutputMessage* message) {
  if (message == nullptr) {
    log::warn(kOutputMessagesTarget,
              "OutputMessage pointer passed to qxcodec_output_message_get_message_id() is null! returning 0...");
    return 0;
  }
  if (message->kind != TileBytes) return 0;
  if (message->tile == nullptr) {
    log::warn(kOutputMessagesTarget,
              "OutputMessage pointer passed to qxcodec_output_message_get_message_id() has a null member! returning "
              "null ptr...");
    return 0;
  }
  // A tile without an id gives 0, the same answer as a message of another kind, so 0 alone doesn't
  // tell the two apart.
  return message->tile->tile.message_id().value_or(0);
}

extern "C" SORVIK_EXPORT void qxcodec_output_message_free_internals(OutputMessage* message) {
  if (message == nullptr) {
    log::warn(kOutputMessagesTarget, "OutputMessage pointer passed to qxcodec_output_message_free_internals() is null!");
    return;
  }
  if (message->kind == TileBytes || message->kind == H264Bytes) {
    if (message->kind == TileBytes ? message->tile == nullptr : message->segment == nullptr) {
      log::warn(kOutputMessagesTarget, "OutputMessage pointer passed to qxcodec_output_message_free_internals() has a null member!");
      return;
    }
    // Only one of the two is set, and deleting the null one does nothing. Clearing both makes a
    // second call on the same struct end at the null-member check above instead of deleting twice.
    // A copy of the struct made earlier still holds the old pointers, so free through one copy
    // only.
    delete message->tile;
    delete message->segment;
    message->tile = nullptr;
    message->segment = nullptr;
  }
}
