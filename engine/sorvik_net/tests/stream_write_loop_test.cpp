// The write thread's drain: when the buffer is flushed, how a drain ends, and what reaches the stream.
#include <gtest/gtest.h>

#include <array>
#include <deque>

#include "sorvik_net/runtime/stream/write_loop.h"
#include "sorvik_utils/log.h"
#include "support/stream_fakes.h"

namespace sorvik_net::runtime::stream {
namespace {

using protocol::Channel;
using sorvik_utils::channel::TryRecvError;
using testing::frame;
using testing::message;

// A scripted queue: events, then `empties` empty polls, then whatever follows.
struct Script {
  // A scripted answer is either an event or an error: `error` counts only when `event` is empty,
  // so a default Item is one empty poll.
  struct Item {
    std::optional<SocketSendEvent> event;
    TryRecvError error = TryRecvError::Empty;
  };
  std::deque<Item> items;
  std::size_t polls = 0;

  Script& event(SocketSendEvent e) {
    items.push_back({std::move(e)});
    return *this;
  }
  Script& empty(std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) items.push_back({});
    return *this;
  }
  // The disconnect is answered once. A poll after it would find the script used up and get Empty
  // again.
  Script& closed() {
    items.push_back({std::nullopt, TryRecvError::Disconnected});
    return *this;
  }
  // The closure holds the Script by pointer, so the Script must outlive it and stay in place.
  // Items added after this call are still served.
  QueuePoll poll() {
    return [this]() -> std::expected<SocketSendEvent, TryRecvError> {
      ++polls;
      // A script that has run out keeps answering Empty, so a drain that gets no stop still ends
      // through its empty count.
      if (items.empty()) return std::unexpected(TryRecvError::Empty);
      auto item = std::move(items.front());
      items.pop_front();
      if (item.event) return std::move(*item.event);
      return std::unexpected(item.error);
    };
  }
};

// The encoded size is len + 4, as the header adds four bytes; the byte counts in the tests below
// build on this.
SocketSendEvent msg(std::size_t len, std::uint8_t fill = 7) { return SocketSendEvent::message(message(Channel::Video, 1, len, fill)); }

class Drain : public ::testing::Test {
 protected:
  // Declared before `writer`, whose initializer uses it. Sharing it lets a test read what was
  // written after the writer is gone.
  std::shared_ptr<testing::Written> written = std::make_shared<testing::Written>();
  std::unique_ptr<BufferedWriter> writer =
      std::make_unique<BufferedWriter>(std::make_unique<testing::RecordingWriter>(written));
  Script script;

  std::optional<TerminationReason> run(SocketSendEvent first) { return drain("W", std::move(first), script.poll(), *writer); }
  // Takes the mutex itself, so tests that already hold it read `written->bytes` directly.
  std::size_t bytes_written() {
    std::lock_guard lock(written->mutex);
    return written->bytes.size();
  }
};

TEST_F(Drain, AnAppendPastTheThresholdFlushesBeforeTheNextEvent) {
  // 2,868-byte payloads encode to exactly 2,872 bytes: buffered, not flushed; one more byte flushes.
  const struct {
    std::size_t payload;
    std::size_t written_before_next;
  } cases[] = {{2868, 0}, {2869, 2873}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload);
    // A new record and writer for each case: the 2,872 bytes the first case leaves buffered must
    // not count towards the second.
    written = std::make_shared<testing::Written>();
    writer = std::make_unique<BufferedWriter>(std::make_unique<testing::RecordingWriter>(written));
    std::size_t seen = 0;
    script = Script{};
    script.event(SocketSendEvent::stop());
    // The wrapper samples the stream when the drain asks for its next event, which is after the
    // first message was appended and any flush it caused. Looking only after the drain returned
    // would not show when the flush came.
    QueuePoll poll = [&, inner = script.poll()] {
      seen = bytes_written();
      return inner();
    };
    EXPECT_EQ(drain("W", msg(c.payload), poll, *writer)->to_string(), "Stopped");
    EXPECT_EQ(seen, c.written_before_next);
  }
}

