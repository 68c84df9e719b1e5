#include <gtest/gtest.h>
#include <netinet/tcp.h>

#include <functional>

#include "support/stream_links.h"

namespace sorvik_net::sockets::connected_stream {
namespace {

int no_delay_of(int fd) {
  int on = -1;
  socklen_t len = sizeof on;
  if (::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, &len) != 0) return -1;
  return on;
}

// Every way a stream is made from TCP descriptors sends small messages at once, on both sides.
TEST(TcpNoDelay, EveryStreamOverTcpSetsIt) {
  struct Case {
    const char* name;
    std::function<ConnectedSyncStream(int)> make;
  };
  const Case cases[] = {
      {"new_usb_tcp", [](int fd) { return ConnectedSyncStream::new_usb_tcp(fd); }},
      {"new_usb", [](int fd) { return ConnectedSyncStream::new_usb(fd); }},
      {"usb_tcp_from_pair",
       [](int fd) {
         auto s = ConnectedSyncStream::usb_tcp_from_pair(fd, fd);
         ::close(fd);
         return s;
       }},
      {"usb_from_pair",
       [](int fd) {
         auto s = ConnectedSyncStream::usb_from_pair(fd, fd);
         ::close(fd);
         return s;
       }},
  };
  for (const auto& c : cases) {
    auto [a, b] = sorvik_net::testing::tcp_pair();
    ASSERT_EQ(no_delay_of(a), 0) << c.name;
    auto sa = c.make(a);
    auto sb = c.make(b);
    for (int fd : {sa.reader_fd(), sa.writer_fd(), sb.reader_fd(), sb.writer_fd()}) EXPECT_EQ(no_delay_of(fd), 1) << c.name;
  }
}

TEST(TcpNoDelay, OtherSocketsAreLeftAlone) {
  auto [a, b] = sorvik_net::testing::unix_pair();
  set_tcp_no_delay(a);
  auto s = ConnectedSyncStream::new_usb(b);
  EXPECT_EQ(no_delay_of(a), -1);
  EXPECT_EQ(no_delay_of(s.reader_fd()), -1);
  ::close(a);
}

}  // namespace
}  // namespace sorvik_net::sockets::connected_stream
