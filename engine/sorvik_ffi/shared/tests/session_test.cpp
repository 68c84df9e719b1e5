// The session channel exports over a channel set whose far queue ends the test holds: handles,
// sends and their checks, batch iteration, lost-message reports, the single receive, releases.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sorvik/message.h"
#include "sorvik/session.h"
#include "sorvik_ffi/core/tests/outcome.h"
#include "sorvik_ffi/shared/tests/session_fixture.h"
#include "sorvik_net/router/senders.h"
#include "sorvik_utils/log.h"
#include "sorvik_utils/log_reset.h"

namespace {

using namespace sorvik_ffi_shared::testing;
using sorvik_ffi_core::testing::Outcome;
using sorvik_ffi_core::testing::take;
using sorvik_utils::log::Level;
using sorvik_utils::log::ScopedCapture;

// This is the queue's own error text. The receiving calls put a prefix of their own before it, so
// the tests build their expected messages from both parts.
const std::string kChannelDisconnected = "receiving on an empty and disconnected channel";


// The lines of our own target, as "<level> <message>".
Bytes pattern(std::size_t n) {
  Bytes b(n);
  // The bytes run 1, 8, 15 and so on. As 7 is odd, 256 values pass before the pattern repeats, so
  // a shifted or truncated copy does not compare equal.
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 7 + 1);
  return b;
}

// Reading consumes the message: the header and the message are released here, and the caller must
// not touch the handle again.
Received read_back(sorvik_message_t* message) {
  sorvik_message_header_t* header = nullptr;
  const std::uint8_t* bytes = nullptr;
  EXPECT_EQ(take(sorvik_message_get_header(message, &header)), kOk);
  EXPECT_EQ(take(sorvik_message_get_payload(message, &bytes)), kOk);
  // The payload is copied before the release because `bytes` points into storage that the message
  // holds.
  Received r{header->channel, header->msg_type, header->payload_len, Bytes(bytes, bytes + header->payload_len)};
  sorvik_message_header_free(header);
  sorvik_message_free(message);
  return r;
}

// The callback owns each message it is handed, and read_back releases it. The context must be a
// vector of Received, as the cast cannot check that.
void collect(void* context, sorvik_message_t* message) {
  static_cast<std::vector<Received>*>(context)->push_back(read_back(message));
}

// Reports arrive as plain 64-bit values, so there is nothing to release.
void collect_lost(void* context, std::uint64_t report) { static_cast<std::vector<std::uint64_t>*>(context)->push_back(report); }

MessageBatch batch_of(Channel channel, std::uint8_t type, std::initializer_list<Bytes> payloads) {
  MessageBatch batch;
  for (const Bytes& p : payloads) batch.push_back(NetworkMessage::make(channel, type, p));
  return batch;
}

// RAII wrappers so a failed expectation leaks nothing under ASan.
struct Sender {
  sorvik_session_stream_sender_t* h = nullptr;
  // Tests keep datagram sender handles here too, which works because each release function accepts
  // the other handle of its pair. The handle is null until a getter fills it, and releasing null
  // is allowed.
  ~Sender() { sorvik_session_stream_sender_free(h); }
};
// It holds stream or datagram receiver handles alike. Declared after the queues, it is destroyed
// before them.
struct StreamReceiver {
  sorvik_session_stream_receiver_t* h = nullptr;
  ~StreamReceiver() { sorvik_session_stream_receiver_free(h); }
};
struct Lost {
  sorvik_session_lost_receiver_t* h = nullptr;
  ~Lost() { sorvik_session_lost_receiver_free(h); }
};

// --- Sends -----------------------------------------------------------------------------------

enum class Path { Stream, Datagram };

// The stream call has no message identifier, so `id` is dropped on that path and matters for
// datagrams alone.
SorvikResult send_on(Path path, sorvik_session_sender_t* sender, std::uint8_t channel, std::uint8_t type,
                     std::uint32_t id, const std::uint8_t* payload, std::size_t len) {
  return path == Path::Stream ? sorvik_session_stream_sender_send(sender, channel, type, payload, len)
                              : sorvik_session_dgram_sender_send(sender, channel, type, id, payload, len);
}

struct SendCase {
  const char* name;
  std::uint8_t channel;
  std::size_t len;
  // This allows a null pointer together with a non-zero length, which an empty buffer could not
  // express.
  bool null_payload;
  SorvikResultCode code;
  std::vector<std::string> log;  // our target's lines
};

