// The external socket: its channel set, chunk receive and send, stream-style flushes, the drain on
// release, and the connected stream socket's kinds.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "sorvik_net/external_socket.h"
#include "sorvik_net/sockets/connected_stream.h"
#include "sorvik_net/sockets/socket_buffer.h"
#include "sorvik_utils/log.h"
#include "support/stream_fakes.h"

namespace sorvik_net::external_socket {
namespace {

using namespace std::chrono_literals;
using connectivity::ResolvedAdapterType;
using io::ErrorKind;
using sockets::connected_stream::AdapterType;
using sockets::connected_stream::ConnectedSyncStream;
using sockets::connected_stream::ShutdownHow;
using sockets::connected_stream::StreamKind;

// Joins the socket to the coordinator pair of `channels`, for the tests that need that pair and
// not the session-data one.
ExternalSocket coordinator(const ExternalSocketChannels& channels) {
  ExternalSocket s("External_Socket_Coordinator", ResolvedAdapterType::P2PWiFi);
  s.update_channels(channels.coordinator_channels());
  return s;
}

// The first pair given to a socket stays for its life: a second update_channels call is logged and
// dropped. The chunk sent into set `a` after both calls proves which pair is in use.
TEST(ExternalSocket, UpdateChannelsAssignsOnceAndKeepsThePair) {
  sorvik_utils::log::ScopedCapture logs;
  ExternalSocketChannels a, b;
  ExternalSocket s(std::nullopt, ResolvedAdapterType::P2PUSB);
  s.update_channels(a.session_data_channels());
  s.update_channels(b.session_data_channels());
  EXPECT_EQ(logs.count("Assigning external socket static channels"), 1u);
  EXPECT_EQ(logs.count("External socket channels already exist. Ignoring call to set them."), 1u);
  ASSERT_TRUE(a.ffi_channels().session_tx_inbound.send(Chunk{1}));
  std::array<std::uint8_t, 4> buffer{};
  EXPECT_EQ(*s.recv_non_blocking(buffer), 1u);  // still the first set
  // A socket built without a name reports this default.
  EXPECT_EQ(s.name(), "External_Socket");
}

// A chunk is received as a unit. With 25 bytes queued and room for 10, recv fills the buffer,
// drops the other 15 and reports the loss as an error, so a caller must offer a buffer as large as
// the largest chunk it expects.
TEST(ExternalSocket, RecvCopiesOneChunkAndLosesWhatDoesNotFit) {
  ExternalSocketChannels channels;
  ExternalSocket s(std::nullopt, ResolvedAdapterType::P2PWiFi);
  s.update_channels(channels.session_data_channels());
  auto app = channels.ffi_channels();
  ASSERT_TRUE(app.session_tx_inbound.send(Chunk(25, 1)));
  ASSERT_TRUE(app.session_tx_inbound.send(Chunk(4, 2)));
  std::array<std::uint8_t, 10> buffer{};
  auto first = s.recv(buffer);
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().kind, ErrorKind::WriteZero);
  EXPECT_EQ(first.error().message, "failed to write whole buffer");
  // The last slot was written, so the buffer was filled before the error came back.
  EXPECT_EQ(buffer[9], 1);
  EXPECT_EQ(*s.recv(buffer), 4u);  // the next chunk, not the 15 bytes left over
  EXPECT_EQ(buffer[0], 2);
  // Both chunks are used up, and the non-blocking form reports an empty queue instead of waiting
  // for a third.
  auto none = s.recv_non_blocking(buffer);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().kind, ErrorKind::WouldBlock);
}

// No chunk is ever queued here, so each receive can end only by the cause under test. The causes
// are set up one after the other on the same socket.
TEST(ExternalSocket, RecvEndsOnTheReadTimeoutATerminationEventOrTheRuntimesEnd) {
  ExternalSocketChannels channels;
  auto s = coordinator(channels);
  s.set_read_timeout(30ms);
  std::array<std::uint8_t, 8> buffer{};
  auto timed_out = s.recv(buffer);
  ASSERT_FALSE(timed_out);
  EXPECT_EQ(timed_out.error().kind, ErrorKind::TimedOut);
  EXPECT_EQ(timed_out.error().message, "External socket recv timed out after `read_timeout`: 30ms");

  // With the 30ms timeout left in place, it would compete with the event that arrives after 20ms,
  // and a slow machine could see TimedOut instead.
  s.set_read_timeout(std::nullopt);
  auto [tx, rx] = sorvik_utils::channel::bounded<runtime::RuntimeEvent>(2);
  s.set_runtime_event_rx(rx);
  // The thread sends through a copy of `tx`. The original stays alive in the test, so the event
  // channel does not disconnect when the thread finishes.
  std::jthread stopper([tx = tx] {
    std::this_thread::sleep_for(20ms);
    (void)tx.send(runtime::RuntimeEvent{runtime::TerminationReason::stopped()});
  });
  auto ended = s.recv(buffer);
  ASSERT_FALSE(ended);
  EXPECT_EQ(ended.error().kind, ErrorKind::NotConnected);
  EXPECT_EQ(ended.error().message, "Received runtime termination event: Termination(Stopped), exiting thread");

  // The runtime's end reaches every receive, whoever took its events.
  auto [end_tx, end_rx] = sorvik_utils::channel::bounded<std::monostate>(0);
  // Set before the clone is made, so that the clone watches the same end signal.
  s.set_runtime_ended_rx(end_rx);
  auto other = s.clone();
  // Nothing is sent on this channel: the signal is the loss of its last sender. The sender is
  // therefore moved into the thread, not copied, and the lambda is mutable so that it can clear
  // it.
  std::jthread ender([end_tx = std::move(end_tx)]() mutable {
    std::this_thread::sleep_for(20ms);
    end_tx = {};
  });
  // The second receive starts after the signal was given and must still see it. A disconnected
  // channel stays disconnected for every receiver, whereas a sent event is gone once one of them
  // has taken it.
  for (const auto* socket : {&s, &other}) {
    auto gone = socket->recv(buffer);
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().kind, ErrorKind::NotConnected);
    EXPECT_EQ(gone.error().message, "Stream runtime ended, exiting thread");
  }
}

