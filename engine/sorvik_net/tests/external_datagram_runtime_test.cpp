// A datagram runtime on the host-carried socket: its session-data channels are installed, its
// datagrams cross as one chunk each, and a socket without its channels is refused.
#include <gtest/gtest.h>

#include "sorvik_net/runtime/datagram/runtime.h"
#include "sorvik_net/sockets/external_udp.h"
#include "support/runtime_helpers.h"
#include "support/stream_links.h"

namespace sorvik_net::runtime::datagram {
namespace {

using namespace std::chrono_literals;
using connectivity::ResolvedAdapterType;
using external_socket::ExternalSocket;
using external_socket::ExternalSocketChannels;
using sockets::connected_socket::ExternalUdpSocket;

std::unique_ptr<ExternalUdpSocket> session_socket() {
  return std::make_unique<ExternalUdpSocket>(ExternalSocket("External_Socket_Session_Data", ResolvedAdapterType::P2PWiFi));
}

TEST(ExternalDatagramRuntime, DatagramsCrossThePeerToPeerChannels) {
  ExternalSocketChannels mac, tablet;
  testing::ChannelPump pump(mac, tablet);
  // Reads wait long: under a sanitizer on a busy machine a start can take longer than a short
  // read timeout, which would end a side before the datagrams arrive.
  const DatagramRuntimeOptions fast{5s, 50ms, 20ms};
  auto a = DatagramRuntime::from_socket(session_socket(), session::Role::Server, std::nullopt, ResolvedAdapterType::P2PWiFi,
                                        fast, &mac);
  auto b = DatagramRuntime::from_socket(session_socket(), session::Role::Client, std::nullopt, ResolvedAdapterType::P2PWiFi,
                                        fast, &tablet);
  EXPECT_EQ(a.socket_name(), "External_Socket_Session_Data");
  for (std::uint8_t i = 0; i < 3; ++i) {
    ASSERT_TRUE(a.send_event_sender().send(
        SocketSendEvent::service(protocol::ServiceMessage::make(i, protocol::Channel::Video, 1, testing::pattern(3000, i)))));
  }
  auto got = testing::receive(b, 3);
  ASSERT_EQ(got.size(), 3u);
  for (std::uint8_t i = 0; i < 3; ++i) EXPECT_EQ(got[i].message_payload_slice().size(), 3000u);
  EXPECT_EQ(got[2], protocol::NetworkMessage::make(protocol::Channel::Video, 1, testing::pattern(3000, 2)));
  for (auto* rt : {&a, &b}) {
    rt->shutdown_external();
    (void)rt->send_event_sender().try_send(SocketSendEvent::stop());
  }
  std::move(a).wait_for_exit();
  std::move(b).wait_for_exit();
}

TEST(ExternalDatagramRuntime, ASocketWithoutItsChannelsIsRefused) {
  try {
    (void)DatagramRuntime::from_socket(session_socket(), session::Role::Server, std::nullopt, ResolvedAdapterType::P2PWiFi);
    FAIL() << "accepted";
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "Expected external channels");
  }
}

}  // namespace
}  // namespace sorvik_net::runtime::datagram