// The cases with two faults fix the order of the checks. Channel 12 with 65536 bytes reports the
// channel, and a null payload of 65536 bytes reports the length. The limit of 65535 is the largest
// value the header's 16-bit length can hold. A null payload is accepted when the length is 0.
TEST(SessionSend, ChecksChannelLengthAndPayloadInOrderOnBothPaths) {
  const std::vector<SendCase> cases = {
      {"channel 11", 11, 3, false, 0, {}},
      {"channel 0", 0, 1, false, 0, {}},
      {"channel 1", 1, 1, false, 0, {}},
      {"channel 12", 12, 3, false, -1, {"ERROR Invalid channel value: error: InvalidChannel(12)"}},
      {"channel 255", 255, 3, false, -1, {"ERROR Invalid channel value: error: InvalidChannel(255)"}},
      {"65535 bytes", 5, 65535, false, 0, {}},
      {"65536 bytes", 5, 65536, false, -5, {"ERROR payload_len too large: 65536 bytes > max 65535 bytes"}},
      {"channel before length", 12, 65536, false, -1, {"ERROR Invalid channel value: error: InvalidChannel(12)"}},
      {"empty null payload", 4, 0, true, 0, {}},
      {"null payload with a length", 4, 8, true, -1, {"ERROR Invalid payload argument"}},
      {"length before payload", 4, 65536, true, -5, {"ERROR payload_len too large: 65536 bytes > max 65535 bytes"}},
  };
  for (Path path : {Path::Stream, Path::Datagram}) {
    SessionQueues q = SessionQueues::make();
    Sender sender;
    ASSERT_EQ(take(path == Path::Stream ? sorvik_session_channels_get_stream_sender(q.set, &sender.h)
                                        : sorvik_session_channels_get_dgram_sender(q.set, &sender.h)),
              kOk);
    const auto& out = path == Path::Stream ? q.stream_out : q.dgram_out;
    for (const SendCase& c : cases) {
      SCOPED_TRACE(std::string(path == Path::Stream ? "stream " : "datagram ") + c.name);
      // A case with a null payload and a length still builds this buffer, but it is not passed on.
      // For the empty case the buffer is empty as well, so the comparison at the end holds.
      const Bytes payload = pattern(c.len);
      ScopedCapture log;
      const Outcome got = take(send_on(path, sender.h, c.channel, 9, 77, c.null_payload ? nullptr : payload.data(), c.len));
      EXPECT_EQ(got, (Outcome{c.code, std::nullopt}));
      EXPECT_EQ(session_lines(log), c.log);
      auto event = out.try_recv();
      // A refused send must leave nothing in the queue, and an accepted one must be there at once.
      // Taking the event out here leaves the queue empty for the next case.
      ASSERT_EQ(event.has_value(), c.code == 0);
      if (!event) continue;
      const NetworkMessage* m = nullptr;
      // The two paths queue different event kinds: the stream queues the bare message, while a
      // datagram wraps it together with its identifier.
      if (path == Path::Stream) {
        auto* message = std::get_if<SocketSendEvent::Message>(&event->value);
        ASSERT_NE(message, nullptr);
        m = &message->message;
      } else {
        auto* service = std::get_if<SocketSendEvent::Service>(&event->value);
        ASSERT_NE(service, nullptr);
        EXPECT_EQ(service->message.message_id, 77u);
        m = &service->message.message;
      }
      EXPECT_EQ(static_cast<int>(m->header.channel), c.channel);
      EXPECT_EQ(m->header.msg_type, 9);
      EXPECT_EQ(m->header.expected_message_length, c.len);
      EXPECT_TRUE(std::ranges::equal(m->message_payload_slice(), payload));
    }
  }
}

TEST(SessionSend, ZeroLengthIsQueuedWithTheMessageLayersWarning) {
  SessionQueues q = SessionQueues::make();
  Sender sender;
  ASSERT_EQ(take(sorvik_session_channels_get_stream_sender(q.set, &sender.h)), kOk);
  // The warning is rate limited, and earlier tests send empty payloads too. Moving the clock on by
  // an hour lets this one be written.
  sorvik_utils::log::advance_rate_limit_clock(std::chrono::hours(1));
  ScopedCapture log;
  EXPECT_EQ(take(sorvik_session_stream_sender_send(sender.h, 4, 3, nullptr, 0)), kOk);
  // Earlier zero-length sends may be counted into the line as dropped ones.
  const std::string warning =
      "Detected network header creation with an expected payload length of zero, channel: Event, msg_type: 3, "
      "expected payload length: 0";
  const auto records = log.records();
  // All records are searched, because session_lines would drop a line logged under another target.
  // Matching the start alone allows for a count of dropped lines at the end.
  EXPECT_EQ(std::ranges::count_if(records,
                                  [&](const auto& r) { return r.level == Level::Warn && r.message.starts_with(warning); }),
            1);
  auto event = q.stream_out.try_recv();
  ASSERT_TRUE(event.has_value());
  EXPECT_EQ(std::get<SocketSendEvent::Message>(event->value).message.header.expected_message_length, 0);
}

TEST(SessionSend, NullSenderIsNamedPerPath) {
  ScopedCapture log;
  const std::uint8_t byte = 1;
  EXPECT_EQ(take(sorvik_session_stream_sender_send(nullptr, 1, 1, &byte, 1)), kNull);
  EXPECT_EQ(take(sorvik_session_dgram_sender_send(nullptr, 1, 1, 1, &byte, 1)), kNull);
  // The argument is named "senders" on the stream path and "sender" on the datagram path, and both
  // spellings are fixed here.
  EXPECT_EQ(session_lines(log), (std::vector<std::string>{"ERROR Invalid senders argument", "ERROR Invalid sender argument"}));
}

TEST(SessionSend, CopiesThePayloadSoTheCallerKeepsItsBuffer) {
  SessionQueues q = SessionQueues::make();
  Sender sender;
  ASSERT_EQ(take(sorvik_session_channels_get_dgram_sender(q.set, &sender.h)), kOk);
  Bytes buffer = pattern(100);
  const Bytes sent = buffer;
  ASSERT_EQ(take(sorvik_session_dgram_sender_send(sender.h, 5, 1, 0, buffer.data(), buffer.size())), kOk);
  // The caller's buffer is overwritten while the message is still queued. If the send had kept a
  // pointer to it, the comparison with `sent` would find zeros.
  std::ranges::fill(buffer, 0);
  auto event = q.dgram_out.try_recv();
  ASSERT_TRUE(event.has_value());
  const auto& service = std::get<SocketSendEvent::Service>(event->value).message;
  // Identifier 0 is passed through like any other value.
  EXPECT_EQ(service.message_id, 0u);
  EXPECT_TRUE(std::ranges::equal(service.message.message_payload_slice(), sent));
}