TEST_F(Drain, TwentyOneEmptyPollsEndTheDrainWithAFlush) {
  sorvik_utils::log::ScopedCapture logs;
  script.empty(10).event(msg(10)).empty(10);
  // Twenty empties so far (the message between them does not restart the count): nothing written.
  QueuePoll poll = [&, inner = script.poll()] { return inner(); };
  std::size_t polls_at_flush = 0;
  std::size_t count = 0;
  // Counts every poll and samples the stream before the 22nd is answered. By then 20 empties and
  // the message are behind it, so zero bytes there shows that 20 empties are not enough.
  QueuePoll counting = [&] {
    ++count;
    if (count == 22) polls_at_flush = bytes_written();  // the poll after the 21st empty never comes
    return poll();
  };
  // No termination reason: running out of events is a normal end of a drain, unlike a stop, a
  // closed queue or a failed flush.
  EXPECT_FALSE(drain("W", msg(20), counting, *writer));
  EXPECT_EQ(count, 22u);  // 10 empties, the message, 11 empties
  EXPECT_EQ(polls_at_flush, 0u);
  // The first message has 20 + 4 bytes, the one from the queue 10 + 4. The 38 in the log line is
  // their sum.
  EXPECT_EQ(bytes_written(), 24u + 14u);
  EXPECT_EQ(logs.count("flushing buffer after empty count threshold met: buffer len: 38"), 1u);
}

TEST_F(Drain, StopBehindMessagesAppendsThemAndLeavesTheRestUnwritten) {
  script.event(msg(5, 2)).event(SocketSendEvent::stop()).event(msg(6, 3));
  EXPECT_EQ(run(msg(4, 1))->to_string(), "Stopped");
  EXPECT_EQ(bytes_written(), 0u);  // no flush of its own
  // 4 + 4 bytes from the first message and 5 + 4 from the second; the message behind the stop is
  // not among them.
  EXPECT_EQ(writer->len(), 8u + 9u);
  // The item left is the message queued after the stop: the drain does not poll again once it has
  // seen one.
  EXPECT_EQ(script.items.size(), 1u);
  writer.reset();  // the last write attempt at release, without flushing the writer itself
  std::lock_guard lock(written->mutex);
  EXPECT_EQ(written->bytes, testing::concat({frame(message(Channel::Video, 1, 4, 1)), frame(message(Channel::Video, 1, 5, 2))}));
  EXPECT_EQ(written->flushes, 0u);
  EXPECT_TRUE(written->finished);
}

TEST_F(Drain, ClosedQueueEndsWithTryRecvError) {
  script.closed();
  EXPECT_EQ(run(msg(4))->to_string(), "Channel Receive Error: receiving on an empty and disconnected channel");
}

TEST_F(Drain, FailedFlushEndsWithIoErrorAndKeepsTheUnwrittenBytes) {
  sorvik_utils::log::ScopedCapture logs;
  // 3,000 bytes of payload make a 3,004-byte frame, past the threshold, so the flush is tried and
  // fails on the first message, before the queue is polled.
  written->fail_writes = io::IoError{io::ErrorKind::BrokenPipe, 32, "Broken pipe"};
  auto reason = run(msg(3000));
  ASSERT_TRUE(reason);
  EXPECT_EQ(reason->to_string(), "IoError: Broken pipe (os error 32)");
  EXPECT_EQ(writer->len(), 3004u);
  bool logged = false;
  for (const auto& r : logs.records()) {
    // Only the two ends of the line are compared; the text between them is left open.
    logged |= r.message.starts_with("buf writer failed to flush after STREAM_WRITE_FLUSH_THRESHOLD met: ") &&
              r.message.ends_with(", buffer len: 3004");
  }
  EXPECT_TRUE(logged);
}