// write only appends to the socket's buffer, and flush sends all of it as one chunk: 3 bytes and 5
// bytes leave as a single chunk of 8.
TEST(ExternalSocket, WritesBecomeOneChunkPerFlush) {
  sorvik_utils::log::ScopedCapture logs;
  ExternalSocketChannels channels;
  ExternalSocket s(std::nullopt, ResolvedAdapterType::P2PWiFi);
  s.update_channels(channels.session_data_channels());
  const std::uint8_t three[] = {1, 2, 3}, five[] = {4, 5, 6, 7, 8};
  EXPECT_EQ(s.write(three), 3u);
  EXPECT_EQ(s.write(five), 5u);
  ASSERT_TRUE(s.flush());
  // The buffer is empty by now. This flush still succeeds, but it logs the warning checked below
  // and must not send an empty chunk.
  ASSERT_TRUE(s.flush());
  auto out = channels.ffi_channels().session_rx_outbound;
  EXPECT_EQ(*out.try_recv(), (Chunk{1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_FALSE(out.try_recv());
  EXPECT_EQ(logs.count("/ext: Attempted to flush and send an external socket's empty writer buffer. You should first "
                       "call `write` on the external socket and then flush to send as appropriate."),
            1u);
}

// Nobody receives on the coordinator's outbound channel, so flush waits for a receiver and then
// gives up. A session-data flush, as in the test above, succeeds before anyone has read.
TEST(ExternalSocket, CoordinatorFlushWithoutAReceiverFailsAfterASecond) {
  ExternalSocketChannels channels;
  auto s = coordinator(channels);
  const std::uint8_t bytes[] = {1};
  s.write(bytes);
  const auto start = std::chrono::steady_clock::now();
  auto r = s.flush();
  // Only a lower bound is checked, since a busy machine can make the wait longer.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 1s);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::NotConnected);
  EXPECT_TRUE(s.flush());  // the taken bytes are not put back: an empty flush, only the warning
}

// Destroying a socket empties its inbound channel, because the channel set outlives the socket and
// would otherwise hand old chunks to the next one.
TEST(ExternalSocket, ReleaseDrainsStaleChunksForHalfASecond) {
  ExternalSocketChannels channels;
  auto app = channels.ffi_channels();
  {
    ExternalSocket s(std::nullopt, ResolvedAdapterType::P2PWiFi);
    s.update_channels(channels.session_data_channels());
    ASSERT_TRUE(app.session_tx_inbound.send(Chunk(3, 9)));
    // The timed block moves `s` into a local that dies at once, so the drain runs inside the
    // measurement and not at the end of the outer scope.
    const auto start = std::chrono::steady_clock::now();
    { ExternalSocket gone = std::move(s); }
    // The drain lasts its full time although its only chunk was queued from the start, so chunks
    // that arrive a little late are caught as well.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 500ms);
  }
  ExternalSocket next(std::nullopt, ResolvedAdapterType::P2PWiFi);
  next.update_channels(channels.session_data_channels());
  std::array<std::uint8_t, 8> buffer{};
  EXPECT_EQ(next.recv_non_blocking(buffer).error().kind, ErrorKind::WouldBlock);  // not handed to the next session
  // With the inbound channel disconnected, a release returns at once.
  auto rx = sorvik_utils::channel::bounded<Chunk>(1).second;  // its only sender is gone
  ExternalSocket lone(std::nullopt, ResolvedAdapterType::P2PWiFi);
  // The pair is put together by hand: a working outbound sender and an inbound receiver that is
  // already disconnected.
  lone.update_channels({channels.session_data_channels().first, rx});
  const auto start = std::chrono::steady_clock::now();
  { ExternalSocket gone = std::move(lone); }
  // The bound lies below the 500ms of a full drain, so passing it shows that the drain stopped
  // early.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 400ms);
}

// A collection finds a channel set by adapter and returns nothing for an adapter it does not hold,
// here WiFi.
TEST(ExternalSocket, ApplicationEndsByAdapterAndDirection) {
  ExternalSocketChannels wifi, usb;
  ExternalSocketFFIChannelsCollection collection{
      {{wifi.ffi_channels(), ResolvedAdapterType::P2PWiFi}, {usb.ffi_channels(), ResolvedAdapterType::P2PUSB}}};
  auto found = collection.channels_for_adapter(ResolvedAdapterType::P2PUSB);
  ASSERT_TRUE(found);
  ASSERT_TRUE(found->sender(ExternalChannelDirection::Inbound, ExternalChannelKind::SessionData).send(Chunk{5}));
  EXPECT_EQ(*usb.receiver(ExternalChannelDirection::Inbound, ExternalChannelKind::SessionData).try_recv(), Chunk{5});
  EXPECT_FALSE(collection.channels_for_adapter(ResolvedAdapterType::WiFi));
  // The application holds the opposite ends from the socket: it sends inbound and receives
  // outbound. Asking it for the other end of either direction throws.
  EXPECT_THROW((void)found->sender(ExternalChannelDirection::Outbound, ExternalChannelKind::Coordinator), std::logic_error);
  EXPECT_THROW((void)found->receiver(ExternalChannelDirection::Inbound, ExternalChannelKind::Coordinator), std::logic_error);
}

// Covers a USB stream on one descriptor, one made from two descriptors, and an external stream,
// which supports fewer operations.
TEST(ConnectedStream, KindsNamesClonesAndOptions) {
  int usb[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, usb), 0);
  // Counted while both ends of the pair are open. The stream takes over usb[0], so one descriptor
  // fewer must be open once it and its clone are gone.
  const int before = testing::open_fds();
  {
    auto s = ConnectedSyncStream::new_usb(usb[0]);
    EXPECT_EQ(s.kind(), StreamKind::Usb);
    EXPECT_EQ(s.name(), "USB_Socket");
    EXPECT_EQ(s.adapter_type(), AdapterType::USB);
    auto clone = s.try_clone();
    ASSERT_TRUE(clone);
    // The clone has its own descriptor for the same socket, which is why the timeout and the
    // shutdown below are seen through both values.
    EXPECT_NE(clone->reader_fd(), s.reader_fd());
    EXPECT_TRUE(s.set_recv_buffer_size(262144));  // ignored on the Unix-domain kind
    EXPECT_EQ(s.local_addr().error().kind, ErrorKind::AddrNotAvailable);
    EXPECT_EQ(s.peer_addr().error().message, "USB Socket type doesn't support peer address on this OS");
    ASSERT_TRUE(s.set_read_timeout(2s));
    EXPECT_EQ(*clone->read_timeout(), std::optional<Duration>(2s));  // one socket under both values
    ASSERT_TRUE(clone->shutdown(ShutdownHow::Both));
    std::uint8_t byte;
    EXPECT_EQ(*s.recv_data({&byte, 1}), 0u);  // a shutdown through one value ends reads on the other
  }
  EXPECT_EQ(testing::open_fds(), before - 1);  // both values closed every descriptor, usb[0] included
  ::close(usb[1]);

  // The pair conversion takes the writer first: the reader duplicates the second element.
  int a[2], b[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, a), 0);
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, b), 0);
  {
    auto s = ConnectedSyncStream::usb_from_pair(a[0], b[0]);
    const std::uint8_t x = 42;
    // b[1] is the peer of b[0], the second argument, so this byte arrives only if the reader was
    // made from that argument.
    ASSERT_EQ(::write(b[1], &x, 1), 1);
    std::uint8_t got = 0;
    EXPECT_EQ(*s.recv_data({&got, 1}), 1u);
    EXPECT_EQ(got, 42);
  }
  for (int fd : {a[0], a[1], b[0], b[1]}) ::close(fd);

  ExternalSocketChannels channels;
  auto ext = ConnectedSyncStream::external(ExternalSocket("External_Socket_Coordinator", ResolvedAdapterType::P2PUSB));
  // An ExternalSocket can be cloned by itself, but the connected stream around it refuses.
  EXPECT_FALSE(ext.try_clone());
  EXPECT_EQ(ext.adapter_type(), AdapterType::P2PUSB);
  EXPECT_EQ(ext.debug(),
            "ConnectedSocketExternal_Socket_Coordinator(Local: Err(Custom { kind: Unsupported, error: \"External socket "
            "(Apple layer) local address not yet supported\" }), Peer: Err(Custom { kind: Unsupported, error: \"External "
            "socket (Apple layer) peer address not yet supported\" }))");
  // Switching to non-blocking is accepted on the external kind, while shutdown is reported as
  // unsupported.
  EXPECT_TRUE(ext.set_nonblocking(true));
  EXPECT_EQ(ext.shutdown(ShutdownHow::Both).error().kind, ErrorKind::Unsupported);
  // Plain WiFi has no matching stream adapter type. Construction accepts it, and the error appears
  // only when the type is asked for.
  auto bad = ConnectedSyncStream::external(ExternalSocket(std::nullopt, ResolvedAdapterType::WiFi));
  EXPECT_THROW((void)bad.adapter_type(), std::logic_error);
}

}  // namespace
}  // namespace sorvik_net::external_socket