TEST(SessionSend, AQueueWithoutReaderGivesUnexpectedSilently) {
  for (Path path : {Path::Stream, Path::Datagram}) {
    SessionQueues q = SessionQueues::make();
    Sender sender;
    ASSERT_EQ(take(path == Path::Stream ? sorvik_session_channels_get_stream_sender(q.set, &sender.h)
                                        : sorvik_session_channels_get_dgram_sender(q.set, &sender.h)),
              kOk);
    (path == Path::Stream ? q.stream_out : q.dgram_out) = {};
    const std::uint8_t byte = 1;
    ScopedCapture log;
    // The test's receiver was replaced by an empty one, so the queue has no reader. The send must
    // fail at once with -1000, and with neither a message nor a log line.
    EXPECT_EQ(take(send_on(path, sender.h, 3, 1, 1, &byte, 1)), (Outcome{-1000, std::nullopt}));
    EXPECT_TRUE(session_lines(log).empty());
  }
}

// --- Handles ---------------------------------------------------------------------------------

TEST(SessionHandles, NullSetOrOutArgument) {
  SessionQueues q = SessionQueues::make();
  struct Getter {
    const char* name;
    // The getters take different handle types, so each is wrapped in a lambda without captures.
    // That converts to this one pointer type and lets them share a table.
    SorvikResult (*get)(const sorvik_session_channels_t*, void**);
    // True for the stream sender getter, the one of the five that logs a null argument.
    bool logs;
  };
  const std::vector<Getter> getters = {
      {"stream sender",
       [](const sorvik_session_channels_t* s, void** o) {
         return sorvik_session_channels_get_stream_sender(s, reinterpret_cast<sorvik_session_stream_sender_t**>(o));
       },
       true},
      {"dgram sender",
       [](const sorvik_session_channels_t* s, void** o) {
         return sorvik_session_channels_get_dgram_sender(s, reinterpret_cast<sorvik_session_dgram_sender_t**>(o));
       },
       false},
      {"stream receiver",
       [](const sorvik_session_channels_t* s, void** o) {
         return sorvik_session_channels_get_stream_receiver(s, reinterpret_cast<sorvik_session_stream_receiver_t**>(o));
       },
       false},
      {"dgram receiver",
       [](const sorvik_session_channels_t* s, void** o) {
         return sorvik_session_channels_get_dgram_receiver(s, reinterpret_cast<sorvik_session_dgram_receiver_t**>(o));
       },
       false},
      {"lost receiver",
       [](const sorvik_session_channels_t* s, void** o) {
         return sorvik_session_channels_get_lost_receiver(s, reinterpret_cast<sorvik_session_lost_receiver_t**>(o));
       },
       false},
  };
  for (const Getter& g : getters) {
    SCOPED_TRACE(g.name);
    ScopedCapture log;
    void* slot = &q;  // must stay as it is
    EXPECT_EQ(take(g.get(nullptr, &slot)), kNull);
    EXPECT_EQ(take(g.get(q.set, nullptr)), kNull);
    EXPECT_EQ(slot, &q);
    // Two lines are expected where the getter logs, one for the null set and one for the null out
    // argument.
    const std::vector<std::string> expected =
        g.logs ? std::vector<std::string>(2, "ERROR Server: null channel or sender") : std::vector<std::string>{};
    EXPECT_EQ(session_lines(log), expected);
  }
}

TEST(SessionHandles, ASetWithoutLostReceiverLeavesTheSlotAlone) {
  SessionQueues q = SessionQueues::make(/*with_lost=*/false);
  // The call succeeds although there is no receiver to give. A caller must set the slot to null
  // beforehand to be able to tell.
  sorvik_session_lost_receiver_t* lost = nullptr;
  EXPECT_EQ(take(sorvik_session_channels_get_lost_receiver(q.set, &lost)), kOk);
  EXPECT_EQ(lost, nullptr);
}

TEST(SessionHandles, EachGetterCallIsANewHandleOnTheSameQueue) {
  SessionQueues q = SessionQueues::make();
  Sender a, b;
  ASSERT_EQ(take(sorvik_session_channels_get_stream_sender(q.set, &a.h)), kOk);
  ASSERT_EQ(take(sorvik_session_channels_get_stream_sender(q.set, &b.h)), kOk);
  EXPECT_NE(a.h, b.h);
  const std::uint8_t one = 1, two = 2;
  ASSERT_EQ(take(sorvik_session_stream_sender_send(a.h, 3, 0, &one, 1)), kOk);
  ASSERT_EQ(take(sorvik_session_stream_sender_send(b.h, 3, 0, &two, 1)), kOk);
  // Both sends arrive in the one queue, so the two handles share it and differ only as handles.
  EXPECT_EQ(q.stream_out.len(), 2u);

  StreamReceiver r1, r2;
  ASSERT_EQ(take(sorvik_session_channels_get_stream_receiver(q.set, &r1.h)), kOk);
  ASSERT_EQ(take(sorvik_session_channels_get_stream_receiver(q.set, &r2.h)), kOk);
  EXPECT_NE(r1.h, r2.h);
  ASSERT_TRUE(q.stream_in->send(batch_of(Channel::Event, 1, {{1}})));
  ASSERT_TRUE(q.stream_in->send(batch_of(Channel::Event, 1, {{2}})));
  std::vector<Received> got;
  // The receivers share a queue too, and each batch goes to one of them: r1 takes the first and r2
  // the second. Had they each been given a copy, both would have read {1}.
  EXPECT_EQ(take(sorvik_session_stream_iter_message_batch(r1.h, &got, collect)), kOk);
  EXPECT_EQ(take(sorvik_session_stream_iter_message_batch(r2.h, &got, collect)), kOk);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].payload, Bytes{1});
  EXPECT_EQ(got[1].payload, Bytes{2});
}

