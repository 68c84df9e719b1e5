// Cutting a byte stream into messages, read by read, and handing a batch on in runs.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <random>
#include <thread>

#include "sorvik_net/runtime/stream/delivery.h"
#include "sorvik_net/runtime/stream/prefixed_reader.h"
#include "sorvik_net/runtime/stream/receiver.h"
#include "sorvik_utils/log.h"
#include "support/bytes.h"
#include "support/stream_fakes.h"
#include "support/stream_links.h"

namespace sorvik_net::runtime::stream {
namespace {

using namespace std::chrono_literals;
using protocol::Bytes;
using protocol::Channel;
using protocol::ProtocolError;
using protocol::StreamReceiverError;
using testing::concat;
using testing::frame;
using testing::message;
using testing::raw_frame;
using testing::ScriptedReader;
using Step = ScriptedReader::Step;

using sorvik_net::testing::slice;

// Builds a receiver whose reads are scripted: each step stands for one read and holds either the
// bytes it yields or the error it fails with.
StreamReceiver receiver_of(std::vector<Step> steps) {
  return StreamReceiver(std::make_unique<ScriptedReader>(std::move(steps)));
}

// Reduces a batch to its payload lengths, so that an expected batch can be written as a short list
// of numbers.
std::vector<std::size_t> lens(const std::vector<protocol::NetworkMessage>& ms) {
  std::vector<std::size_t> out;
  for (const auto& m : ms) out.push_back(m.message_payload_len());
  return out;
}

// Reads per case and, per read, the payload lengths the batch returns (or that it fails).
struct SplitCase {
  const char* name;
  std::vector<std::size_t> cuts;  // where the stream of the frames below is cut into reads
  // One entry per cut, in the same order; an empty list is a read that succeeds without completing
  // a frame.
  std::vector<std::vector<std::size_t>> batches;
};

TEST(StreamReceiver, FramesAreReturnedWithTheReadThatCompletesThem) {
  // With four header bytes per frame these take 14, 65539 and 5 bytes, so the frames end at 14,
  // 65553 and 65558. The cuts below are placed against those offsets: 20, for instance, lies six
  // bytes into the second frame.
  const Bytes stream = concat({raw_frame(3, 2, 10), raw_frame(4, 1, 65535), raw_frame(5, 1, 1)});
  const std::size_t end = stream.size();
  const SplitCase cases[] = {
      {"one read, every frame", {end}, {{10, 65535, 1}}},
      {"header split after one byte", {1, end}, {{}, {10, 65535, 1}}},
      {"header split after three bytes", {3, 20, end}, {{}, {10}, {65535, 1}}},
      {"65,535-byte payload over four reads", {14, 20000, 40000, 65553, end}, {{10}, {}, {}, {65535}, {1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Step> steps;
    std::size_t from = 0;
    for (auto cut : c.cuts) {
      steps.push_back({slice(stream, from, cut), std::nullopt});
      from = cut;
    }
    auto receiver = receiver_of(std::move(steps));
    std::size_t total = 0;
    for (const auto& expected : c.batches) {
      auto batch = receiver.batch_read();
      ASSERT_TRUE(batch) << batch.error().to_string();
      EXPECT_EQ(lens(batch->messages), expected);
      // bytes_read counts raw bytes, headers and unfinished frames included, so the sum over the
      // reads must equal the whole stream.
      total += batch->bytes_read;
    }
    EXPECT_EQ(total, stream.size());
    EXPECT_EQ(receiver.pending_len(), 0u);
  }
}

// The first read holds two good frames, a bad one and another good one. The error replaces the
// whole batch, so the two good frames before it are lost, while the bytes behind it stay pending
// and are cut on the next read.
TEST(StreamReceiver, RejectedFrameCostsItsBatchAndTheRestWaitsForTheNextRead) {
  struct Case {
    const char* name;
    Bytes bad;
    ProtocolError::Kind kind;
    const char* text;
  };
  const Case cases[] = {
      {"channel 12", raw_frame(12, 1, 3), ProtocolError::Kind::InvalidChannel, "Unsupported channel value: 12"},
      {"zero-length payload", raw_frame(3, 1, 0), ProtocolError::Kind::ExpectedPayloadLengthZero,
       "Expected payload length is zero"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The last argument is the payload's fill byte, which later tells which frame arrived.
    const Bytes first = concat({raw_frame(3, 2, 5, 1), raw_frame(3, 2, 6, 2), c.bad, raw_frame(4, 1, 7, 3)});
    auto receiver = receiver_of({{first, std::nullopt}, {raw_frame(5, 1, 8, 4), std::nullopt}});
    auto failed = receiver.batch_read();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, c.kind);
    EXPECT_EQ(failed.error().to_string(), c.text);
    EXPECT_EQ(receiver.pending_len(), 4u + 7u);  // the frame after the rejected one
    auto next = receiver.batch_read();
    ASSERT_TRUE(next);
    // The two frames before the rejected one are gone; nothing is delivered twice.
    ASSERT_EQ(lens(next->messages), (std::vector<std::size_t>{7, 8}));
    EXPECT_EQ(next->messages[0].message_payload_slice()[0], 3);
    // Counts the second read alone, 4 + 8 bytes; the 11 bytes already pending belonged to the
    // first read.
    EXPECT_EQ(next->bytes_read, 12u);
  }
}

// However the stream is cut into reads, a read gives what appending it to the pending bytes and
// cutting those gives: the same messages, the same rejected frames, the same bytes left pending.
TEST(StreamReceiver, AnyCutIntoReadsMatchesCuttingTheAppendedBytes) {
  // Includes a frame on channel 12 and one with a zero length, so rejections fall among good
  // frames at changing places in the reads.
  const Bytes frames = concat({raw_frame(3, 2, 5, 1), raw_frame(4, 1, 300, 2), raw_frame(12, 1, 3), raw_frame(5, 1, 1, 3),
                               raw_frame(3, 1, 0), raw_frame(6, 2, 65535, 4), raw_frame(0, 8, 36, 5)});
  // A fixed seed, so a failing cut can be reproduced.
  std::minstd_rand rng(24);
  std::vector<Bytes> reads;
  for (int round = 0; round < 40; ++round) {
    for (std::size_t at = 0; at < frames.size();) {
      // About one read in eight may be up to 70000 bytes long and can span several frames; the
      // rest stay within 400 bytes and split headers and payloads.
      const std::size_t most = rng() % 8 == 0 ? 70000 : 400;
      const std::size_t n = std::min<std::size_t>(1 + rng() % most, frames.size() - at);
      reads.push_back(slice(frames, at, at + n));
      at += n;
    }
  }
  std::vector<Step> steps;
  for (const auto& r : reads) steps.push_back({r, std::nullopt});
  auto receiver = receiver_of(std::move(steps));
  // The model's copy of the pending bytes. process_batch_data cuts the finished frames out of it
  // in place, so what remains carries over to the next read just as it does in the receiver.
  Bytes pending;
  for (std::size_t i = 0; i < reads.size(); ++i) {
    SCOPED_TRACE(i);
    pending.insert(pending.end(), reads[i].begin(), reads[i].end());
    auto expected = StreamReceiver::process_batch_data(pending);
    auto got = receiver.batch_read();
    ASSERT_EQ(got.has_value(), expected.has_value());
    if (got) {
      EXPECT_EQ(got->messages, *expected);
      EXPECT_EQ(got->bytes_read, reads[i].size());
    } else {
      EXPECT_EQ(got.error().to_string(), expected.error().to_string());
    }
    // Fatal, because once the leftovers differ every later comparison would fail for the same
    // reason.
    ASSERT_EQ(receiver.pending_len(), pending.size());
  }
}

TEST(StreamReceiver, EmptyReadsAndReadErrors) {
  const io::IoError reset{io::ErrorKind::ConnectionReset, 104, "Connection reset by peer"};
  // One 8-byte frame is spread around the failures: its first two bytes come before the empty read
  // and the reset, its last six after them. It can complete only if neither failure drops what is
  // pending.
  auto receiver = receiver_of({{slice(raw_frame(3, 2, 4), 0, 2), std::nullopt},
                               {{}, std::nullopt},
                               {{}, reset},
                               {slice(raw_frame(3, 2, 4), 2, 8), std::nullopt}});
  ASSERT_TRUE(receiver.batch_read());
  auto empty = receiver.batch_read();
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().debug(), "StreamReceiverError(NoDataFromSocket)");
  EXPECT_EQ(empty.error().to_string(), "Stream Receiver error: NoDataFromSocket");
  auto failed = receiver.batch_read();
  ASSERT_FALSE(failed);
  const auto& err = std::get<StreamReceiverError>(failed.error().value);
  EXPECT_EQ(err.kind, StreamReceiverError::Kind::FailedRecv);
  // The reader's own error is carried inside the receiver's, unchanged.
  EXPECT_EQ(*err.io, reset);
  EXPECT_EQ(receiver.pending_len(), 2u);  // kept across the empty read and the error
  auto done = receiver.batch_read();
  ASSERT_TRUE(done);
  EXPECT_EQ(lens(done->messages), (std::vector<std::size_t>{4}));
  // Turned back into its reader with bytes pending, the receiver's bytes are gone.
  auto again = receiver_of({{slice(raw_frame(3, 2, 4), 0, 3), std::nullopt}});
  ASSERT_TRUE(again.batch_read());
  EXPECT_EQ(again.pending_len(), 3u);
  auto reader = std::move(again).into_inner();
  EXPECT_EQ(*reader->read(std::span<std::uint8_t>()), 0u);
}

// The same over a socket, whose reads scatter a large frame's rest into its payload and what
// follows into the buffer, behind a read-ahead prefix: each read gives what appending its bytes
// to the pending bytes and cutting those gives.
TEST(StreamReceiver, ScatteredSocketReadsMatchCuttingTheAppendedBytes) {
  // Payload bytes that differ along each frame, so that bytes put in the wrong place show.
  const auto patterned = [](std::uint8_t channel, std::uint8_t type, std::uint16_t len) {
    Bytes out = raw_frame(channel, type, len);
    // Starts after the header so that its length field stays valid. Since 13 shares no factor with
    // 253, the values repeat only every 253 bytes, and adding the length shifts the pattern
    // between frames.
    for (std::size_t j = protocol::kHeaderLen; j < out.size(); ++j) out[j] = static_cast<std::uint8_t>((j * 13 + len) % 253);
    return out;
  };
  const Bytes frames = concat({patterned(3, 2, 5), patterned(4, 1, 30000), patterned(5, 1, 8192), patterned(6, 2, 65535),
                               patterned(0, 8, 36), patterned(7, 1, 8191)});
  Bytes stream;
  for (int round = 0; round < 20; ++round) stream.insert(stream.end(), frames.begin(), frames.end());
  auto [x, y] = testing::unix_pair();
  // The first 30 bytes reach the receiver through the PrefixedReader, so the writer starts sending
  // at this offset.
  constexpr std::size_t ahead = 30;
  // Sending needs a thread of its own: the stream is over two megabytes, more than the socket
  // buffer usually holds, and a blocking send would wait for a reader that had not started.
  std::thread writer([fd = x, &stream] {
    std::minstd_rand rng(7);
    for (std::size_t at = ahead; at < stream.size();) {
      const std::size_t n = std::min<std::size_t>(1 + rng() % 20000, stream.size() - at);
      ASSERT_EQ(::send(fd, stream.data() + at, n, MSG_NOSIGNAL), static_cast<ssize_t>(n));
      at += n;
    }
    ::close(fd);
  });
  auto halves = sockets::connected_stream::ConnectedSyncStream::new_usb(y).into_halves();
  StreamReceiver receiver(std::make_unique<PrefixedReader>(slice(stream, 0, ahead), std::move(halves.reader)));
  Bytes pending;
  std::size_t at = 0;
  // Stops once the whole stream is accounted for, before a read could meet the writer's close and
  // fail as empty.
  while (at < stream.size()) {
    SCOPED_TRACE(at);
    auto got = receiver.batch_read();
    ASSERT_TRUE(got) << got.error().to_string();
    // How much a socket read returns is not known beforehand, so the model is fed the amount that
    // the receiver reports.
    pending.insert(pending.end(), stream.begin() + static_cast<std::ptrdiff_t>(at),
                   stream.begin() + static_cast<std::ptrdiff_t>(at + got->bytes_read));
    at += got->bytes_read;
    auto expected = StreamReceiver::process_batch_data(pending);
    // None of the frames is invalid, so every cut must succeed.
    ASSERT_TRUE(expected.has_value());
    EXPECT_EQ(got->messages, *expected);
    ASSERT_EQ(receiver.pending_len(), pending.size());
  }
  writer.join();
}

// The large frame takes 10004 bytes, and 5000 of them have arrived after two reads. take_pending
// must return the header and the partial payload as one run of bytes in stream order, and leave
// nothing behind.
TEST(StreamReceiver, ALargeFrameInProgressIsHandedOnAsItsBytes) {
  const Bytes big = raw_frame(4, 1, 10000, 9);
  auto receiver = receiver_of({{concat({raw_frame(3, 2, 4), slice(big, 0, 104)}), std::nullopt}, {slice(big, 104, 5000), std::nullopt}});
  ASSERT_TRUE(receiver.batch_read());
  ASSERT_TRUE(receiver.batch_read());
  EXPECT_EQ(receiver.pending_len(), 5000u);
  EXPECT_EQ(receiver.take_pending(), slice(big, 0, 5000));
  EXPECT_EQ(receiver.pending_len(), 0u);
}

// A large frame on no channel is cut like any other: rejected by the read that completes it, with
// the bytes after it left pending.
TEST(StreamReceiver, ALargeFrameOnNoChannelIsRejectedOnceWhole) {
  const Bytes stream = concat({raw_frame(12, 1, 9000), raw_frame(3, 2, 4)});
  // The rejected frame ends at 4 + 9000 = 9004, so the second read also brings two bytes of the
  // next header; those two must be what stays pending.
  auto receiver = receiver_of({{slice(stream, 0, 5000), std::nullopt}, {slice(stream, 5000, 9006), std::nullopt}});
  Bytes pending = slice(stream, 0, 5000);
  ASSERT_TRUE(receiver.batch_read());
  EXPECT_EQ(receiver.pending_len(), 5000u);
  auto got = receiver.batch_read();
  pending.insert(pending.end(), stream.begin() + 5000, stream.begin() + 9006);
  auto expected = StreamReceiver::process_batch_data(pending);
  ASSERT_FALSE(got);
  ASSERT_FALSE(expected);
  EXPECT_EQ(got.error().to_string(), expected.error().to_string());
  EXPECT_EQ(receiver.pending_len(), 2u);
}

// Calls deliver_messages on the test's thread and looks at both of its outlets: runs of messages
// in `delivery`, answers to Root messages in `queue`. Each holds ten entries, more than these
// tests produce, so nothing blocks unless a test replaces the channel.
class Delivery : public ::testing::Test {
 protected:
  std::pair<DeliverySender, DeliveryReceiver> delivery = sorvik_utils::channel::bounded<MessageList>(10);
  std::pair<SendQueueSender, sorvik_utils::channel::Receiver<SocketSendEvent>> queue =
      sorvik_utils::channel::bounded<SocketSendEvent>(10);
  SharedStreamPulseState pulse = make_stream_pulse_state();
  connectivity::NetworkQualityLock quality =
      connectivity::NetworkQuality::default_network_quality_lock(connectivity::ResolvedAdapterType::USB);

  // An empty result means the batch was dealt with; a reason is what the runtime would end with.
  std::optional<TerminationReason> deliver(MessageList ms, std::chrono::milliseconds timeout = 3000ms) {
    return deliver_messages(std::move(ms), delivery.first, queue.first, pulse, quality, timeout);
  }
  // Drains the channel into one pair per run: the channel of its first message and the number of
  // messages in it.
  std::vector<std::pair<Channel, std::size_t>> delivered() {
    std::vector<std::pair<Channel, std::size_t>> out;
    while (auto list = delivery.second.try_recv()) out.emplace_back(list->front().header.channel, list->size());
    return out;
  }
};

// Four alike StateSync messages arrive as two runs of two, because the ping between them ends the
// first run. The ping itself is not delivered; it is answered with a pong, type 2, on the send
// queue.
TEST_F(Delivery, RunsOfOneChannelAndTypeWithRootToThePulseInStreamOrder) {
  const auto ping = runtime::stream::build_ping_pulse_msg(make_stream_pulse_state());
  MessageList batch;
  batch.push_back(message(Channel::StateSync, 2, 3));
  batch.push_back(message(Channel::StateSync, 2, 3));
  batch.push_back(ping->message.clone());
  batch.push_back(message(Channel::StateSync, 2, 3));
  batch.push_back(message(Channel::StateSync, 2, 3));
  EXPECT_FALSE(deliver(std::move(batch)));
  EXPECT_EQ(delivered(), (std::vector<std::pair<Channel, std::size_t>>{{Channel::StateSync, 2}, {Channel::StateSync, 2}}));
  auto pong = queue.second.try_recv();
  ASSERT_TRUE(pong);
  EXPECT_EQ(std::get<SocketSendEvent::Pulse>(pong->value).message.message.header.msg_type, 2);
}

TEST_F(Delivery, FragmentRunIsDroppedOnceAndTheOthersDelivered) {
  sorvik_utils::log::advance_rate_limit_clock(1h);  // the line is rate-limited: its interval starts afresh
  sorvik_utils::log::ScopedCapture logs;
  MessageList batch;
  batch.push_back(message(Channel::Video, 1, 3));
  batch.push_back(message(Channel::MessageFragment, 0, 3));
  batch.push_back(message(Channel::MessageFragment, 0, 3));
  batch.push_back(message(Channel::Event, 1, 3));
  batch.push_back(message(Channel::Event, 2, 3));
  // Dropping the fragments is no reason to end. The two Event messages differ in type, so they
  // form two runs despite sharing a channel.
  EXPECT_FALSE(deliver(std::move(batch)));
  EXPECT_EQ(delivered(), (std::vector<std::pair<Channel, std::size_t>>{
                             {Channel::Video, 1}, {Channel::Event, 1}, {Channel::Event, 1}}));
  EXPECT_EQ(logs.count("Unexpected fragment on stream runtime"), 1u);
}

TEST_F(Delivery, NoConsumerWithinTheTimeoutEndsWithSendError) {
  // With a capacity of 0 a send completes only when a receiver takes it. `rx` stays alive
  // throughout, so the failure comes from the 20 ms running out, though the reason's text speaks
  // of a disconnected channel.
  auto [tx, rx] = sorvik_utils::channel::bounded<MessageList>(0);
  delivery.first = tx;  // nobody receives on it
  MessageList batch;
  batch.push_back(message(Channel::Video, 1, 3));
  batch.push_back(message(Channel::Event, 1, 3));
  auto reason = deliver(std::move(batch), 20ms);
  ASSERT_TRUE(reason);
  EXPECT_EQ(reason->to_string(), "Channel Send Error: The message could not be sent because the channel is disconnected.");
}

}  // namespace
}  // namespace sorvik_net::runtime::stream
