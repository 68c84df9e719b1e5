#include "tessa_sync_quic/stream.h"

#include "quic_fixture.h"

#include <future>
#include <thread>

namespace tessa_sync_quic {
namespace {

using namespace std::chrono_literals;
using testing::bytes;
using Clock = std::chrono::steady_clock;

// A connected pair with one stream open both ways.
class Streams : public testing::QuicFixture {
 protected:
  void SetUp() override {
    QuicFixture::SetUp();
    auto c = connect(paired_tablet());
    ASSERT_TRUE(c.has_value()) << c.error().to_string();
    client_.emplace(std::move(*c));
    server_.emplace(accepted());
    auto opened = client_->split_open_stream(2s);
    ASSERT_TRUE(opened.has_value());
    client_out_ = std::move(opened->first);
    client_in_ = std::move(opened->second);
    ASSERT_TRUE(client_out_.write_all(bytes("open")).has_value());
    auto next = server_->split_next_streams(2s);
    ASSERT_TRUE(next.has_value());
    server_out_ = std::move(next->first);
    server_in_ = std::move(next->second);
    for (auto* half : std::initializer_list<detail::StreamHalf*>{&client_out_, &client_in_, &server_out_, &server_in_}) {
      half->nonblocking = false;
      half->timeout = 2s;
    }
    std::array<std::uint8_t, 4> opening{};
    ASSERT_TRUE(server_in_.read_exact(opening).has_value());
  }

  std::optional<QuicConnection> client_;
  std::optional<QuicConnection> server_;
  QuicWriteStream client_out_, server_out_;
  QuicReadStream client_in_, server_in_;
};

TEST_F(Streams, SplitHalvesStartNonBlocking) {
  auto other = client_->split_open_stream(1s);
  ASSERT_TRUE(other.has_value());
  EXPECT_TRUE(other->first.nonblocking);
  EXPECT_TRUE(other->second.nonblocking);
  std::array<std::uint8_t, 4> buffer{};
  auto read = other->second.read(buffer);
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().kind, IoErrorKind::WouldBlock);
  EXPECT_EQ(read.error().message, "Would block");
}

TEST_F(Streams, FinishedStreamReadsToTheEndThenReportsIt) {
  ASSERT_TRUE(client_out_.write_all(bytes("last")).has_value());
  client_out_.finish();
  std::array<std::uint8_t, 4> buffer{};
  ASSERT_TRUE(server_in_.read_exact(buffer).has_value());
  EXPECT_EQ(std::string(buffer.begin(), buffer.end()), "last");
  auto end = server_in_.read(buffer);
  ASSERT_FALSE(end.has_value());
  EXPECT_EQ(end.error().kind, IoErrorKind::UnexpectedEof);
  EXPECT_EQ(end.error().message, "Stream closed/finished");
  auto after_finish = client_out_.write(bytes("more"));
  ASSERT_FALSE(after_finish.has_value());
  EXPECT_EQ(after_finish.error().kind, IoErrorKind::ConnectionAborted);
}

TEST_F(Streams, ShutdownCloseReachesThePeerAndEndsItsBlockedRead) {
  auto blocked = std::async(std::launch::async, [&] {
    std::array<std::uint8_t, 4> buffer{};
    server_in_.timeout.reset();
    return server_in_.read(buffer);
  });
  std::this_thread::sleep_for(50ms);
  client_in_.close(0, "socket shutdown");
  auto deadline = Clock::now() + 2s;
  while (!server_->close_reason() && Clock::now() < deadline) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(server_->close_reason(), ConnectionError::application_closed(0, "socket shutdown"));
  auto read = blocked.get();
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().kind, IoErrorKind::ConnectionAborted);
  // This side: every half fails with connection aborted; flush still succeeds.
  auto write = client_out_.write(bytes("late"));
  ASSERT_FALSE(write.has_value());
  EXPECT_EQ(write.error().kind, IoErrorKind::ConnectionAborted);
  EXPECT_TRUE(client_out_.flush().has_value());
  auto peer_write = server_out_.write(bytes("late"));
  ASSERT_FALSE(peer_write.has_value());
  EXPECT_EQ(peer_write.error().kind, IoErrorKind::ConnectionAborted);
}

TEST_F(Streams, WriteAfterThePeerStoppedTheStreamFailsWithOther) {
  server_in_ = QuicReadStream();  // released: the peer's sending is stopped
  const auto deadline = Clock::now() + 2s;
  std::expected<void, IoError> written;
  while (Clock::now() < deadline && (written = client_out_.write_all(bytes("data"))).has_value()) std::this_thread::sleep_for(5ms);
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().kind, IoErrorKind::Other);
}

TEST_F(Streams, BlockingCallsEndAtTheirTimeLimit) {
  std::array<std::uint8_t, 4> buffer{};
  client_in_.timeout = 50ms;
  const auto started = Clock::now();
  auto read = client_in_.read(buffer);
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().kind, IoErrorKind::TimedOut);
  EXPECT_LT(Clock::now() - started, 1s);
  auto split = server_->split_next_streams(50ms);
  ASSERT_FALSE(split.has_value());
  EXPECT_EQ(split.error().connection_error()->kind, ConnectionError::Kind::TimedOut);
}

TEST_F(Streams, CloseFromAnotherThreadEndsAWaitingSplit) {
  auto waiting = std::async(std::launch::async, [&] { return server_->split_next_streams(); });
  std::this_thread::sleep_for(50ms);
  server_->close(7, "done");
  auto split = waiting.get();
  ASSERT_FALSE(split.has_value());
  EXPECT_EQ(split.error().kind(), Error::Kind::QuicConnectionError);
  auto deadline = Clock::now() + 2s;
  while (!client_->close_reason() && Clock::now() < deadline) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(client_->close_reason(), ConnectionError::application_closed(7, "done"));
}

TEST_F(Streams, LargeWritesArriveWholeAndInOrder) {
  std::vector<std::uint8_t> sent(3 * 1024 * 1024);
  for (std::size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<std::uint8_t>(i * 7 + (i >> 13));
  auto writer = std::async(std::launch::async, [&] { return client_out_.write_all(sent); });
  std::vector<std::uint8_t> received(sent.size());
  ASSERT_TRUE(server_in_.read_exact(received).has_value());
  ASSERT_TRUE(writer.get().has_value());
  EXPECT_TRUE(received == sent);
}

TEST_F(Streams, NonBlockingWriteIsHeldBackWhenTheSendWindowIsFull) {
  client_out_.nonblocking = true;
  std::vector<std::uint8_t> chunk(1 << 20);
  std::expected<std::size_t, IoError> written = 0;
  for (int i = 0; i < 64 && written.has_value(); ++i) written = client_out_.write(chunk);
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().kind, IoErrorKind::TimedOut);
}

TEST_F(Streams, DebugFormNamesTheKindsNotTheContents) {
  EXPECT_EQ(server_->debug_string(), fmt::format("QuicConnection {{ runtime: \"QUIC endpoint thread\", conn: \"QuicConnectionContainer\", "
                                                 "local_addr: {}, adapter_type: Unknown }}",
                                                 server_->local_addr().to_string()));
  EXPECT_EQ(server_in_.peer_addr(), server_->remote_addr());
}

}  // namespace
}  // namespace tessa_sync_quic
