// The write thread's delivery-rate estimates: a TCP socket's kernel's, taken while the link was
// kept busy, reach the backlog; those of a sender with too little to send (app-limited) do not,
// and a stream that is not TCP publishes none.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>
#include <vector>

#include "sorvik_net/runtime/stream/runtime.h"
#include "support/stream_fakes.h"
#include "support/stream_links.h"

namespace sorvik_net::runtime::stream {
namespace delivery_rate_test {

using sockets::connected_stream::ConnectedSyncStream;
using namespace std::chrono_literals;

TEST(StreamDeliveryRate, OnlyATcpSocketPublishesTheKernelsEstimatesOfABusyLink) {
  struct Case {
    const char* name;
    bool tcp;
    std::size_t messages, payload;
    std::chrono::milliseconds pause;  // between sends
    bool slow_peer;                   // reads 16 KiB a millisecond: the link is the peer
    bool estimates;
  };
  const Case cases[] = {
      {"TCP to a slow peer", true, 128, 65535, 0ms, true, true},
      {"TCP, a small message at a time: app-limited", true, 40, 100, 5ms, false, false},
      {"Unix-domain to a slow peer", false, 128, 65535, 0ms, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto [ours, theirs] = c.tcp ? testing::tcp_pair() : testing::unix_pair();
    const int small = 65536;
    ::setsockopt(theirs, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    auto rt = StreamRuntime::from_socket(c.tcp ? ConnectedSyncStream::new_usb_tcp(ours) : ConnectedSyncStream::new_usb(ours),
                                         connectivity::ResolvedAdapterType::Ethernet, StreamRunTimeRole::Coordinator,
                                         nullptr, testing::fast_stream_options());
    const auto backlog = rt.network_quality()->read()->send_backlog;
    ASSERT_TRUE(backlog);
    const std::size_t total = c.messages * (c.payload + protocol::kHeaderLen);
    std::size_t read = 0;
    std::thread peer([&] {
      std::vector<std::uint8_t> buffer(16384);
      while (read < total) {
        const auto n = ::read(theirs, buffer.data(), buffer.size());
        if (n <= 0) break;
        read += static_cast<std::size_t>(n);
        if (c.slow_peer) std::this_thread::sleep_for(1ms);
      }
    });
    for (std::size_t i = 0; i < c.messages; ++i) {
      ASSERT_TRUE(rt.send_queue_sender().send(
          SocketSendEvent::message(testing::message(protocol::Channel::Video, 1, c.payload))));
      if (c.pause > 0ms) std::this_thread::sleep_for(c.pause);
    }
    peer.join();
    EXPECT_EQ(read, total);
    const auto rates = backlog->take_delivery_rates();
    EXPECT_EQ(!rates.empty(), c.estimates);
    for (double r : rates) EXPECT_GT(r, 0);
    rt.shutdown();
    (void)rt.send_queue_sender().try_send(SocketSendEvent::stop());
    std::move(rt).wait_for_exit();
    ::close(theirs);
  }
}

}  // namespace delivery_rate_test
}  // namespace sorvik_net::runtime::stream