TEST(SessionHandles, OutliveTheSet) {
  SessionQueues q = SessionQueues::make();
  Sender stream, dgram;
  StreamReceiver stream_rx, dgram_rx;
  Lost lost;
  ASSERT_EQ(take(sorvik_session_channels_get_stream_sender(q.set, &stream.h)), kOk);
  ASSERT_EQ(take(sorvik_session_channels_get_dgram_sender(q.set, &dgram.h)), kOk);
  ASSERT_EQ(take(sorvik_session_channels_get_stream_receiver(q.set, &stream_rx.h)), kOk);
  ASSERT_EQ(take(sorvik_session_channels_get_dgram_receiver(q.set, &dgram_rx.h)), kOk);
  ASSERT_EQ(take(sorvik_session_channels_get_lost_receiver(q.set, &lost.h)), kOk);
  // The exchange leaves q.set null, so the destructor of the queues does not release the set a
  // second time.
  sorvik_session_channels_free(std::exchange(q.set, nullptr));

  const std::uint8_t byte = 3;
  // From here on the handles must work by their own hold on the queue ends, in both directions.
  EXPECT_EQ(take(sorvik_session_stream_sender_send(stream.h, 2, 0, &byte, 1)), kOk);
  EXPECT_EQ(take(sorvik_session_dgram_sender_send(dgram.h, 2, 0, 4, &byte, 1)), kOk);
  EXPECT_EQ(q.stream_out.len(), 1u);
  EXPECT_EQ(q.dgram_out.len(), 1u);

  ASSERT_TRUE(q.stream_in->send(batch_of(Channel::Video, 2, {{5}})));
  ASSERT_TRUE(q.dgram_in->send(batch_of(Channel::Video, 3, {{6}})));
  ASSERT_TRUE(q.lost_in->send({LostMessage{9, 1, Channel::Icon}}));
  std::vector<Received> got;
  EXPECT_EQ(take(sorvik_session_stream_iter_message_batch(stream_rx.h, &got, collect)), kOk);
  EXPECT_EQ(take(sorvik_session_dgram_iter_message_batch(dgram_rx.h, &got, collect)), kOk);
  EXPECT_EQ(got, (std::vector<Received>{{5, 2, 1, {5}}, {5, 3, 1, {6}}}));
  std::vector<std::uint64_t> reports;
  EXPECT_EQ(take(sorvik_session_dgram_iter_lost_message_batch(lost.h, &reports, collect_lost)), kOk);
  // Channel::Icon is 8, the type is 1 and the identifier 9, which pack into 0x0801 above
  // 0x00000009.
  EXPECT_EQ(reports, (std::vector<std::uint64_t>{0x0000'0801'0000'0009}));
}

// Each release name takes the other handle of its pair, and releasing really lets go of the queue
// end: once every receiver is released a send finds no reader.
TEST(SessionHandles, PairedReleasesAcceptEachOthersHandlesAndNull) {
  // The handles stay raw here instead of going into the wrappers, because the test releases each
  // one itself through the other function of its pair.
  SessionQueues q = SessionQueues::make();
  sorvik_session_stream_sender_t* stream_sender = nullptr;
  sorvik_session_dgram_sender_t* dgram_sender = nullptr;
  sorvik_session_stream_receiver_t* stream_receiver = nullptr;
  sorvik_session_dgram_receiver_t* dgram_receiver = nullptr;
  sorvik_session_lost_receiver_t* lost = nullptr;
  ASSERT_EQ(take(sorvik_session_channels_get_stream_sender(q.set, &stream_sender)), kOk);
  ASSERT_EQ(take(sorvik_session_channels_get_dgram_sender(q.set, &dgram_sender)), kOk);
  ASSERT_EQ(take(sorvik_session_channels_get_stream_receiver(q.set, &stream_receiver)), kOk);
  ASSERT_EQ(take(sorvik_session_channels_get_dgram_receiver(q.set, &dgram_receiver)), kOk);
  ASSERT_EQ(take(sorvik_session_channels_get_lost_receiver(q.set, &lost)), kOk);
  // The set holds queue ends of its own, so it has to go before releasing the handles can close
  // the queues.
  sorvik_session_channels_free(std::exchange(q.set, nullptr));

  sorvik_session_dgram_receiver_free(stream_receiver);
  sorvik_session_stream_receiver_free(dgram_receiver);
  sorvik_session_lost_receiver_free(lost);
  // A failed send proves that the last receiver is gone. If a release had leaked its end, the send
  // would succeed, as the queue has room.
  EXPECT_FALSE(q.stream_in->send(batch_of(Channel::Event, 1, {{1}})).has_value());
  EXPECT_FALSE(q.dgram_in->send(batch_of(Channel::Event, 1, {{1}})).has_value());
  EXPECT_FALSE(q.lost_in->send({LostMessage{}}).has_value());

  // The senders went the other way round: the test's receivers now see no sender left.
  sorvik_session_dgram_sender_free(stream_sender);
  sorvik_session_stream_sender_free(dgram_sender);
  // With no sender left, an empty queue answers Disconnected. A sender that was still held would
  // leave this call waiting.
  EXPECT_EQ(q.stream_out.recv().error(), sorvik_utils::channel::RecvError::Disconnected);
  EXPECT_EQ(q.dgram_out.recv().error(), sorvik_utils::channel::RecvError::Disconnected);

  // Each of the release functions must accept null, as the wrappers above and the destructor of
  // the queues rely on it.
  sorvik_session_stream_sender_free(nullptr);
  sorvik_session_dgram_sender_free(nullptr);
  sorvik_session_stream_receiver_free(nullptr);
  sorvik_session_dgram_receiver_free(nullptr);
  sorvik_session_lost_receiver_free(nullptr);
  sorvik_session_channels_free(nullptr);
}

// --- Receiving -------------------------------------------------------------------------------

TEST(SessionReceive, ABatchIsHandedOutWholeInOrderWithoutCopyingPayloads) {
  SessionQueues q = SessionQueues::make();
  StreamReceiver receiver;
  ASSERT_EQ(take(sorvik_session_channels_get_dgram_receiver(q.set, &receiver.h)), kOk);
  MessageBatch batch = batch_of(Channel::StateSync, 4, {pattern(3), pattern(1400), {42}});
  // The addresses are noted before the batch moves into the queue, to be compared after it comes
  // out at the other end.
  std::vector<const std::uint8_t*> addresses;
  for (const auto& m : batch) addresses.push_back(m.message_payload_slice().data());
  ASSERT_TRUE(q.dgram_in->send(std::move(batch)));

  struct Seen {
    std::vector<sorvik_message_t*> messages;
  } seen;
  // This callback just stores the handles. They are read after the call has returned, so a message
  // has to stay valid beyond its callback.
  ASSERT_EQ(take(sorvik_session_dgram_iter_message_batch(
                receiver.h, &seen,
                [](void* c, sorvik_message_t* m) { static_cast<Seen*>(c)->messages.push_back(m); })),
            kOk);
  ASSERT_EQ(seen.messages.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    const std::uint8_t* bytes = nullptr;
    EXPECT_EQ(take(sorvik_message_get_payload(seen.messages[i], &bytes)), kOk);
    EXPECT_EQ(bytes, addresses[i]) << "message " << i << " was copied";
  }
  std::vector<Received> got;
  // This reads the contents and also releases the three messages, which the test has owned since
  // the callback.
  for (auto* m : seen.messages) got.push_back(read_back(m));
  EXPECT_EQ(got, (std::vector<Received>{{3, 4, 3, pattern(3)}, {3, 4, 1400, pattern(1400)}, {3, 4, 1, {42}}}));
}

TEST(SessionReceive, ANullCallbackConsumesOneBatch) {
  SessionQueues q = SessionQueues::make();
  StreamReceiver receiver;
  ASSERT_EQ(take(sorvik_session_channels_get_stream_receiver(q.set, &receiver.h)), kOk);
  // Each lent buffer adds one to the counter when it is destroyed, which shows that messages
  // nobody received are released.
  auto releases = std::make_shared<std::atomic<int>>(0);
  MessageBatch first;
  first.push_back(lent_message(Channel::Event, 1, {1, 2}, releases));
  first.push_back(lent_message(Channel::Event, 1, {3}, releases));
  ASSERT_TRUE(q.stream_in->send(std::move(first)));
  ASSERT_TRUE(q.stream_in->send(batch_of(Channel::Event, 1, {{9}})));
  ScopedCapture log;
  // The call returns the null-argument result and still takes a batch off the queue. Both of its
  // messages are released, so the count is 2.
  EXPECT_EQ(take(sorvik_session_stream_iter_message_batch(receiver.h, nullptr, nullptr)), kNull);
  EXPECT_TRUE(session_lines(log).empty());
  EXPECT_EQ(releases->load(), 2);
  std::vector<Received> got;
  // The iteration goes on with the second batch, so the null callback used up exactly one.
  EXPECT_EQ(take(sorvik_session_stream_iter_message_batch(receiver.h, &got, collect)), kOk);
  EXPECT_EQ(got, (std::vector<Received>{{4, 1, 1, {9}}}));

  Lost lost;
  ASSERT_EQ(take(sorvik_session_channels_get_lost_receiver(q.set, &lost.h)), kOk);
  ASSERT_TRUE(q.lost_in->send({LostMessage{1, 1, Channel::Video}}));
  ASSERT_TRUE(q.lost_in->send({LostMessage{2, 1, Channel::Video}}));
  // Lost reports behave the same way: the batch with identifier 1 is dropped, and the next call
  // delivers identifier 2.
  EXPECT_EQ(take(sorvik_session_dgram_iter_lost_message_batch(lost.h, nullptr, nullptr)), kNull);
  std::vector<std::uint64_t> reports;
  EXPECT_EQ(take(sorvik_session_dgram_iter_lost_message_batch(lost.h, &reports, collect_lost)), kOk);
  EXPECT_EQ(reports, (std::vector<std::uint64_t>{0x0000'0501'0000'0002}));
}

// The identifier fills bits 0 to 31, the type bits 32 to 39 and the channel bits 40 to 47.
// Identifier 7 of type 2 on Channel::Video, which is 5, becomes 0x0000'0502'0000'0007. The report
// with zero in each field is a valid one and packs to 0.
TEST(SessionReceive, LostReportsArePackedIdTypeChannel) {
  struct Case {
    std::vector<LostMessage> batch;
    std::vector<std::uint64_t> reports;
  };
  const std::vector<Case> cases = {
      {{{7, 2, Channel::Video}, {8, 2, Channel::Video}}, {0x0000'0502'0000'0007, 0x0000'0502'0000'0008}},
      {{{0, 0, Channel::Root}}, {0}},
      {{{0, 1, Channel::Analytics}}, {0x0000'0201'0000'0000}},
      // Top bits of every field: nothing spills into its neighbour or past bit 47.
      {{{0xFFFF'FFFF, 0xFF, Channel::AppSpecificStateSync}}, {0x0000'0BFF'FFFF'FFFF}},
  };
  SessionQueues q = SessionQueues::make();
  Lost lost;
  ASSERT_EQ(take(sorvik_session_channels_get_lost_receiver(q.set, &lost.h)), kOk);
  for (const Case& c : cases) {
    ASSERT_TRUE(q.lost_in->send(c.batch));
    std::vector<std::uint64_t> reports;
    EXPECT_EQ(take(sorvik_session_dgram_iter_lost_message_batch(lost.h, &reports, collect_lost)), kOk);
    EXPECT_EQ(reports, c.reports);
  }
}

// Through the router's own delivery: it cuts the reports into runs of one channel and type, and
// each run is one iteration; identifier 0 comes back as 0.
TEST(SessionReceive, RouterCutLostRunsArriveOneRunPerIteration) {
  SessionQueues q = SessionQueues::make();
  Lost lost;
  StreamReceiver datagrams;
  ASSERT_EQ(take(sorvik_session_channels_get_lost_receiver(q.set, &lost.h)), kOk);
  ASSERT_EQ(take(sorvik_session_channels_get_dgram_receiver(q.set, &datagrams.h)), kOk);
  sorvik_net::router::RouterSenders router;
  // The router gets copies of the test's senders, so what it dispatches lands in the queues that
  // `lost` and `datagrams` read.
  router.set_unhandled_lost(*q.lost_in);
  router.set_unhandled_session(*q.dgram_in);
  // Identifiers 7 and 8 share channel and type and form one run. The third report differs in both,
  // so it makes a batch of its own.
  ASSERT_TRUE(router.dispatch_lost_messages(
      {LostMessage{7, 2, Channel::Video}, LostMessage{8, 2, Channel::Video}, LostMessage{0, 1, Channel::Analytics}}));
  ASSERT_TRUE(router.dispatch_packets(batch_of(Channel::Connectivity, 3, {{1}, {2}, {3}})));

  std::vector<std::uint64_t> first, second;
  EXPECT_EQ(take(sorvik_session_dgram_iter_lost_message_batch(lost.h, &first, collect_lost)), kOk);
  EXPECT_EQ(take(sorvik_session_dgram_iter_lost_message_batch(lost.h, &second, collect_lost)), kOk);
  EXPECT_EQ(first, (std::vector<std::uint64_t>{0x0000'0502'0000'0007, 0x0000'0502'0000'0008}));
  EXPECT_EQ(second, (std::vector<std::uint64_t>{0x0000'0201'0000'0000}));

  std::vector<Received> got;
  // One iteration returns all three messages, so packets of the same channel and type were not cut
  // apart.
  EXPECT_EQ(take(sorvik_session_dgram_iter_message_batch(datagrams.h, &got, collect)), kOk);
  EXPECT_EQ(got, (std::vector<Received>{{7, 3, 1, {1}}, {7, 3, 1, {2}}, {7, 3, 1, {3}}}));
}

TEST(SessionReceive, SingleReceiveKeepsTheFirstMessageAndReleasesTheRest) {
  SessionQueues q = SessionQueues::make();
  sorvik_session_dgram_receiver_t* receiver = nullptr;
  ASSERT_EQ(take(sorvik_session_channels_get_dgram_receiver(q.set, &receiver)), kOk);
  // Separate counters tell the message that is kept from those that are dropped.
  auto first = std::make_shared<std::atomic<int>>(0);
  auto rest = std::make_shared<std::atomic<int>>(0);
  MessageBatch batch;
  batch.push_back(lent_message(Channel::Vexa, 6, {10, 11}, first));
  batch.push_back(lent_message(Channel::Vexa, 6, {12}, rest));
  batch.push_back(lent_message(Channel::Vexa, 6, {13}, rest));
  ASSERT_TRUE(q.dgram_in->send(std::move(batch)));
  ASSERT_TRUE(q.dgram_in->send(batch_of(Channel::Vexa, 6, {{14}})));

  sorvik_message_t* message = nullptr;
  ASSERT_EQ(take(sorvik_session_dgram_receiver_recv(receiver, &message)), kOk);
  // The two unused messages are released inside the receive call itself, while the first buffer is
  // still out with the caller.
  EXPECT_EQ(rest->load(), 2);
  EXPECT_EQ(first->load(), 0);
  EXPECT_EQ(read_back(message), (Received{9, 6, 2, {10, 11}}));
  // read_back copied the payload and freed the message, and that gives the first buffer back.
  EXPECT_EQ(first->load(), 1);
  // The other two are gone: the next receive is the next batch.
  ASSERT_EQ(take(sorvik_session_dgram_receiver_recv(receiver, &message)), kOk);
  EXPECT_EQ(read_back(message), (Received{9, 6, 1, {14}}));
  sorvik_session_dgram_receiver_free(receiver);
}

TEST(SessionReceive, NullReceiverOrOutArgument) {
  ScopedCapture log;
  std::vector<Received> got;
  std::vector<std::uint64_t> reports;
  SessionQueues q = SessionQueues::make();
  StreamReceiver receiver;
  ASSERT_EQ(take(sorvik_session_channels_get_dgram_receiver(q.set, &receiver.h)), kOk);
  EXPECT_EQ(take(sorvik_session_stream_iter_message_batch(nullptr, &got, collect)), kNull);
  EXPECT_EQ(take(sorvik_session_dgram_iter_message_batch(nullptr, &got, collect)), kNull);
  EXPECT_EQ(take(sorvik_session_dgram_iter_lost_message_batch(nullptr, &reports, collect_lost)), kNull);
  sorvik_message_t* message = nullptr;
  EXPECT_EQ(take(sorvik_session_dgram_receiver_recv(nullptr, &message)), kNull);
  // The queue is empty and its sender is still alive, so a call that received before checking its
  // argument would block here.
  EXPECT_EQ(take(sorvik_session_dgram_receiver_recv(receiver.h, nullptr)), kNull);
  EXPECT_EQ(session_lines(log), (std::vector<std::string>{"ERROR Invalid receiver argument", "ERROR Invalid receiver argument",
                                                  "ERROR Invalid receiver argument", "ERROR Invalid receiver argument",
                                                  "ERROR Invalid event argument"}));
  // Checked before waiting: nothing was queued, and nothing blocked.
  EXPECT_EQ(message, nullptr);
}

// Disconnection comes only after what is queued has been handed out.
TEST(SessionReceive, DisconnectionAfterTheQueueDrains) {
  enum class Call { StreamIter, DgramIter, LostIter, Recv };
  struct Case {
    const char* name;
    // The expected text is listed per call because the prefixes differ: the stream iteration names
    // the stream sender, the datagram iteration just a sender, and the other two the dgram sender.
    Call call;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"stream iteration", Call::StreamIter, "Error receiving on stream sender: " + kChannelDisconnected},
      {"datagram iteration", Call::DgramIter, "Error receiving on sender: " + kChannelDisconnected},
      {"lost iteration", Call::LostIter, "Error receiving on dgram sender: " + kChannelDisconnected},
      {"single receive", Call::Recv, "Error receiving on dgram sender: " + kChannelDisconnected},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SessionQueues q = SessionQueues::make();
    StreamReceiver receiver;
    Lost lost;
    // The stream case needs a stream receiver. The others get a datagram one, which the lost
    // iteration leaves unused.
    ASSERT_EQ(take(c.call == Call::StreamIter ? sorvik_session_channels_get_stream_receiver(q.set, &receiver.h)
                                              : sorvik_session_channels_get_dgram_receiver(q.set, &receiver.h)),
              kOk);
    ASSERT_EQ(take(sorvik_session_channels_get_lost_receiver(q.set, &lost.h)), kOk);
    ASSERT_TRUE(q.stream_in->send(batch_of(Channel::Event, 1, {{1}})));
    ASSERT_TRUE(q.dgram_in->send(batch_of(Channel::Event, 1, {{1}})));
    ASSERT_TRUE(q.lost_in->send({LostMessage{1, 1, Channel::Event}}));
    // Dropping the test's senders disconnects the queues, each with one batch still inside. It
    // must follow the sends, which go through these same optionals.
    q.stream_in.reset();
    q.dgram_in.reset();
    q.lost_in.reset();

    std::vector<Received> got;
    std::vector<std::uint64_t> reports;
    // The chosen call is wrapped so that it can be made twice in the same way: once for the queued
    // item, once for the error. Results land in `got` or in `reports`.
    auto call = [&]() -> SorvikResult {
      switch (c.call) {
        case Call::StreamIter: return sorvik_session_stream_iter_message_batch(receiver.h, &got, collect);
        case Call::DgramIter: return sorvik_session_dgram_iter_message_batch(receiver.h, &got, collect);
        case Call::LostIter: return sorvik_session_dgram_iter_lost_message_batch(lost.h, &reports, collect_lost);
        case Call::Recv: {
          sorvik_message_t* message = nullptr;
          SorvikResult r = sorvik_session_dgram_receiver_recv(receiver.h, &message);
          // The message stays null when the receive fails, so there is nothing to read back or
          // release on the second call.
          if (message != nullptr) got.push_back(read_back(message));
          return r;
        }
      }
      return {};
    };
    EXPECT_EQ(take(call()), kOk);
    // Each case fills one of the two lists, so the sum is 1 whichever call was made.
    EXPECT_EQ(got.size() + reports.size(), 1u);
    // Capturing starts after the successful call, so the log holds what the failing one writes.
    ScopedCapture log;
    EXPECT_EQ(take(call()), (Outcome{-1000, c.text}));
    EXPECT_EQ(session_lines(log), std::vector<std::string>{"ERROR " + c.text});
  }
}

// A reader that asks again after its session ended (the router's lost-message thread asks four
// times) gets the error each time; the line is written once a minute with the count left out.
TEST(SessionReceive, RepeatedDisconnectionIsLoggedOnceAMinute) {
  SessionQueues q = SessionQueues::make();
  Lost lost;
  ASSERT_EQ(take(sorvik_session_channels_get_lost_receiver(q.set, &lost.h)), kOk);
  // The queue is empty as well as disconnected, so the first call already fails.
  q.lost_in.reset();
  std::vector<std::uint64_t> reports;
  const std::string text = "Error receiving on dgram sender: " + kChannelDisconnected;
  sorvik_utils::log::reset_rate_limits();  // an earlier test's line would hide this one's first
  ScopedCapture log;
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(take(sorvik_session_dgram_iter_lost_message_batch(lost.h, &reports, collect_lost)),
              (Outcome{-1000, text}));
  }
  // Four failures leave one line. The other three are counted, not written.
  EXPECT_EQ(session_lines(log), std::vector<std::string>{"ERROR " + text});
  // 61 seconds is just past the one-minute window, so the fifth failure is written again, with the
  // 3 that were held back added to its line.
  sorvik_utils::log::advance_rate_limit_clock(std::chrono::seconds(61));
  EXPECT_EQ(take(sorvik_session_dgram_iter_lost_message_batch(lost.h, &reports, collect_lost)), (Outcome{-1000, text}));
  EXPECT_EQ(session_lines(log),
            (std::vector<std::string>{"ERROR " + text, "ERROR " + text + " (3 more like this dropped)"}));
}

// --- Threads ---------------------------------------------------------------------------------

TEST(SessionThreads, FourThreadsSendOnOneHandle) {
  constexpr int kThreads = 4;
  constexpr int kPerThread = 500;
  // The queue holds 8 events while 2000 are sent, so the sending threads depend on the loop below
  // making room.
  SessionQueues q = SessionQueues::make(true, 8);
  Sender sender;
  ASSERT_EQ(take(sorvik_session_channels_get_dgram_sender(q.set, &sender.h)), kOk);
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        // The payload repeats the thread number and the low byte of the counter, so the reader can
        // check a message against its own header. For i = 300 the second byte is 44.
        const std::uint8_t payload[2] = {static_cast<std::uint8_t>(t), static_cast<std::uint8_t>(i)};
        SorvikResult r = sorvik_session_dgram_sender_send(sender.h, 5, static_cast<std::uint8_t>(t),
                                                          static_cast<std::uint32_t>(i), payload, 2);
        // Failures are counted in an atomic because the four threads share it; the main thread
        // checks the total after joining.
        if (take(r) != kOk) ++failures;
      }
    });
  }
  std::vector<std::vector<std::uint32_t>> ids(kThreads);
  for (int n = 0; n < kThreads * kPerThread; ++n) {
    auto event = q.dgram_out.recv();
    ASSERT_TRUE(event.has_value());
    const auto& service = std::get<SocketSendEvent::Service>(event->value).message;
    const auto payload = service.message.message_payload_slice();
    ASSERT_EQ(payload.size(), 2u);
    // The type and the identifier must agree with the payload of the same message. A mismatch
    // would mean that sends from different threads were mixed.
    ASSERT_EQ(payload[0], service.message.header.msg_type);
    ASSERT_EQ(payload[1], static_cast<std::uint8_t>(service.message_id));
    ids[payload[0]].push_back(service.message_id);
  }
  // The threads are joined only after all events have been received. Joining first would leave
  // them waiting for space in the full queue.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  for (int t = 0; t < kThreads; ++t) {
    std::vector<std::uint32_t> expected(kPerThread);
    for (int i = 0; i < kPerThread; ++i) expected[i] = static_cast<std::uint32_t>(i);
    // Threads may interleave freely, but the messages of one thread must arrive in the order sent,
    // identifiers 0 to 499 without a gap.
    EXPECT_EQ(ids[t], expected) << "thread " << t;
  }
}

TEST(SessionThreads, TwoReceiversCompeteAndEachBatchArrivesOnce) {
  constexpr int kBatches = 400;
  SessionQueues q = SessionQueues::make();
  StreamReceiver a, b;
  ASSERT_EQ(take(sorvik_session_channels_get_stream_receiver(q.set, &a.h)), kOk);
  ASSERT_EQ(take(sorvik_session_channels_get_stream_receiver(q.set, &b.h)), kOk);
  // Releasing the set leaves `a` and `b` as the remaining receiving ends.
  sorvik_session_channels_free(std::exchange(q.set, nullptr));

  struct Sink {
    std::vector<std::uint16_t> batches;  // first payload word of each batch
    std::size_t messages = 0;
  };
  // Each thread keeps taking batches until a call fails, which happens once the sender is gone and
  // the queue is empty. The vector is new on each round, so it holds exactly one batch.
  auto drain = [](sorvik_session_stream_receiver_t* receiver, Sink* sink) {
    for (;;) {
      std::vector<Received> got;
      Outcome o = take(sorvik_session_stream_iter_message_batch(receiver, &got, collect));
      if (o.code != 0) return;
      // The batch number is put together again from its low and high byte: batch 300 is sent as 44
      // and 1, and 44 | 1 << 8 is 300.
      sink->batches.push_back(static_cast<std::uint16_t>(got.front().payload[0] | got.front().payload[1] << 8));
      sink->messages += got.size();
    }
  };
  // Each thread writes to a sink of its own, so no lock is needed. The sinks are read after both
  // joins.
  Sink sink_a, sink_b;
  std::thread ta(drain, a.h, &sink_a);
  std::thread tb(drain, b.h, &sink_b);
  for (int i = 0; i < kBatches; ++i) {
    const Bytes id = {static_cast<std::uint8_t>(i & 0xFF), static_cast<std::uint8_t>(i >> 8)};
    // The number is sent twice in each batch, so the message total can show whether batches
    // arrived whole. The queue holds 10 batches, so the sending relies on the two threads to drain
    // it.
    ASSERT_TRUE(q.stream_in->send(batch_of(Channel::Event, 1, {id, id})));
  }
  // This drops the last sender, which is what ends both loops. Without it the joins would wait for
  // ever.
  q.stream_in.reset();
  ta.join();
  tb.join();
  std::vector<std::uint16_t> all = sink_a.batches;
  all.insert(all.end(), sink_b.batches.begin(), sink_b.batches.end());
  // How the batches are split between the threads is left to chance, so the two lists are merged
  // and sorted first. Equality with 0 to 399 then rules out both a lost batch and one delivered
  // twice.
  std::ranges::sort(all);
  std::vector<std::uint16_t> expected(kBatches);
  for (int i = 0; i < kBatches; ++i) expected[i] = static_cast<std::uint16_t>(i);
  EXPECT_EQ(all, expected);
  // Two messages per batch make 800 in total.
  EXPECT_EQ(sink_a.messages + sink_b.messages, 2u * kBatches);
}

}  // namespace