// The 99 and the 5 given to make() must not reach the stream, so all three events come out as the
// same 8-byte frame. The 21 empties are needed because 24 bytes stay below the threshold and only
// the end of the drain flushes them.
TEST_F(Drain, ServiceMessagesAndPulsesLeaveOnlyHeaderAndPayload) {
  script.event(SocketSendEvent::service(protocol::ServiceMessage::make(99, Channel::Video, 1, protocol::Bytes(4, 7))))
      .event(SocketSendEvent::pulse(protocol::ServiceMessage::make(5, Channel::Video, 1, protocol::Bytes(4, 7))))
      .empty(21);
  EXPECT_FALSE(run(msg(4)));
  const auto one = frame(message(Channel::Video, 1, 4));
  std::lock_guard lock(written->mutex);
  EXPECT_EQ(written->bytes, testing::concat({one, one, one}));
}

// A writer that takes at most `most` bytes a call, `room` bytes without waiting (then none), and
// fails every call once `fail_after` bytes are in.
struct ChokedWriter final : sockets::StreamWriter {
  // Kept outside the writer, which the BufferedWriter owns, so a test can change the limits midway
  // and read the bytes after release.
  struct State {
    protocol::Bytes bytes;
    std::vector<std::size_t> blocking_calls;
    std::size_t most = 0;
    std::size_t room = 0;
    std::optional<std::size_t> fail_after;
  };
  explicit ChokedWriter(std::shared_ptr<State> s) : s(std::move(s)) {}
  // Takes up to `limit` bytes across the pieces in order, cutting a piece where the limit falls.
  // With `fail_after` set, the call that reaches it is shortened to end exactly there and
  // succeeds; the next one fails. The check above the subtraction also keeps it from wrapping
  // below zero.
  std::expected<std::size_t, io::IoError> take(std::span<const std::span<const std::uint8_t>> pieces, std::size_t limit) {
    if (s->fail_after && s->bytes.size() >= *s->fail_after) return std::unexpected(io::IoError{io::ErrorKind::BrokenPipe, 32, "Broken pipe"});
    if (s->fail_after) limit = std::min(limit, *s->fail_after - s->bytes.size());
    std::size_t taken = 0;
    for (const auto& p : pieces) {
      const std::size_t n = std::min(p.size(), limit - taken);
      s->bytes.insert(s->bytes.end(), p.begin(), p.begin() + static_cast<std::ptrdiff_t>(n));
      taken += n;
    }
    return taken;
  }
  std::expected<std::size_t, io::IoError> write(std::span<const std::uint8_t> bytes) override {
    const std::array<std::span<const std::uint8_t>, 1> one{bytes};
    return write_vectored(one);
  }
  std::expected<std::size_t, io::IoError> write_vectored(std::span<const std::span<const std::uint8_t>> pieces) override {
    std::size_t total = 0;
    for (const auto& p : pieces) total += p.size();
    // Records what was offered, not what was taken, and does so before a possible failure, so the
    // chunk limit is checked on every blocking call.
    s->blocking_calls.push_back(total);
    return take(pieces, s->most);
  }
  // With no room left this returns 0 rather than an error. `room` shrinks by what was taken, which
  // is at most `room`, so it cannot wrap.
  std::expected<std::size_t, io::IoError> try_write_vectored(std::span<const std::span<const std::uint8_t>> pieces) override {
    auto n = take(pieces, s->room);
    if (n) s->room -= *n;
    return n;
  }
  std::expected<void, io::IoError> flush() override { return {}; }
  std::shared_ptr<State> s;
};

