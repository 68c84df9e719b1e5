// Input: a run of messages, each a kind byte, a 16-bit little-endian length and that many bytes.
// Kind % 5: 0 an acknowledgement datagram, 1 an event payload merged by a destination stream, 2 a
// configuration request, 3 a configuration acknowledgement, 4 a loss report (4-byte identifiers,
// the type from the first byte). Between messages the Mac's service sends a record now and then.
// The streams never hold more than capacity − 1 records, and every answer is a configuration
// acknowledgement of version 1.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "../quiet_logs.h"
#include "../require.h"
#include "app/libs/Event/qx_event_service.h"
#include "app/libs/Event/tests/loopback_channel_pair.h"
#include "platform/dispatch/manual_main_queue.h"
#include "platform/foundation/user_defaults.h"

namespace {

using app::event::QXEventService;
using framework::networking::data::QXReadData;

void feed(QXEventService& mac, app::event::QXEventDestinationStream& destination, std::uint8_t kind,
          const std::uint8_t* bytes, std::size_t length) {
  auto message = QXReadData::readDataWithBytes(bytes, length);
  switch (kind % 5) {
    case 0: mac.dgramDidReceiveMessages({message}, app::event::kQXEventAckDgramType); break;
    case 1:
      if (message) destination.syncWithReadData(*message);
      while (destination.consumeEvent() != nullptr) {
      }
      break;
    case 2: mac.streamDidReceiveMessage(message, app::event::kQXEventConfigRequestType); break;
    case 3: mac.streamDidReceiveMessage(message, app::event::kQXEventConfigAckType); break;
    default: {
      std::vector<std::uint32_t> ids(length / 4);
      for (std::size_t i = 0; i < ids.size(); ++i) {
        ids[i] = static_cast<std::uint32_t>(bytes[4 * i]) | (static_cast<std::uint32_t>(bytes[4 * i + 1]) << 8) |
                 (static_cast<std::uint32_t>(bytes[4 * i + 2]) << 16) |
                 (static_cast<std::uint32_t>(bytes[4 * i + 3]) << 24);
      }
      mac.dgramDidLoseMessagesWithID(ids.data(), ids.size(), length > 0 ? bytes[0] % 3 : 2);
      break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  sorvik_fuzz::quiet_logs();
  auto queue = std::make_shared<platform::dispatch::ManualMainQueue>();
  auto timekeeper = framework::foundation::QXConnectivityTimekeeper::create(
      queue, std::make_shared<platform::foundation::InMemoryUserDefaults>());
  app::event::testing::LoopbackChannelPair pair;
  auto mac = framework::networking::connectivity::QXService::serverServiceWithChannel<QXEventService>(
      pair.channel(0), app::event::QXEventServiceEnvironment{queue, timekeeper, {}});
  pair.connect();
  auto destination = app::event::QXEventStream::eventStream<app::event::QXEventDestinationStream>();

  std::size_t at = 0;
  while (at + 3 <= size) {
    const std::uint8_t kind = data[at];
    const std::size_t length = std::min<std::size_t>(data[at + 1] | (data[at + 2] << 8), size - at - 3);
    feed(*mac, *destination, kind, data + at + 3, length);
    at += 3 + length;
    if (kind & 0x80) {
      app::event::QXEventStruct record{};
      record[4] = 46;
      mac->sendEvent(record.data());
    }
    queue->drain();
    sorvik_fuzz::require(destination->length() <= static_cast<std::int32_t>(destination->capacity()) - 1,
                         "the destination holds at most capacity - 1 records");
    sorvik_fuzz::require(mac->srcStream()->length() <= 1023, "the source holds at most 1023 records");
  }
  for (const auto& sent : pair.sent()) {
    if (!sent.dgram) {
      sorvik_fuzz::require(sent.type == app::event::kQXEventConfigAckType, "only configuration acknowledgements answer");
      const std::string text(sent.payload.begin(), sent.payload.end());
      sorvik_fuzz::require(text.ends_with(",\"version\":1}"), "answers are version 1");
    }
  }
  return 0;
}
