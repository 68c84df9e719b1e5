// A Client and a Server runtime on one machine reach Complete over each kind of link, and the
// session sockets they hand over carry data both ways.
#include <gtest/gtest.h>
#include <poll.h>

#include <future>

#include "platform/usbmux/usbmux.h"
#include "runtime_support.h"

namespace sorvik_net::handshake {
namespace {

using namespace testing;

// Keeps both outcomes, so that a test can report the error of either side.
struct Ends {
  std::expected<FinalizedSocket, HandshakeError> server;
  std::expected<FinalizedSocket, HandshakeError> client;
};

// Takes the runtime by value because finalizing consumes it. If drive() comes back without an
// error but short of Complete, that is turned into a Timeout error, so callers have a single
// result to check.
std::expected<FinalizedSocket, HandshakeError> run(HandshakeRuntime runtime) {
  auto status = drive(runtime);
  if (!status) return std::unexpected(std::move(status.error()));
  if (*status != HandshakeStatus::Complete) return std::unexpected(HandshakeError::of(HandshakeError::Kind::Timeout));
  return std::move(runtime).finalize_connected_socket();
}

// Both roles at once, each on its own thread, over one loopback TCP connection.
Ends handshake_over_network(Side& server_side, Side& client_side, std::string protocol, AdapterType adapters,
                            std::uint16_t wired_port) {
  auto [server_fd, client_fd] = tcp_pair();
  HandshakeServices services;
  // Both runtimes get the same services: loopback is reported as the same adapter kind on both
  // sides, and both are given the same wired port.
  services.adapters = loopback_as(adapters);
  services.wired_port = wired_port;
  HandshakeRuntime server(HandshakeConfig::for_net("tablet", local_of(server_fd), peer_of(server_fd), Role::Server, adapters,
                                                   ConnectivitySource::ListenerQUIC),
                          server_side.app, protocol, descriptor_stream(server_fd, true), server_side.state, server_side.keys,
                          services);
  HandshakeRuntime client(HandshakeConfig::for_net("mac", local_of(client_fd), peer_of(client_fd), Role::Client, adapters,
                                                   ConnectivitySource::ClientManual),
                          client_side.app, protocol, descriptor_stream(client_fd, true), client_side.state, client_side.keys,
                          services);
  // Each role waits for messages from the other, so the two must run at the same time. The order
  // of the get() calls below does not matter, since both threads have already been started.
  auto server_done = std::async(std::launch::async, [&] { return run(std::move(server)); });
  auto client_done = std::async(std::launch::async, [&] { return run(std::move(client)); });
  return {server_done.get(), client_done.get()};
}

std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

// Both sessions must hold datagram sockets, since std::get throws on a stream. A failed ASSERT
// leaves only this helper, and the calling test carries on with the failure recorded.
void datagram_each_way(session::SessionSocket& a, session::SessionSocket& b) {
  auto& da = *std::get<session::SessionSocket::Datagram>(a.value).socket;
  auto& db = *std::get<session::SessionSocket::Datagram>(b.value).socket;
  // The timeouts are set before any traffic, so that a lost datagram fails the test after five
  // seconds instead of blocking it.
  ASSERT_TRUE(da.set_read_timeout(std::chrono::seconds(5)));
  ASSERT_TRUE(db.set_read_timeout(std::chrono::seconds(5)));
  ASSERT_TRUE(da.send_data(bytes("from server")));
  std::array<std::uint8_t, 2048> buf{};
  auto n = db.recv_data(buf);
  ASSERT_TRUE(n) << n.error().debug();
  // The string is built from the returned length, because the buffer is larger than the message
  // and keeps older bytes behind it.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf.data()), *n), "from server");
  ASSERT_TRUE(db.send_data(bytes("from client")));
  n = da.recv_data(buf);
  ASSERT_TRUE(n) << n.error().debug();
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf.data()), *n), "from client");
}

// Consumes the sockets: into_halves moves each one out of its session, so neither session can be
// used for traffic afterwards. Each direction carries the four bytes of "ping" and expects them
// from a single read.
void stream_each_way(session::SessionSocket& a, session::SessionSocket& b) {
  auto ha = std::move(std::get<session::SessionSocket::Stream>(a.value).socket).into_halves();
  auto hb = std::move(std::get<session::SessionSocket::Stream>(b.value).socket).into_halves();
  const auto msg = bytes("ping");
  ASSERT_TRUE(ha.writer->write(msg));
  std::array<std::uint8_t, 16> buf{};
  auto n = hb.reader->read(buf);
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 4u);
  ASSERT_TRUE(hb.writer->write(msg));
  n = ha.reader->read(buf);
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 4u);
}