// Large payloads are written from the message itself; whatever the writer takes at a time, the
// stream is the frames in order, no blocking call is handed more than a chunk, and after a failure
// the bytes not written stay counted and go out, in order, with the last attempt at release.
TEST(BufferedWriter, LentPayloadsKeepTheStreamWhateverTheWriterTakes) {
  // The payloads add up to 131,294 bytes, 131,326 with eight 4-byte headers. That is well under 1
  // << 20, so a limit of that size never cuts a write.
  const std::vector<std::size_t> payloads = {10, 40000, 3, 2873, 65535, 2872, 1, 20000};
  // Bytes that differ along each payload, so that a piece taken from the wrong place shows.
  const auto patterned = [&](std::size_t i) {
    protocol::Bytes bytes(payloads[i]);
    // Neighbouring bytes differ by 7 modulo 251 and the pattern repeats only after 251 bytes; `i`
    // shifts the start, so payload 1 begins 1, 8, 15.
    for (std::size_t j = 0; j < bytes.size(); ++j) bytes[j] = static_cast<std::uint8_t>((j * 7 + i) % 251);
    return protocol::NetworkMessage::make(Channel::Video, 1, std::move(bytes));
  };
  protocol::Bytes expected;
  for (std::size_t i = 0; i < payloads.size(); ++i) protocol::write_into(patterned(i), expected);
  const struct {
    const char* name;
    std::size_t most;
    std::size_t room;
    // The first two frames end at byte 40,018, so 40,020 falls in the small third frame. The
    // 65,535-byte payload runs from 42,906 to 108,441, so 50,000 falls inside it.
    std::optional<std::size_t> fail_after;
  } cases[] = {
      {"everything taken without waiting", 0, 1 << 20, std::nullopt},
      {"nothing without waiting, whole chunks", 1 << 20, 0, std::nullopt},
      {"short blocking writes", 777, 0, std::nullopt},
      {"some room, then short writes", 5000, 30001, std::nullopt},
      {"fails inside a lent payload", 4096, 1000, 50000},
      {"fails inside the buffer", 4096, 0, 40020},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto state = std::make_shared<ChokedWriter::State>();
    state->most = c.most;
    state->room = c.room;
    state->fail_after = c.fail_after;
    auto writer = std::make_unique<BufferedWriter>(std::make_unique<ChokedWriter>(state));
    std::uint64_t reported = 0;
    // The sum can only match if no progress is reported until every message is queued. The
    // callback refers to `reported`, which is declared after the writer, so the writer has to be
    // released before the end of the loop body.
    writer->on_progress([&](std::uint64_t written, std::size_t unwritten) {
      reported = written;
      EXPECT_EQ(written + unwritten, expected.size());
    });
    for (std::size_t i = 0; i < payloads.size(); ++i) buf_write(patterned(i), *writer);
    EXPECT_EQ(writer->len(), expected.size());
    auto flushed = writer->flush();
    EXPECT_EQ(flushed.has_value(), !c.fail_after);
    // With a failure at 50,000 bytes, 81,326 must still be counted as unwritten.
    EXPECT_EQ(writer->len(), expected.size() - state->bytes.size());
    EXPECT_EQ(reported, state->bytes.size());
    for (std::size_t call : state->blocking_calls) EXPECT_LE(call, STREAM_WRITE_CHUNK);
    // Lifts the failure and the short writes, so that the attempt made at release can deliver all
    // that is left.
    state->fail_after.reset();
    state->most = 1 << 20;
    writer.reset();
    EXPECT_EQ(state->bytes, expected);
  }
}

TEST(BufWrite, AMessageThatDoesNotFitIsDroppedAndTheNextWritten) {
  sorvik_utils::log::ScopedCapture logs;
  auto written = std::make_shared<testing::Written>();
  BufferedWriter writer(std::make_unique<testing::RecordingWriter>(written), 20);
  buf_write(message(Channel::Video, 1, 10), writer);  // 14 of 20
  buf_write(message(Channel::Video, 1, 3), writer);   // 7 > 6 free: dropped
  buf_write(message(Channel::Video, 1, 2), writer);   // 6 == 6 free: fits
  // 14 + 6: the dropped message left nothing behind, not even its header, or the last one would
  // not have fitted.
  EXPECT_EQ(writer.len(), 20u);
  EXPECT_EQ(logs.count("Stream buffer full -> message dropped.  Something is wrong if we're seeing this."), 1u);
}

}  // namespace
}  // namespace sorvik_net::runtime::stream
