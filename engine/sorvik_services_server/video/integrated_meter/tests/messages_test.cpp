// The messages made of encoder items: identifiers, types, payloads shared or moved, never copied,
// and the kinds that do not travel on this path dropped without ending anything.
#include <gtest/gtest.h>

#include "sorvik_services_server/video/integrated_meter/messages.h"
#include "sorvik_services_server/video/integrated_meter/tests/support.h"

namespace sorvik_services_server::video::integrated_meter {
namespace {

using namespace testing;

// Throws std::bad_variant_access when the event holds another alternative. The reference points
// into the event, so the event must outlive it.
const sorvik_net::protocol::ServiceMessage& service_of(const SocketSendEvent& event) {
  return std::get<SocketSendEvent::Service>(event.value).message;
}

TEST(MeterMessages, TilePayloadIsTheEncodersOwnBuffer) {
  const CompressedTile tile = tile_of(1004, 7, 9);
  const auto message = message_for_item(outbound::Tile{tile, 4, true});
  ASSERT_TRUE(message);
  const auto& service = service_of(*message);
  // The identifier packs 3 above the 7 and 9 given to tile_of: 196,608 + 1,792 + 9 = 198,409.
  EXPECT_EQ(service.message_id, (3u << 16) | (7u << 8) | 9u);
  EXPECT_EQ(service.message.header.channel, sorvik_net::protocol::Channel::Video);
  EXPECT_EQ(service.message.header.msg_type, kTileMessageType);
  // The header's length leaves out four bytes that bytes_for_event counts: 1,000 here against
  // 1,004 below, just as 300 payload bytes count as 304 in the segment test.
  EXPECT_EQ(service.message.header.expected_message_length, 1000);
  EXPECT_EQ(service.message.message_payload_slice().data(), tile.bytes().data());
  EXPECT_EQ(bytes_for_event(*message), 1004u);
}

TEST(MeterMessages, SegmentsAndRenderMarkersMoveTheirBytesIntoTheMessage) {
  struct Case {
    const char* name;
    bool render_marker;
  };
  for (const Case c : {Case{"segment", false}, Case{"render marker", true}}) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> bytes(300, 0x11);
    // Taken before the moves: moving a vector hands over its heap block, so an equal address at
    // the end shows that no step copied the bytes.
    const std::uint8_t* address = bytes.data();
    EncoderOutboundQueueData item = outbound::H264Segment{{std::move(bytes)}, 2, 1};
    // The marker takes the segment out of the very item it then replaces, so both cases follow the
    // same buffer.
    if (c.render_marker) item = outbound::RenderFrame{std::get<outbound::H264Segment>(std::move(item)).segment, 2, 1};
    const auto message = message_for_item(std::move(item));
    ASSERT_TRUE(message);
    const auto& service = service_of(*message);
    EXPECT_EQ(service.message_id, 0u);
    EXPECT_EQ(service.message.header.msg_type, kH264MessageType);
    EXPECT_EQ(service.message.message_payload_slice().data(), address);
    EXPECT_EQ(bytes_for_event(*message), 304u);
  }
}

TEST(MeterMessages, ItemsThisPathDoesNotCarryAreDropped) {
  const std::vector<EncoderOutboundQueueData> items = {
      outbound::H264Frame{}, outbound::FrameAggregatorStopDrain{}, outbound::DroppedFrame{},
      outbound::H264NonRecoverableError{},
      outbound::Tile{CompressedTile(std::vector<std::uint8_t>{1, 2, 3}), 0, false},  // too short to name itself
  };
  for (const auto& item : items) {
    SCOPED_TRACE(sorvik_codec::encoder::encoder_inner::debug(item));
    EXPECT_FALSE(message_for_item(item));
  }
}

TEST(MeterMessages, ReceivingSkipsDroppedItemsAndEndsWhenTheQueueCloses) {
  auto [tx, rx] = sorvik_utils::channel::unbounded<EncoderOutboundQueueData>();
  ASSERT_TRUE(tx.send(outbound::DroppedFrame{}));
  ASSERT_TRUE(tx.send(tile_item(100, 5)));
  // Drops the only sender, which closes the queue but leaves both items readable. The second
  // receive below can then report the end rather than wait for another item.
  tx = {};
  const auto first = receive_next_encoder_msg(rx);
  ASSERT_TRUE(first);
  EXPECT_EQ(service_of(*first).message_id, tile_id(5));
  EXPECT_FALSE(receive_next_encoder_msg(rx));
}

TEST(MeterMessages, OnlyIdentifiedMessagesCountTowardsTheBudget) {
  // Neither a stop nor a plain network message carries a message identifier, so both count as
  // zero. A service message counts even when its identifier is 0, as the segments above show.
  EXPECT_EQ(bytes_for_event(SocketSendEvent::stop()), 0u);
  EXPECT_EQ(bytes_for_event(SocketSendEvent::message(
                sorvik_net::protocol::NetworkMessage::make(sorvik_net::protocol::Channel::Video, 1, {1, 2, 3}))),
            0u);
}

}  // namespace
}  // namespace sorvik_services_server::video::integrated_meter
