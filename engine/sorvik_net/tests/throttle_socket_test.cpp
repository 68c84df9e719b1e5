// The pacing throttle and the plain connected UDP socket.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <thread>

#include "sorvik_net/sockets/connected_socket.h"
#include "sorvik_net/throttle.h"

namespace sorvik_net {
namespace {

using namespace std::chrono_literals;
using protocol::Channel;
using runtime::SocketSendEvent;
using throttle::Throttle;

TEST(Throttle, UnitsAndArithmetic) {
  auto service = SocketSendEvent::service(protocol::ServiceMessage::make(1, Channel::Event, 1, protocol::Bytes(1000)));
  auto pulse = SocketSendEvent::pulse(protocol::ServiceMessage::make(0, Channel::Root, 7, protocol::Bytes(46)));
  auto bytes = Throttle::bytes(1000000);
  EXPECT_EQ(bytes.units_sent(service), 1004u);
  EXPECT_EQ(bytes.units_sent(pulse), 0u);
  EXPECT_EQ(bytes.units_sent(SocketSendEvent::stop()), 0u);
  EXPECT_EQ(Throttle::events(5).units_sent(pulse), 1u);
  EXPECT_EQ(bytes.duration_for_units(1440), 1ms);
  EXPECT_EQ(bytes.duration_for_units(999), 0ms);
  EXPECT_EQ(bytes.units_for_duration(16700us), 16000u);
  auto zero = Throttle::bytes(0);
  EXPECT_EQ(zero.duration_for_units(0), 0ms);
  EXPECT_EQ(zero.units_for_duration(10s), 0u);
}

TEST(Throttle, MeteredRateReadsWithoutWaiting) {
  auto shared = std::make_shared<sorvik_utils::sync::RwLocked<double>>(2500.7);
  throttle::MeteredThrottle m(shared);
  EXPECT_EQ(m.metered_throughput(), 2500u);
  auto writer = shared->write();
  *writer = 10;
  EXPECT_EQ(m.metered_throughput(), 2500u);  // writer holds it: last value read
}

TEST(UdpSocket, ReceiveModesArePerHandleAndTimeoutsHold) {
  auto pair = sockets::connected_socket::loopback_pair();
  ASSERT_TRUE(pair);
  auto& [a, b] = *pair;
  auto b2 = b->try_clone();
  ASSERT_TRUE(b2);
  ASSERT_TRUE(b->set_nonblocking(true));
  std::array<std::uint8_t, 64> buf{};
  auto none = b->recv_data(buf);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().kind, io::ErrorKind::WouldBlock);
  ASSERT_TRUE((*b2)->set_read_timeout(50ms));
  const auto start = std::chrono::steady_clock::now();
  auto timed = (*b2)->recv_data(buf);  // the copy still waits: modes are not shared
  ASSERT_FALSE(timed);
  EXPECT_EQ(timed.error().kind, io::ErrorKind::TimedOut);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 45ms);
  ASSERT_TRUE(a->send_data({1, 2, 3}));
  auto got = (*b2)->recv_data(buf);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, 3u);
  EXPECT_FALSE(b->set_recv_buffer_size(2147483648u));
  EXPECT_EQ(b->set_recv_buffer_size(2147483648u).error().message, "can't cast size to c_int");
  EXPECT_TRUE(b->recv_buffer_size().has_value());
  EXPECT_NE(a->debug().find("ConnectedSocketUDP_Socket(Local: Ok(127.0.0.1:"), std::string::npos);
  EXPECT_FALSE(a->recv_data_non_blocking(buf));
}

}  // namespace
}  // namespace sorvik_net
