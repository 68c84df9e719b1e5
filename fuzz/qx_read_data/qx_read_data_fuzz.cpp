/*
 * Runs arbitrary bytes through QXReadData three ways: decompressing them, copying them, and
 * walking them as a chain of messages. The walk checks that each payload and the rest of the chain
 * stay within the input, and that a child, a copy and the message itself can all be read before
 * moving on.
 */
#include <cstdint>
#include <vector>

#include "../quiet_logs.h"
#include "../require.h"
#include "framework/Networking/Data/qx_data.h"

using framework::networking::data::QXReadData;
using sorvik_fuzz::require;

namespace {

void read_all(QXReadData& data) {
  const std::uint64_t before = data.length();
  data.consume8();
  data.consume16();
  data.consumeFloat();
  data.consume64();
  const std::uint8_t* at = data.consumeBytes(3);
  // The starting length predates the four reads above, so this is only a minimum: a non-null
  // result must leave the length at least 3 below where it began.
  require(at == nullptr || data.length() + 3 <= before, "consumeBytes moves by what it gives");
  data.consume32();
  data.consumeDouble();
  require(data.length() <= before, "reads only move forward");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  sorvik_fuzz::quiet_logs();
  // Exactly sized, so a read past either end is a sanitizer report.
  std::vector<std::uint8_t> input(bytes, bytes + size);
  const std::uint8_t* end = input.data() + input.size();

  auto whole = QXReadData::readDataWithBytesNoCopy(input.data(), input.size(), false);
  if (auto restored = whole->uncompressedReadData()) {
    // A 10-byte input, for example, may restore to at most 6 * 255 = 1530 bytes.
    require(restored->length() <= (input.size() - 4) * 255, "no more than the block can expand to");
  }
  auto copied = whole->copy();
  require(copied != nullptr && copied->data() == input, "a copy holds the content");

  auto message = QXReadData::readDataWithBytesNoCopy(input.data(), input.size(), false);
  if (!message->parseMessage()) return 0;
  for (int i = 0; message != nullptr && i < 4096; ++i) {
    const auto info = message->messageInfo();
    require(info.payload + info.payloadLength <= end, "the payload lies inside the bytes");
    // nextLength covers everything left in the input, not just the following message.
    require(info.next == nullptr || info.next + info.nextLength == end, "next runs to the end");
    require(info.index == static_cast<std::uint64_t>(i), "messages are counted");
    auto child = message->childMessage();
    read_all(*child);
    auto copy = message->copy();
    require(copy->data() == message->data(), "a copy of a message holds its payload");
    read_all(*message);
    // Asked for only after read_all has moved the message, so finding the next one must not depend
    // on an unread payload.
    message = message->nextMessage();
  }
  return 0;
}