TEST(HandshakeLoopback, BothRolesCompleteOverEachNetworkLink) {
  // The adapters value is what both sides report for loopback. The wired flag selects the stream
  // check, and sealed is looked at only in rows that end in datagrams, so its value in the wired
  // row has no effect.
  struct Case {
    const char* name;
    std::string protocol;
    AdapterType adapters;
    ResolvedAdapterType agreed;
    bool sealed;
    bool wired;
  };
  // The third id starts with the whole of the plain id, "tessaron-sorvik/1021", and has one more
  // digit. It must still be sealed, which fails if the ids are compared by prefix instead of in
  // full.
  const Case cases[] = {
      {"sealed datagrams", "tessaron-sorvik/1.1", AdapterType::WiFi, ResolvedAdapterType::WiFi, true, false},
      {"plain datagrams", "tessaron-sorvik/1021", AdapterType::WiFi, ResolvedAdapterType::WiFi, false, false},
      {"id that only begins with the plain one", "tessaron-sorvik/10210", AdapterType::WiFi, ResolvedAdapterType::WiFi, true,
       false},
      {"wired", "tessaron-sorvik/1.1", AdapterType::Ethernet, ResolvedAdapterType::Ethernet, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // New sides for each row keep the keys and state of one handshake from influencing the next.
    Side server_side, client_side;
    auto ends = handshake_over_network(server_side, client_side, c.protocol, c.adapters, free_tcp_port());
    ASSERT_TRUE(ends.server) << ends.server.error().to_string();
    ASSERT_TRUE(ends.client) << ends.client.error().to_string();
    EXPECT_EQ(ends.server->agreed_interface, c.agreed);
    EXPECT_EQ(ends.client->agreed_interface, c.agreed);
    // Both runtimes run on this machine, so the name that the client sends is this host's own
    // name.
    EXPECT_EQ(ends.server->remote_name, protocol::host_name_or_unknown());
    if (c.wired) {
      ASSERT_TRUE(std::holds_alternative<session::SessionSocket::Stream>(ends.server->session_socket.value));
      stream_each_way(ends.server->session_socket, ends.client->session_socket);
      // The checks below take a datagram socket out of the session, and std::get would throw for
      // the stream of a wired link.
      continue;
    }
    auto& sd = *std::get<session::SessionSocket::Datagram>(ends.server->session_socket.value).socket;
    // The socket's name is how the test tells whether the session encrypts its datagrams.
    EXPECT_EQ(sd.name(), c.sealed ? "EncryptedUDP_Socket" : "UDP_Socket");
    datagram_each_way(ends.server->session_socket, ends.client->session_socket);
    // The coordinator sockets still carry the stream between the two.
    EXPECT_EQ(ends.server->coordinator_socket.name(), "USBTCP_Socket");
  }
}

TEST(HandshakeLoopback, UsbHostAndClientCompleteThroughTheMultiplexer) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  Side host_side, device_side;
  // The multiplexer stand-in reaches the device's loopback listener directly, as usbmuxd relays it.
  auto mux = std::make_shared<platform::usbmux::RecordingUsbMux>(
      [](std::uint64_t, std::uint16_t port) { return platform::usbmux::RecordingUsbMux::connect_loopback(port); });
  HandshakeServices host_services;
  // Turns the multiplexer's error into the plain string that this hook returns. The lambda shares
  // ownership of mux, so the recorded calls can still be read after the runtime has been consumed.
  host_services.usbmux_connect = [mux](std::uint64_t device, std::uint16_t port) -> std::expected<int, std::string> {
    auto fd = mux->connect(device, port);
    if (!fd) return std::unexpected(fd.error().message);
    return *fd;
  };
  // The device id 42 is arbitrary. It is checked again below in the recorded call, which shows
  // that the host passes on the id from its configuration.
  HandshakeConfig host_config{"tablet", std::nullopt, HandshakeType{HandshakeType::UsbHost{42}}, Role::Server, AdapterType::USB,
                              ConnectivitySource::ListenerUSB};
  HandshakeConfig device_config{"mac", std::nullopt, HandshakeType{HandshakeType::UsbClient{}}, Role::Client, AdapterType::USB,
                                ConnectivitySource::ClientUSB};
  HandshakeRuntime host(host_config, host_side.app, std::string(kUsbProtocol), descriptor_stream(pair[0], false),
                        host_side.state, host_side.keys, host_services);
  HandshakeRuntime device(device_config, device_side.app, std::string(kUsbProtocol), descriptor_stream(pair[1], true),
                          device_side.state, device_side.keys);
  // The device waits on its listener until the host dials it, so the two runtimes need a thread
  // each.
  auto host_done = std::async(std::launch::async, [&] { return run(std::move(host)); });
  auto device_done = std::async(std::launch::async, [&] { return run(std::move(device)); });
  auto h = host_done.get();
  auto d = device_done.get();
  ASSERT_TRUE(h) << h.error().to_string();
  ASSERT_TRUE(d) << d.error().to_string();
  EXPECT_EQ(h->agreed_interface, ResolvedAdapterType::USB);
  EXPECT_EQ(d->agreed_interface, ResolvedAdapterType::USB);
  // The size is asserted first because the next line indexes the list. One dial has to be enough;
  // a second attempt would make the count 2.
  ASSERT_EQ(mux->calls().size(), 1u);
  EXPECT_EQ(mux->calls()[0].device_id, 42u);
  EXPECT_EQ(h->coordinator_socket.name(), "USB_Socket");
  // The host stored the device's identity as authorised.
  EXPECT_TRUE(host_side.keys->authorized_peer_info(device_side.keys->our_peer_id()));
  // The session over USB is a stream, so it gets the same check as a wired link.
  stream_each_way(h->session_socket, d->session_socket);
}

}  // namespace
}  // namespace sorvik_net::handshake
